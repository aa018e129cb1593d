// Evaluated code's child processes. The interpreter's waits for its children
// need SIGCHLD, which is the host's; the library holds it for the
// interpreter (PlatformHoldChildSignal) only when code starts or waits for a
// child, not on every evaluation, so that an evaluation that works with no
// child makes no system call for it.
#pragma once

// Wraps each method that starts or waits for a child (system, backticks,
// spawn, IO.popen, open and IO.read with a "|command", Process.wait and the
// rest, Process.detach, IO#close of a child's pipe) in a C method that holds
// SIGCHLD, then calls the replaced method's C function in its own frame.
// Raises like any definition, or when a method is not Ruby's C method; run
// it under protection.
void InstallChildWatch();

// Around each evaluation. Before: holds SIGCHLD at once when a wait begun in
// an earlier evaluation may still be under way (a Ruby thread's `system`, a
// Process.detach thread), as its child may have ended while the host's
// disposition was in place. After: gives it back to the host when this
// evaluation held it.
void BeginChildWatch();
void EndChildWatch();
