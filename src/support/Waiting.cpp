#include "Waiting.h"

#include <thread>
#include <vector>

void WakeIfSleeping(Bed& bed)
{
    if (!bed.sleeping.load())
        return;
    // Taken and let go: a sleeper between its check and its sleep holds it.
    {
        std::lock_guard<std::mutex> hold(bed.lock);
    }
    bed.wake.notify_one();
}

void SpinLock::lock()
{
    for (int i = 1; locked_.exchange(true, std::memory_order_acquire); i++) {
        if (i % 64 == 0)
            std::this_thread::yield();
        else
            PlatformSpinPause();
    }
}

namespace {
// Never destroyed: threads still return beds while the process ends.
std::mutex& SpareBedsLock = *new std::mutex;
std::vector<Bed*>& SpareBeds = *new std::vector<Bed*>;
} // namespace

Bed* TakeBed()
{
    std::lock_guard<std::mutex> hold(SpareBedsLock);
    if (SpareBeds.empty())
        return new Bed;
    Bed* bed = SpareBeds.back();
    SpareBeds.pop_back();
    return bed;
}

void ReturnBed(Bed* bed) noexcept
{
    try {
        std::unique_lock<std::mutex> hold(SpareBedsLock, std::try_to_lock);
        for (int i = 0; !hold.owns_lock() && i < 1000; i++) {
            std::this_thread::yield();
            hold.try_lock();
        }
        if (hold.owns_lock())
            SpareBeds.push_back(bed);
    } catch (...) {
    }
}
