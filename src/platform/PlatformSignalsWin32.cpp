// Signals shared with the interpreter: none to share on Windows, where the
// C runtime's signals are the host's again with the rest of its state.
#include "Platform.h"

// Windows faults are structured exceptions the interpreter sees first.
void PlatformSetInterpreterThreadCheck(bool (*)()) {}

// No signal here depends on whether the interpreter runs.
void PlatformEnterInterpreter() {}

void PlatformLeaveInterpreter() {}

void PlatformInterpreterClosed() {}

// Windows has no SIGCHLD: the interpreter waits for its children's handles.
void PlatformHoldChildSignal() {}

void PlatformReleaseChildSignal() {}

void PlatformKeepHostSignalsOff() {}
