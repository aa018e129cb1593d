// Thread identity and stacks, and the wake-ups between threads.
#include "Platform.h"

#include <windows.h>
#include <process.h>

#include <atomic>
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
    return 0; // only the sanitizer builds ask, and they are Linux builds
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

namespace {
struct ThreadStart {
    void (*body)(void*);
    void* arg;
};
} // namespace

static unsigned __stdcall RunThread(void* start)
{
    ThreadStart s = *static_cast<ThreadStart*>(start);
    free(start);
    s.body(s.arg);
    return 0;
}

bool PlatformStartThread(void (*body)(void*), void* arg)
{
    ThreadStart* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
    if (!start)
        return false;
    *start = ThreadStart{body, arg};
    // Reserved, not committed: the pages come as the stack grows.
    const SIZE_T reserve = SIZE_T(8) << 20;
    // The C runtime's own start, so that its per-thread state is set up.
    uintptr_t thread = _beginthreadex(
        nullptr, static_cast<unsigned>(reserve), RunThread, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        free(start);
        return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}

// Fiber-local storage: its callback runs on a thread as the thread ends,
// for every thread. The callback takes no context, so each thread's slot
// holds the function with the value.
struct PlatformThreadKey {
    DWORD index;
    void (*atThreadEnd)(void*);
};

namespace {
struct ThreadValue {
    void (*atThreadEnd)(void*);
    void* value;
};
} // namespace

static VOID NTAPI EndThreadValue(PVOID slot)
{
    ThreadValue* held = static_cast<ThreadValue*>(slot);
    if (!held)
        return;
    held->atThreadEnd(held->value);
    free(held);
}

PlatformThreadKey* PlatformNewThreadKey(void (*atThreadEnd)(void*))
{
    // The system keeps calling into this DLL as threads end.
    HMODULE self;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
            reinterpret_cast<LPCWSTR>(&EndThreadValue), &self))
        return nullptr;
    PlatformThreadKey* key = static_cast<PlatformThreadKey*>(malloc(sizeof(PlatformThreadKey)));
    if (!key)
        return nullptr;
    key->index = FlsAlloc(EndThreadValue);
    if (key->index == FLS_OUT_OF_INDEXES) {
        free(key);
        return nullptr;
    }
    key->atThreadEnd = atThreadEnd;
    return key;
}

bool PlatformSetThreadValue(PlatformThreadKey* key, void* value)
{
    ThreadValue* held = static_cast<ThreadValue*>(malloc(sizeof(ThreadValue)));
    if (!held)
        return false;
    *held = ThreadValue{key->atThreadEnd, value};
    ThreadValue* before = static_cast<ThreadValue*>(FlsGetValue(key->index));
    if (!FlsSetValue(key->index, held)) {
        free(held);
        return false;
    }
    free(before);
    return true;
}

void PlatformHoldCancellation(int& saved)
{
    saved = 0; // Windows threads are not cancelled
}

void PlatformReleaseCancellation(int) {}

// A DLL's own atexit functions run when it learns that the process ends
// (DLL_PROCESS_DETACH): by then the host's other threads, the interpreter's
// among them, are gone and the loader lock is held, and the interpreter's
// end of program waits for its threads for ever. The C runtime of the host's
// program runs its exit functions earlier, in exit() (also after a return
// from main), with every thread alive. The function therefore goes into the
// tables of the two C runtimes the system shares between modules, msvcrt.dll
// and the Universal CRT: the one whose exit() the host calls runs it. A host
// with a runtime of its own (linked in, or an older Visual C++ one), or one
// that ends with ExitProcess, never does.
static void (*AtExitFunction)();

// True once the process has begun to end its threads and detach its DLLs:
// a runtime that runs its table from its own DLL_PROCESS_DETACH comes too late.
static bool ProcessShutDown()
{
    using Query = BOOLEAN(NTAPI*)();
    Query query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    return !query || query();
}

static void __cdecl RunAtExit()
{
    static std::atomic<bool> ran(false);
    if (ran.exchange(true) || ProcessShutDown())
        return;
    AtExitFunction();
}

static int __cdecl RunAtExitForOnExit()
{
    RunAtExit();
    return 0;
}

void PlatformAtProcessExit(void (*f)())
{
    // The tables keep a pointer into this DLL until the process ends.
    HMODULE self;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
            reinterpret_cast<LPCWSTR>(&RunAtExit), &self))
        return;
    AtExitFunction = f;
    if (HMODULE msvcrt = GetModuleHandleW(L"msvcrt.dll")) {
        using OnExit = void*(__cdecl*)(int(__cdecl*)());
        if (OnExit onExit = reinterpret_cast<OnExit>(reinterpret_cast<void*>(GetProcAddress(msvcrt, "_onexit"))))
            onExit(RunAtExitForOnExit);
    }
    if (HMODULE ucrt = GetModuleHandleW(L"ucrtbase.dll")) {
        using CrtAtExit = int(__cdecl*)(void(__cdecl*)());
        if (CrtAtExit atExit =
                reinterpret_cast<CrtAtExit>(reinterpret_cast<void*>(GetProcAddress(ucrt, "_crt_atexit"))))
            atExit(RunAtExit);
    }
}

// Windows has no fork.
void PlatformAtFork(void (*)()) {}
