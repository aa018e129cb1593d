#include "InterpreterThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>

#include "eval/BetweenCalls.h"
#include "platform/Platform.h"
#include "support/LibraryError.h"

namespace {

// A call handed over: lives on its caller's stack until done is set.
struct Call {
    void (*work)(void*);
    void* context;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
};

// Turns: a caller takes the next number and waits until it is served, so
// calls run in the order they arrived.
std::atomic<uint64_t> NextTurn{0};
std::atomic<uint64_t> NowServing{0};
std::atomic<Call*> Pending{nullptr};        // the call of the turn served, until taken
std::atomic<bool> RubyWantsThread{false};   // Ruby woke the waiting thread

// Every wait that goes to sleep sleeps here; a change that someone may wait
// for wakes them all, and only when one sleeps. Never destroyed: the thread
// still sleeps here while the process ends, and destroying a condition
// variable waits for its sleepers.
std::mutex& SleepLock = *new std::mutex;
std::condition_variable& Sleeping = *new std::condition_variable;
std::atomic<int> Sleepers{0};

// Written once under StartLock; the thread exists once Started is set.
std::mutex StartLock;
std::atomic<bool> Started{false};
PlatformThread Own;

// How long a wait spins before it sleeps: long enough for a short call to
// come back, short against the time slice of a busy machine.
const auto SpinTime = std::chrono::microseconds(50);

} // namespace

// Waits until ready() is true. The sleeper count and the condition are both
// sequentially consistent, so a waker that changed the condition either is
// seen by the sleeper's check or sees the sleeper.
template <class Ready> static void WaitUntil(Ready ready)
{
    auto spinEnd = std::chrono::steady_clock::now() + SpinTime;
    for (int i = 0; !ready(); i++) {
        if ((i & 63) == 63 && std::chrono::steady_clock::now() > spinEnd) {
            std::unique_lock<std::mutex> hold(SleepLock);
            Sleepers.fetch_add(1);
            while (!ready())
                Sleeping.wait(hold);
            Sleepers.fetch_sub(1);
            return;
        }
        PlatformSpinPause();
    }
}

static void WakeSleepers()
{
    if (Sleepers.load() == 0)
        return;
    // Taken and let go: a sleeper between its check and its sleep holds it.
    { std::lock_guard<std::mutex> hold(SleepLock); }
    Sleeping.notify_all();
}

// Runs inside Ruby's frames, where no C++ exception may go: a wait that
// fails (it cannot, short of a broken system) ends, and the loop waits anew.
static void WaitForCall(void*)
{
    try {
        WaitUntil([] { return Pending.load() != nullptr || RubyWantsThread.load(); });
    } catch (...) {
    }
}

// Ruby's way to end the wait early, from any of its threads.
static void WakeForRuby(void*)
{
    RubyWantsThread.store(true);
    WakeSleepers();
}

static void ThreadLoop(void*)
{
    // The host's signals are for the host's threads.
    PlatformKeepHostSignalsOff();
    for (;;) {
        RubyWantsThread.store(false);
        Call* call = Pending.exchange(nullptr);
        if (!call) {
            WaitBetweenCalls(WaitForCall, WakeForRuby, nullptr);
            continue;
        }
        try {
            call->work(call->context);
        } catch (...) {
            call->failure = std::current_exception();
        }
        call->done.store(true);     // the caller may return at once: call is gone
        WakeSleepers();
    }
}

static void StartThread()
{
    if (Started.load())
        return;
    std::lock_guard<std::mutex> hold(StartLock);
    if (Started.load())
        return;
    // The thread learns its identity from here before it can be asked.
    struct Handshake {
        std::atomic<bool> known{false};
        PlatformThread id;
    } handshake;
    auto body = [](void* h) {
        Handshake* shake = static_cast<Handshake*>(h);
        shake->id = PlatformCurrentThread();
        shake->known.store(true);
        WakeSleepers();
        ThreadLoop(nullptr);
    };
    if (!PlatformStartThread(body, &handshake))
        throw LibraryError("The Ruby interpreter's own thread could not be started");
    WaitUntil([&] { return handshake.known.load(); });
    Own = handshake.id;
    Started.store(true);
}

bool OnOwnInterpreterThread()
{
    return Started.load() && PlatformSameThread(Own, PlatformCurrentThread());
}

// The served turn's call: handed over, waited for, and the turn passed on.
static void RunTurn(uint64_t turn, void (*work)(void*), void* context)
{
    WaitUntil([=] { return NowServing.load() == turn; });
    Call call;
    call.work = work;
    call.context = context;
    Pending.store(&call);
    WakeSleepers();
    WaitUntil([&] { return call.done.load(); });
    NowServing.fetch_add(1);
    WakeSleepers();
    if (call.failure)
        std::rethrow_exception(call.failure);
}

namespace {
struct NoCancellation {
    int saved = 0;
    NoCancellation() { PlatformHoldCancellation(saved); }
    ~NoCancellation() { PlatformReleaseCancellation(saved); }
};
} // namespace

void RunOnInterpreterThread(void (*work)(void*), void* context)
{
    if (OnOwnInterpreterThread()) {
        work(context);
        return;
    }
    StartThread();
    NoCancellation hold;
    RunTurn(NextTurn.fetch_add(1), work, context);
}

bool RunOnIdleInterpreterThread(void (*work)(void*), void* context)
{
    if (!Started.load() || OnOwnInterpreterThread())
        return false;
    NoCancellation hold;
    uint64_t turn = NowServing.load();
    if (!NextTurn.compare_exchange_strong(turn, turn + 1))
        return false;   // a call runs or waits
    RunTurn(turn, work, context);
    return true;
}
