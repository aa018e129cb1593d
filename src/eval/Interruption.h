// Stopping an evaluation from outside: from any thread, or from a signal
// handler, while the interpreter's thread runs code.
//
// A request only sets two atomics, signals a wake-up and registers a
// postponed job, all safe in a signal handler. A Ruby thread of the library,
// the watcher, waits for the wake-up outside the interpreter's lock and
// raises Interrupt in the main thread with Thread#raise, which also wakes it
// from sleep, a queue, a lock, a read or a child's wait. The postponed job
// makes a busy main thread let the watcher in at once instead of after its
// time slice (not on Windows, where Ruby cannot take the job from a thread
// of the host's). A second request raises an object that, once the main thread
// raises it, becomes a fatal error: rescue clauses cannot catch it, ensure
// clauses run, and the evaluation's protection ends it. It also arms a trace
// that raises the fatal error again at the next event of code that went on
// after it or holds interrupts off. The watcher itself holds off everything
// evaluated code can send it.
#pragma once

// Asks the evaluation that is running to stop; nothing when none runs, and
// nothing is kept for a later one. Async-signal-safe, any thread.
void RequestInterrupt() noexcept;

// Around one evaluation that a request may stop, on the interpreter's thread.
// Begin starts the watcher when it is not running; End makes sure that no
// interruption sent to this evaluation reaches a later one.
void BeginInterruptible();
void EndInterruptible();

// Before the interpreter ends: the watcher holds off Ruby's own request to
// end it, so it is told to end itself.
void EndWatcher();
