// How two threads wait for each other in a hand-off without a system call
// while both run: a wait spins briefly, then sleeps in a bed that the other
// side wakes only when someone sleeps there.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Platform.h"

// A place to sleep in until a condition holds: whoever makes it hold wakes
// the sleeper, and only when one sleeps (sleeping and the condition are
// sequentially consistent, so one of the two sides always sees the other).
struct Bed {
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> sleeping{false};
};

// How long a wait spins before it sleeps: long enough for a short call to
// come back, short against the time slice of a busy machine.
const auto SpinTime = std::chrono::microseconds(50);

// Spins until ready() holds, for SpinTime at most; whether it holds.
template <class Ready> bool SpinUntil(Ready ready)
{
    auto spinEnd = std::chrono::steady_clock::now() + SpinTime;
    for (int i = 1; !ready(); i++) {
        if (i % 64 == 0 && std::chrono::steady_clock::now() > spinEnd)
            return false;
        PlatformSpinPause();
    }
    return true;
}

// Waits until ready() holds: spins for a while when spin is set, then
// sleeps in the bed. ready() must be made true before WakeIfSleeping.
template <class Ready> void WaitUntil(Bed& bed, bool spin, Ready ready)
{
    if (spin && SpinUntil(ready))
        return;
    std::unique_lock<std::mutex> hold(bed.lock);
    bed.sleeping.store(true);
    while (!ready())
        bed.wake.wait(hold);
    bed.sleeping.store(false);
}

// The same without spinning, for deadline at most; whether ready() holds.
template <class Ready> bool WaitUntilOrDeadline(Bed& bed, std::chrono::steady_clock::time_point deadline, Ready ready)
{
    std::unique_lock<std::mutex> hold(bed.lock);
    bed.sleeping.store(true);
    while (!ready() && bed.wake.wait_until(hold, deadline) != std::cv_status::timeout) {}
    bed.sleeping.store(false);
    return ready();
}

// After the condition of the bed's sleeper was made true.
void WakeIfSleeping(Bed& bed);

// A lock held for a few instructions only: a thread that finds it taken
// spins for it, yielding now and then in case its holder is not running.
class SpinLock {
public:
    void lock();
    void unlock() { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

// Beds for threads that come and go. A waker may still touch a bed just
// after the wait it was for has ended, and so after its thread has ended:
// a bed is never freed, only handed to the next thread that takes one.
Bed* TakeBed();
// As its thread ends. At the end of the process the thread that held the
// pool's lock may be gone: the bed is then left as it is. Never throws.
void ReturnBed(Bed* bed) noexcept;
