// The interpreter's own thread between the host's calls: it waits with Ruby's
// lock released, so that Ruby threads run while the host does other work.
#pragma once

// Runs wait(context) with the interpreter's lock released. wake(context),
// safe from any thread, makes the wait return early: Ruby calls it when it
// needs the thread (a trap's handler, Thread#raise of the main thread). An
// error raised into the thread meanwhile (an Interrupt after SIGINT, a
// Thread#raise) ends the wait and is kept for the next evaluation, which
// fails with it, as it would have had the interpreter's thread been the
// host's; a second one before that evaluation is written to the console, as
// Ruby reports a thread's uncaught error. Before the interpreter runs, or
// after it ended, it only waits.
void WaitBetweenCalls(void (*wait)(void*), void (*wake)(void*), void* context);

// At the start of an evaluation, inside its protection: raises the error
// kept since the last evaluation, if there is one.
void RaiseErrorFromBetweenCalls();
