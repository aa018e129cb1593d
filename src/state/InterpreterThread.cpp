#include "InterpreterThread.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

#include "eval/BetweenCalls.h"
#include "platform/Platform.h"
#include "support/LibraryError.h"
#include "support/PerThread.h"
#include "support/Waiting.h"

namespace {

// A call handed over: lives on its caller's stack until its caller has seen
// done, so the interpreter's thread touches it no more once it set done. The
// bed is the calling thread's own.
struct Call {
    void (*work)(void*);
    void* context;
    uint64_t turn;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    Bed* bed;
    Call* next = nullptr;
};

// Calls in the order they arrived (a list through the calls themselves: no
// allocation), the count of those queued and of those run: the number of a
// call tells how many are ahead of it. Arrived counts a call once it is in
// the list and its caller has let go of the lock, so that the interpreter's
// thread, which watches it, never waits for the lock. Never destroyed: the
// threads still use them while the process ends.
//
// All of it on one cache line, which a hand-off then moves between the two
// threads as one; the lock is held for a few instructions only, so a thread
// that finds it taken spins for it.
struct alignas(64) QueueLine {
    SpinLock lock;
    Call* head = nullptr;
    Call* tail = nullptr;
    uint64_t queued = 0;
    std::atomic<uint64_t> arrived{0};
    std::atomic<uint64_t> finished{0};
};
QueueLine& Queue = *new QueueLine;
std::atomic<uint64_t>& Arrived = Queue.arrived;
std::atomic<uint64_t>& Finished = Queue.finished;

using QueueHold = std::lock_guard<SpinLock>;

// The interpreter's thread waits in here between calls.
Bed& Idle = *new Bed;
std::atomic<bool> RubyWantsThread{false}; // Ruby woke the waiting thread

// Written once under StartLock; the thread exists once Started is set.
std::mutex& StartLock = *new std::mutex;
std::atomic<bool> Started{false};
PlatformThread Own;

} // namespace

static bool CallQueued()
{
    return Arrived.load() != Finished.load();
}

static bool CallWaiting()
{
    return CallQueued() || RubyWantsThread.load();
}

// Runs inside Ruby's frames, where no C++ exception may go: a wait that
// fails (it cannot, short of a broken system) ends, and the loop waits anew.
// The thread spun before it came here.
static void WaitForCall(void*)
{
    try {
        WaitUntil(Idle, false, CallWaiting);
    } catch (...) {
    }
}

// A call that follows at once is taken without letting go of Ruby's lock
// (letting go and taking it back costs more than a short call): Ruby threads
// wait the spin at most, and run during the calls as they would on the
// host's thread.
static bool SpinForNextCall()
{
    return SpinUntil(CallQueued);
}

// Ruby's way to end the wait early, from any of its threads.
static void WakeForRuby(void*)
{
    RubyWantsThread.store(true);
    WakeIfSleeping(Idle);
}

static Call* NextCall()
{
    QueueHold hold(Queue.lock);
    Call* call = Queue.head;
    if (call) {
        Queue.head = call->next;
        if (!Queue.head)
            Queue.tail = nullptr;
    }
    return call;
}

static void ThreadLoop()
{
    // The host's signals are for the host's threads.
    PlatformKeepHostSignalsOff();
    for (;;) {
        if (RubyWantsThread.load()) // written only when set: other threads read it
            RubyWantsThread.store(false);
        Call* call = NextCall();
        if (!call) {
            if (!SpinForNextCall())
                WaitBetweenCalls(WaitForCall, WakeForRuby, nullptr);
            continue;
        }
        try {
            call->work(call->context);
        } catch (...) {
            call->failure = std::current_exception();
        }
        Finished.fetch_add(1); // the next caller in line starts to spin
        // The caller, spinning, returns at once: no lock for it to wait for.
        Bed& bed = *call->bed;
        call->done.store(true);
        WakeIfSleeping(bed);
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
        Bed bed;
    } handshake;
    auto body = [](void* h) {
        Handshake* shake = static_cast<Handshake*>(h);
        {
            std::lock_guard<std::mutex> told(shake->bed.lock);
            shake->id = PlatformCurrentThread();
            shake->known.store(true);
            shake->bed.wake.notify_one();
        }
        ThreadLoop();
    };
    if (!PlatformStartThread(body, &handshake))
        throw LibraryError("The Ruby interpreter's own thread could not be started");
    WaitUntil(handshake.bed, false, [&] { return handshake.known.load(); });
    // The thread has let go of the bed's lock: handshake may go.
    {
        std::lock_guard<std::mutex> told(handshake.bed.lock);
    }
    Own = handshake.id;
    Started.store(true);
}

bool OnOwnInterpreterThread()
{
    return Started.load() && PlatformSameThread(Own, PlatformCurrentThread());
}

namespace {
struct NoCancellation {
    int saved = 0;
    NoCancellation() { PlatformHoldCancellation(saved); }
    ~NoCancellation() { PlatformReleaseCancellation(saved); }
};
} // namespace

// Queues the call, unless onlyWhenIdle and a call runs or waits; false then.
static bool Enqueue(Call& call, bool onlyWhenIdle)
{
    {
        QueueHold hold(Queue.lock);
        if (onlyWhenIdle && Queue.queued != Finished.load())
            return false;
        call.turn = Queue.queued++;
        if (Queue.tail)
            Queue.tail->next = &call;
        else
            Queue.head = &call;
        Queue.tail = &call;
    }
    Arrived.fetch_add(1);
    WakeIfSleeping(Idle);
    return true;
}

// Waits for the call's end: the call next in line spins, the ones behind it
// sleep at once. What the work threw is thrown here.
static void AwaitCall(Call& call)
{
    WaitUntil(*call.bed, call.turn <= Finished.load() + 1, [&] { return call.done.load(); });
    if (call.failure)
        std::rethrow_exception(call.failure);
}

// A host thread's bed, from the pool: the interpreter's thread may still wake
// it just after the call it was for has ended, and so after its thread ended.
namespace {
struct ThreadBed {
    Bed* bed = TakeBed();
    ~ThreadBed() { ReturnBed(bed); }
};
} // namespace

// Takes the call out of the queue if the interpreter's thread has not taken
// it yet (it then counts as finished); false when it has.
static bool Withdraw(Call& call)
{
    QueueHold hold(Queue.lock);
    Call* before = nullptr;
    for (Call* c = Queue.head; c; before = c, c = c->next) {
        if (c != &call)
            continue;
        (before ? before->next : Queue.head) = c->next;
        if (Queue.tail == c)
            Queue.tail = before;
        Finished.fetch_add(1);
        return true;
    }
    return false;
}

// Queues the call and waits for its end. An idle-only call (takeUpMs >= 0)
// is withdrawn, and false returned, when the interpreter's thread has not
// taken it up within takeUpMs.
static bool Run(void (*work)(void*), void* context, bool onlyWhenIdle, int takeUpMs = -1)
{
    Bed* bed = PerThread<ThreadBed>::Mine().bed;
    NoCancellation hold;
    Call call;
    call.work = work;
    call.context = context;
    call.bed = bed;
    if (!Enqueue(call, onlyWhenIdle))
        return false;
    if (takeUpMs >= 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(takeUpMs);
        if (!WaitUntilOrDeadline(*bed, deadline, [&] { return call.done.load(); }) && Withdraw(call))
            return false;
    }
    AwaitCall(call);
    return true;
}

void RunOnInterpreterThread(void (*work)(void*), void* context)
{
    if (OnOwnInterpreterThread()) {
        work(context);
        return;
    }
    StartThread();
    Run(work, context, false);
}

bool RunOnIdleInterpreterThread(void (*work)(void*), void* context, int takeUpMs)
{
    if (!Started.load() || OnOwnInterpreterThread())
        return false;
    return Run(work, context, true, takeUpMs);
}
