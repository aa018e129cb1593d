// Between the host state and the signals the host shares with the
// interpreter: restoring the host's dispositions hands the shared ones over
// to the sharing instead of putting them back.
#pragma once
#include <signal.h>

// Field by field: the system fills neither the padding of the structure nor
// the unused tail of its mask, so comparing the bytes compares garbage.
bool SameSignalAction(const struct sigaction& a, const struct sigaction& b);

// SIGSEGV, SIGBUS, SIGILL and SIGCHLD: the interpreter's and the host's both.
bool IsSharedSignal(int sig);

// Notes the calling thread, the one that started the interpreter, and its
// stack: an overflow there is the interpreter's. Once; later calls keep it.
void RecordInterpreterStack();

// From now on sig goes to the interpreter's handler, now in place, when it is
// the interpreter's, and to host (the host's own action) otherwise. Nothing
// happens when sig is shared already or the interpreter has not taken it.
void ShareSignal(int sig, const struct sigaction& host);
