// Thread identity and stacks, and the wake-ups between threads.
#include "Platform.h"

#include <windows.h>

#include <cstdlib>

PlatformThread PlatformCurrentThread()
{
    return static_cast<PlatformThread>(GetCurrentThreadId());
}

bool PlatformSameThread(PlatformThread a, PlatformThread b)
{
    return a == b;
}

uintptr_t PlatformStackLowest()
{
    return 0;   // only the sanitizer builds ask, and they are Linux builds
}

// An auto-reset event: set by the signalling side, cleared by the wait that
// sees it. Windows has no signal handlers to be safe from; SetEvent is safe
// from any thread, the console's control handler thread included.
struct PlatformWakeup {
    HANDLE event;
};

PlatformWakeup* PlatformNewWakeup()
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event)
        return nullptr;
    PlatformWakeup* wakeup = static_cast<PlatformWakeup*>(malloc(sizeof(PlatformWakeup)));
    if (!wakeup) {
        CloseHandle(event);
        return nullptr;
    }
    wakeup->event = event;
    return wakeup;
}

void PlatformSignalWakeup(PlatformWakeup* wakeup)
{
    SetEvent(wakeup->event);
}

bool PlatformWaitWakeup(PlatformWakeup* wakeup, int timeoutMs)
{
    DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    return WaitForSingleObject(wakeup->event, limit) == WAIT_OBJECT_0;
}

// When a DLL learns that the process ends (DLL_PROCESS_DETACH, which is also
// when the C runtime of a DLL runs its atexit functions), the other threads
// are gone and the loader lock is held: the interpreter's end of program
// waits for its threads and loads code, so it cannot run there. The host
// ends the interpreter with CloseRuby instead.
void PlatformAtProcessExit(void (*)())
{
}
