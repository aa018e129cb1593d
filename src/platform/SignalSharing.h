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

// The host's action for sig from before the interpreter started: when the
// interpreter ends, a signal that evaluated code trapped gets it back.
void NoteHostActionAtStart(int sig, const struct sigaction& action);

// From now on sig goes to the interpreter's handler, now in place, when it is
// the interpreter's, and to host (the host's own action) otherwise. Nothing
// happens when sig is shared already or the interpreter has not taken it.
void ShareSignal(int sig, const struct sigaction& host);

// ---- Within the signal files ----

// The shared signals' actions as the interpreter last set them, and which
// signals are shared; written by the sharing (PlatformSignalsLinux.cpp).
extern struct sigaction InterpreterActions[NSIG];
extern bool Shared[NSIG];

// Calls a handler as the system would have.
void CallAction(const struct sigaction& action, int sig, siginfo_t* info, void* context);
// Whether the action is a handler, not the system's default or ignoring.
bool IsHandler(const struct sigaction& action);
// Does what the system would have done had the host's action been in place.
void ForwardToHost(int sig, siginfo_t* info, void* context, struct sigaction host);

// SIGCHLD (PlatformChildSignalLinux.cpp): the host's latest action, safe to
// set while our handler runs on another thread; sharing it, with the host's
// action in place; giving the host its action back at the interpreter's end,
// unless the host set one of its own since.
void SetHostChild(const struct sigaction& action);
void ShareChildSignal(const struct sigaction& host);
void GiveBackChildSignal();

// Points the interpreter library's import of sigaction, the library that
// holds interpreterCode, at ours (PlatformSigactionLinux.cpp); whether it
// could.
bool RedirectInterpreterSigaction(void* interpreterCode);
