#include "Interruption.h"

#include "interp/KeptValue.h"

#include <ruby/debug.h>

#include <atomic>
#include <cstdint>

#include "platform/Platform.h"

namespace {

static_assert(std::atomic<uint32_t>::is_always_lock_free, "requests are made from signal handlers");

// Written by the interpreter's thread, read by any thread and by signal
// handlers: the serial number of the evaluation a request may stop (0 when
// none runs), and the requests made of it: its serial shifted left by two,
// with the count, 1 or 2 (which means "more than one"), in the low bits. A
// request for an evaluation that has ended carries an old serial, and
// nothing heeds it.
std::atomic<uint32_t> Running{0};
std::atomic<uint32_t> Requests{0};
const uint32_t SerialLimit = 1u << 30;
uint32_t LastSerial = 0;

// Touched only by the thread that holds the interpreter's lock.
int Delivered = 0; // requests sent to the running evaluation
bool WatcherRunning = false;
bool WatcherQuits = false; // the interpreter is about to end
KeptValue StopClass{0};    // the forced stop's class
KeptValue Watcher;         // the watcher's thread
KeptValue StopHook;        // the forced stop's trace
bool StopHookOn = false;
bool StopSurvived = false; // the forced stop was raised and code went on
int StopHeldOff = 0;       // events seen while it waited in the queue

// Made once, before the first serial is published, and kept for good.
PlatformWakeup* Requested = nullptr; // a request was made: the watcher wakes
PlatformWakeup* Sent = nullptr;      // the watcher sent one: a waiting job goes on

// How long a busy main thread stands aside for the watcher at most.
const int StandAsideMs = 250;

} // namespace

// The requests made of the running evaluation: 0, 1 or 2.
static int Wanted()
{
    uint32_t serial = Running.load(std::memory_order_acquire);
    if (!serial)
        return 0;
    uint32_t requests = Requests.load(std::memory_order_acquire);
    return (requests >> 2) == serial ? static_cast<int>(requests & 3) : 0;
}

// Every exception the library raises into an evaluation carries this mark, so
// that the forced stop's trace knows them from the code's own.
static VALUE Marked(VALUE exception)
{
    static ID idMark = rb_intern("tessary_interrupt"); // no @: hidden from Ruby code
    rb_ivar_set(exception, idMark, Qtrue);
    return exception;
}

static bool IsOurs(VALUE exception)
{
    static ID idMark = rb_intern("tessary_interrupt");
    return !NIL_P(exception) && !SPECIAL_CONST_P(exception) && rb_attr_get(exception, idMark) == Qtrue;
}

// The exception method of the forced stop. Thread#raise calls it on the
// sending thread, where it is the object itself; the main thread calls it
// when it raises the object, and there it turns into a fatal error, which
// no rescue clause catches.
static VALUE StopException(int, VALUE*, VALUE self)
{
    if (rb_thread_current() != rb_thread_main())
        return self;
    rb_exc_fatal(Marked(rb_class_new_instance(0, nullptr, rb_eInterrupt)));
}

// Events in a row, with the forced stop still waiting in the queue, after
// which the code is taken to hold interrupts off (Thread.handle_interrupt):
// Ruby checks its queue far more often than that while code runs.
const int HeldOffLimit = 10000;

// The forced stop's trace, on every event of the main thread once it is
// sent. The stop itself is raised where the thread checks for interrupts,
// and ensure clauses run while it unwinds ($! is set there). Code that goes
// on after it (it ended a Fiber, which gives the resumer a plain Interrupt;
// an ensure clause raised something else, which was rescued; a library
// turned it into its own error) or that holds it off is stopped here, at
// its next event, and then at every event until the evaluation ends.
static void StopHookEvent(VALUE, void*)
{
    if (Wanted() < 2 || rb_thread_current() != rb_thread_main())
        return;
    if (IsOurs(rb_gv_get("$!")) || IsOurs(rb_errinfo()))
        return;
    if (!StopSurvived) {
        static ID idPending = rb_intern("pending_interrupt?");
        if (RTEST(rb_funcall(rb_cThread, idPending, 0)) && ++StopHeldOff < HeldOffLimit)
            return;
        StopSurvived = true;
    }
    rb_exc_fatal(Marked(rb_class_new_instance(0, nullptr, rb_eInterrupt)));
}

// Not where a host thread cannot post the request (Windows): the watcher then
// delivers at the end of a time slice, and the trace, counting the code's
// steps meanwhile, would stop it before the delivery and leave that for the
// next evaluation. There code that goes on after the forced stop is not
// stopped again.
static void ArmStopHook()
{
    if (StopHookOn || NIL_P(StopHook) || !PlatformForeignThreadsPostJobs)
        return;
    StopSurvived = false;
    StopHeldOff = 0;
    rb_tracepoint_enable(StopHook);
    StopHookOn = true;
}

// Sends the running evaluation what it has been asked for and not yet got:
// Interrupt the first time, the forced stop after a second request. Only on
// a thread other than the main one.
static void Deliver()
{
    int wanted = Wanted();
    if (wanted <= Delivered)
        return;
    Delivered = wanted;
    if (wanted >= 2)
        RubyProtect(ArmStopHook);
    VALUE klass = wanted >= 2 ? StopClass : rb_eInterrupt;
    RubyProtect([=] {
        static ID idRaise = rb_intern("raise");
        return rb_funcall(rb_thread_main(), idRaise, 1, Marked(rb_class_new_instance(0, nullptr, klass)));
    });
}

// The watcher: waits outside the interpreter's lock, then delivers. Killed or
// failed, it is started again by the next evaluation.
static VALUE WatchLoop(VALUE)
{
    for (;;) {
        CallWithoutRubyLock(
            TakeInterrupts, [] { PlatformWaitWakeup(Requested, -1); }, [] { PlatformSignalWakeup(Requested); });
        if (WatcherQuits)
            return Qnil;
        Deliver();
        PlatformSignalWakeup(Sent);
    }
    return Qnil;
}

static VALUE WatcherBody(void*)
{
    return RubyEnsure([] { return WatchLoop(Qnil); },
        [] {
            WatcherRunning = false;
            return Qnil;
        });
}

// Thread.list without the watcher: code that joins every other thread would
// otherwise wait for it for ever.
static VALUE ThreadListWithoutWatcher(VALUE)
{
    VALUE all = rb_call_super(0, nullptr);
    if (RB_TYPE_P(all, T_ARRAY))
        rb_ary_delete(all, Watcher);
    return all;
}

// A new thread starts with its creator's Thread.handle_interrupt masks: made
// inside one that holds every interrupt off, the watcher is out of reach of
// what evaluated code does to threads (Thread#kill or #raise of it, found
// through ObjectSpace) from its first instruction on.
static VALUE CreateWatcher(VALUE, VALUE, int, const VALUE*, VALUE)
{
    return rb_thread_create(WatcherBody, nullptr);
}

static void StartWatcher()
{
    if (!StopClass) {
        StopClass = rb_class_new(rb_eException);
        DefineRubyMethod(InstanceMethod, StopClass, "exception", StopException);
        VALUE hide = rb_module_new();
        DefineRubyMethod(InstanceMethod, hide, "list", ThreadListWithoutWatcher);
        rb_prepend_module(rb_singleton_class(rb_cThread), hide);
        // Entries only: returns are also reported while an exception unwinds.
        const rb_event_flag_t events = RUBY_EVENT_LINE | RUBY_EVENT_CALL | RUBY_EVENT_C_CALL | RUBY_EVENT_B_CALL;
        StopHook = rb_tracepoint_new(Qnil, events, StopHookEvent, nullptr);
    }
    VALUE never = rb_hash_new();
    rb_hash_aset(never, rb_cObject, ID2SYM(rb_intern("never")));
    VALUE thread = rb_block_call(rb_cThread, rb_intern("handle_interrupt"), 1, &never, CreateWatcher, Qnil);
    Watcher = thread;
    WatcherRunning = true;
    rb_funcall(thread, rb_intern("name="), 1, rb_str_new_cstr("tessary-interrupt"));
    rb_funcall(thread, rb_intern("report_on_exception="), 1, Qfalse);
}

// The postponed job of a request, run by the Ruby thread that was running.
// Another thread than the main one delivers at once. The main thread cannot
// raise into itself from here (a job's errors are dropped), so it gives up
// the interpreter's lock until the watcher has delivered, instead of making
// the watcher wait for the end of its time slice.
[[maybe_unused]] static void StandAside(void*)
{
    if (Wanted() <= Delivered)
        return;
    if (rb_thread_current() != rb_thread_main()) {
        Deliver();
        return;
    }
    if (!WatcherRunning)
        return;
    PlatformWaitWakeup(Sent, 0); // an old signal must not end the wait
    // The variant that neither waits nor raises when an interrupt is due.
    CallWithoutRubyLock(
        LeaveInterrupts, [] { PlatformWaitWakeup(Sent, StandAsideMs); }, [] { PlatformSignalWakeup(Sent); });
}

void RequestInterrupt() noexcept
{
    uint32_t serial = Running.load(std::memory_order_acquire);
    if (!serial)
        return;
    uint32_t seen = Requests.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        uint32_t count = (seen >> 2) == serial ? (seen & 3) : 0;
        next = serial << 2 | (count < 2 ? count + 1 : 2);
    } while (!Requests.compare_exchange_weak(seen, next, std::memory_order_acq_rel));
    PlatformSignalWakeup(Requested);
    // Where a thread not Ruby's cannot register a job, a busy main thread
    // lets the watcher in at the end of its time slice instead, within 100 ms.
    if (PlatformForeignThreadsPostJobs)
        rb_postponed_job_register_one(0, StandAside, nullptr);
}

void BeginInterruptible()
{
    if (!WatcherRunning) {
        if (!Requested)
            Requested = PlatformNewWakeup();
        if (!Sent)
            Sent = PlatformNewWakeup();
        if (!Requested || !Sent)
            return;
        RubyProtect(StartWatcher);
        if (!WatcherRunning)
            return; // no watcher: nothing can be stopped this time
    }
    Delivered = 0;
    LastSerial = LastSerial % (SerialLimit - 1) + 1;
    Running.store(LastSerial, std::memory_order_release);
}

void EndInterruptible()
{
    Running.store(0, std::memory_order_release);
    if (StopHookOn) {
        RubyProtect([] { rb_tracepoint_disable(StopHook); });
        StopHookOn = false;
    }
    if (!Delivered)
        return;
    // What was sent but not yet raised when the code ended is raised and
    // dropped here; the evaluation's own error was taken before.
    for (int i = 0; i < Delivered; i++) {
        if (!RubyProtect(rb_thread_check_ints).Failed())
            break;
    }
    Delivered = 0;
}

void EndWatcher()
{
    if (!WatcherRunning || !Requested)
        return;
    WatcherQuits = true;
    PlatformSignalWakeup(Requested);
}
