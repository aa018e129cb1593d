// Evaluated code runs inside someone else's process: what would end, replace
// or duplicate that process raises NotImplementedError instead.
#pragma once

// Replaces exit!, exec, fork (every Ruby-level fork, IO.popen("-") included)
// and Process.daemon. system, spawn, backticks and IO.popen of a command keep
// working. Keeps the host's signals off the threads the interpreter starts.
// Raises like any definition; run it under protection.
void InstallHostGuards();
