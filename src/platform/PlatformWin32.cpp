// The operating-system services on Windows: the system's own texts for
// numbers, booleans and dates (the user's locale, as OLE Automation gives
// them), fixed global memory for results, the desktop's windows.
#include "Platform.h"

#include <windows.h>
#include <oleauto.h>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char* PlatformAllocBlock(size_t size)
{
    return static_cast<char*>(GlobalAlloc(GMEM_FIXED, size));
}

void PlatformFreeBlock(char* block)
{
    if (block)
        GlobalFree(block);
}

void PlatformTrimHeap()
{
    _heapmin();
}

const char* PlatformTextEncoding()
{
    static char name[16];
    if (!name[0])
        snprintf(name, sizeof name, "CP%u", GetACP());
    return name;
}

// A system string as bytes of the ANSI code page, the host's texts' own.
static std::string AnsiText(BSTR text)
{
    std::string result;
    if (!text)
        return result;
    int length = static_cast<int>(SysStringLen(text));
    int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size > 0) {
        result.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_ACP, 0, text, length, &result[0], size, nullptr, nullptr);
    }
    SysFreeString(text);
    return result;
}

// The process's environment, not one C runtime's copy of it.
std::string PlatformEnvironment(const char* name)
{
    DWORD size = GetEnvironmentVariableA(name, nullptr, 0);   // with the NUL
    if (size == 0)
        return std::string();
    std::string value(size, '\0');
    DWORD n = GetEnvironmentVariableA(name, &value[0], size);
    value.resize(n < size ? n : 0);
    return value;
}

std::string PlatformBooleanText(bool value)
{
    BSTR text = nullptr;
    if (FAILED(VarBstrFromBool(value ? VARIANT_TRUE : VARIANT_FALSE, LOCALE_USER_DEFAULT, 0, &text)))
        return value ? "True" : "False";
    return AnsiText(text);
}

static char ReadDecimalSeparator()
{
    char sep[8] = "";
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, sizeof sep) > 0 && sep[0])
        return sep[0];
    return '.';
}

// Read once at load, as the user's locale was then.
static const char DecimalSeparator = ReadDecimalSeparator();

char PlatformDecimalSeparator()
{
    return DecimalSeparator;
}

std::string PlatformFormatDateTime(const CivilTime& t, bool withDate, bool withTime)
{
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDay = static_cast<WORD>(t.day);
    st.wDayOfWeek = static_cast<WORD>(t.weekday);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    double date = 0;
    if (!SystemTimeToVariantTime(&st, &date))
        return std::string();
    ULONG flags = withDate && !withTime ? VAR_DATEVALUEONLY : (!withDate && withTime ? VAR_TIMEVALUEONLY : 0);
    BSTR text = nullptr;
    if (FAILED(VarBstrFromDate(date, LOCALE_USER_DEFAULT, flags, &text)))
        return std::string();
    return AnsiText(text);
}

long PlatformReadStdin(char* buf, size_t size, std::string& error)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return 0;   // a process without standard input reads its end
    DWORD n = 0;
    DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (ReadFile(input, buf, want, &n, nullptr))
        return static_cast<long>(n);
    DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF)
        return 0;
    char message[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, message,
                   sizeof message, nullptr);
    size_t length = strlen(message);
    while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r' || message[length - 1] == ' '))
        message[--length] = '\0';
    error = message[0] ? message : "read error " + std::to_string(code);
    return -1;
}

// A console handle signals any input event and a pipe handle is always
// signalled, so neither says whether a read would block.
bool PlatformWaitStdin(int)
{
    return true;
}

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

// What the interpreter's start changes in a Windows process and the host may
// care about: the error mode (it turns off the system's error boxes), the C
// runtime's signal handlers for the signals a host answers itself, standard
// input's file mode (it makes it binary) and the console's output mode (it
// turns on escape sequences).
static const int HostSignals[] = { SIGINT, SIGTERM, SIGBREAK, SIGABRT };
enum { HostSignalCount = sizeof HostSignals / sizeof HostSignals[0] };

struct PlatformHostState {
    UINT errorMode;
    void (*handlers[HostSignalCount])(int);
    int stdinMode;          // -1: the host has no standard input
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

// Windows faults are structured exceptions the interpreter sees first.
void PlatformSetInterpreterThreadCheck(bool (*)())
{
}

void PlatformFreeHostState(PlatformHostState* s)
{
    free(s);
}

// A Windows thread's stack is reserved in full when the thread starts, and the
// interpreter leaves it as it is.
void PlatformKeepStackEndUntouched(PlatformHostState*)
{
}

// No signal here depends on whether the interpreter runs.
void PlatformEnterInterpreter()
{
}

void PlatformLeaveInterpreter()
{
}

namespace {

struct Enumeration {
    bool (*visit)(const PlatformWindowRecord&, void*);
    void* context;
};

// GetWindowTextA asks a window of this process for its caption with a
// message to the thread that owns it, and waits: a host whose window thread
// is busy, or waits for the searching thread, would hang. Such windows give
// the caption the system keeps, which is what GetWindowTextA reads for the
// windows of every other process anyway.
bool ReadCaption(HWND window, char* caption, int size)
{
    DWORD process = 0;
    DWORD thread = GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || thread == GetCurrentThreadId())
        return GetWindowTextA(window, caption, size) > 0;
    wchar_t wide[WindowTextMax + 1];
    int n = InternalGetWindowText(window, wide, WindowTextMax + 1);
    if (n <= 0)
        return false;
    char ansi[2 * (WindowTextMax + 1)];    // double-byte code pages
    int bytes = WideCharToMultiByte(CP_ACP, 0, wide, n, ansi, sizeof ansi, nullptr, nullptr);
    if (bytes <= 0)
        return false;
    bytes = bytes < size - 1 ? bytes : size - 1;
    memcpy(caption, ansi, bytes);
    caption[bytes] = '\0';
    return true;
}

BOOL CALLBACK VisitTopLevelWindow(HWND window, LPARAM param)
{
    Enumeration* e = reinterpret_cast<Enumeration*>(param);
    char caption[WindowTextMax + 1];
    char className[WindowTextMax + 1];
    if (!ReadCaption(window, caption, sizeof caption))
        caption[0] = '\0';
    if (GetClassNameA(window, className, sizeof className) <= 0)
        className[0] = '\0';
    PlatformWindowRecord record = { reinterpret_cast<PlatformWindow>(window), caption, className };
    return e->visit(record, e->context) ? TRUE : FALSE;
}

} // namespace

// EnumWindows lists the top-level windows in their z-order, topmost first.
void PlatformEnumWindows(bool (*visit)(const PlatformWindowRecord&, void*), void* context)
{
    Enumeration e = { visit, context };
    EnumWindows(VisitTopLevelWindow, reinterpret_cast<LPARAM>(&e));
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
