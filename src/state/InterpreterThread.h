// The interpreter on a thread of the library's own, for hosts that call from
// any thread (TESSARY_THREAD=own). Each call that needs the interpreter is
// handed to that thread, one at a time in the order the calls arrive, and its
// caller waits for the end. Between calls the thread waits with Ruby's lock
// released, so that Ruby threads run while the host does other work.
//
// This module owns the thread and the hand-off; what a call does is the
// caller's. A hand-off makes no system call while both sides are running
// (each spins briefly before it sleeps), and one wake-up each way when they
// are not. Nothing spins while the process is idle.
#pragma once

// Runs work(context) on the interpreter's own thread, starting the thread on
// first use, and returns when it has run; what it throws is thrown here. On
// that thread itself (code it runs called back) it runs the work at once.
// Throws LibraryError when the thread cannot be started. The caller cannot
// be cancelled meanwhile, so a cancelled host thread never leaves the
// hand-off waiting for it.
void RunOnInterpreterThread(void (*work)(void*), void* context);

template <class F> void RunOnInterpreterThread(F& work)
{
    RunOnInterpreterThread([](void* f) { (*static_cast<F*>(f))(); }, &work);
}

// The same, only when no call is running or waiting: false, and nothing run,
// otherwise (at the process's end, which must not wait for a long call).
// Also false, and nothing run, when the thread has not taken the work up
// within takeUpMs (it cannot get Ruby's lock back): once begun, the work is
// waited for to its end.
bool RunOnIdleInterpreterThread(void (*work)(void*), void* context, int takeUpMs);

// True on the interpreter's own thread.
bool OnOwnInterpreterThread();
