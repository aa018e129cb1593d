// The process-wide settings the interpreter changes when it starts, saved
// before and given back to the host after.
#include "Platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

// What the interpreter's start changes in a Windows process and the host may
// care about: the error mode (it turns off the system's error boxes), the C
// runtime's signal handlers for the signals a host answers itself, standard
// input's file mode (it makes it binary) and the console's output mode (it
// turns on escape sequences).
static const int HostSignals[] = {SIGINT, SIGTERM, SIGBREAK, SIGABRT};
enum { HostSignalCount = sizeof HostSignals / sizeof HostSignals[0] };

struct PlatformHostState {
    UINT errorMode;
    void (*handlers[HostSignalCount])(int);
    int stdinMode; // -1: the host has no standard input
    bool haveConsoleMode;
    DWORD consoleMode;
};

PlatformHostState* PlatformSaveHostState()
{
    PlatformHostState* s = static_cast<PlatformHostState*>(calloc(1, sizeof(PlatformHostState)));
    if (!s)
        return nullptr;
    s->errorMode = GetErrorMode();
    for (int i = 0; i < HostSignalCount; i++) {
        // The runtime has no query: set and put back.
        s->handlers[i] = signal(HostSignals[i], SIG_DFL);
        signal(HostSignals[i], s->handlers[i]);
    }
    s->stdinMode = -1;
    if (_fileno(stdin) >= 0) {
        s->stdinMode = _setmode(_fileno(stdin), _O_BINARY);
        if (s->stdinMode != -1)
            _setmode(_fileno(stdin), s->stdinMode);
    }
    s->haveConsoleMode = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &s->consoleMode);
    return s;
}

// The interpreter keeps what it cannot work without: its handlers for
// access violations and illegal instructions (stack overflow detection).
void PlatformRestoreHostState(PlatformHostState* s)
{
    if (!s)
        return;
    SetErrorMode(s->errorMode);
    for (int i = 0; i < HostSignalCount; i++)
        signal(HostSignals[i], s->handlers[i]);
    if (s->stdinMode != -1)
        _setmode(_fileno(stdin), s->stdinMode);
    if (s->haveConsoleMode)
        SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), s->consoleMode);
}

void PlatformFreeHostState(PlatformHostState* s)
{
    free(s);
}

// A Windows thread's stack is reserved in full when the thread starts, and the
// interpreter leaves it as it is.
void PlatformKeepStackEndUntouched(PlatformHostState*) {}
