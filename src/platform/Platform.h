// The operating-system services the library needs, behind one small interface
// so that the rest of the sources stay free of system calls and of tests for
// the system. Each concern below is one file on every system,
// Platform<Concern><System>.cpp: Results, Texts, Input, Threads, HostState,
// Signals and Desktop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// What the interpreter needs or can do differently here, for the code that
// starts and interrupts it. Plain constants: both branches of a test of one
// compile everywhere.
#ifdef _WIN32
// The interpreter cannot start without ruby_sysinit: it sets up the lock
// around the environment (ENV hangs without it), Winsock and the standard
// handles.
constexpr bool PlatformNeedsRubySysinit = true;
// Ruby 3.1 has no YJIT on Windows.
constexpr bool PlatformMayHaveYjit = false;
// Ruby stops with a fatal error when a thread that is not its own registers
// a postponed job (its thread-local lookup insists on a thread of Ruby's).
constexpr bool PlatformForeignThreadsPostJobs = false;
#else
constexpr bool PlatformNeedsRubySysinit = false;
constexpr bool PlatformMayHaveYjit = true;
constexpr bool PlatformForeignThreadsPostJobs = true;
#endif

// ---- Results ----

// Result blocks handed to the host: malloc/free on POSIX systems,
// GlobalAlloc(GMEM_FIXED)/GlobalFree on Windows. PlatformFreeBlock ignores
// null.
char* PlatformAllocBlock(size_t size);
void PlatformFreeBlock(char* block);

// Gives the free memory of the C runtime's heap back to the system, where the
// runtime keeps it otherwise (after a large output was released).
void PlatformTrimHeap();

// ---- Texts ----

// The name of the encoding that the host's texts are in, as Ruby knows it:
// UTF-8 on POSIX systems, the ANSI code page ("CP1252") on Windows.
const char* PlatformTextEncoding();

// UTF-8 text in the host's encoding, converted as the system converts: on
// Windows through UTF-16 into the ANSI code page, where a character the code
// page lacks becomes the system's best fit or its default character.
// Throws std::bad_alloc for a text too long for the conversion.
std::string PlatformTextFromUtf8(const char* text, size_t length);

// Whether byte is the first of a two-byte character in the host's encoding:
// only in a double-byte ANSI code page (932, 936, 949, 950), whose second
// byte can look like a character of its own ('\\' in 932). Never in UTF-8,
// where no character's bytes occur inside another's.
bool PlatformIsLeadByte(char byte);

// The value of an environment variable of the process; empty when unset.
std::string PlatformEnvironment(const char* name);

// The system's text of a boolean: "True" or "False".
std::string PlatformBooleanText(bool value);

// First character of the user's numeric-locale decimal separator, read once
// when the library is loaded; '.' when it cannot be read.
char PlatformDecimalSeparator();

// A calendar date and time of day, proleptic Gregorian.
struct CivilTime {
    int year, month, day; // month 1..12, day 1..31
    int hour, minute, second;
    int weekday; // 0 = Sunday
};

// The user's time-locale text of a date, a time of day, or both (date, one
// blank, time). ISO 8601 forms in the C/POSIX locale.
std::string PlatformFormatDateTime(const CivilTime& t, bool withDate, bool withTime);

// ---- Input ----

// Reads the process's standard input: byte count, 0 at the end, -1 on failure
// with error set to the system's message.
long PlatformReadStdin(char* buf, size_t size, std::string& error);

// Waits at most timeoutMs (-1: without limit) until a read of standard input
// would not block: input, its end, or a failure to report. False when the
// time ran out or a signal came first. Where the system cannot tell, true at
// once.
bool PlatformWaitStdin(int timeoutMs);

// ---- Threads ----

// Identity of the calling thread, comparable with PlatformSameThread.
typedef uint64_t PlatformThread;
PlatformThread PlatformCurrentThread();
bool PlatformSameThread(PlatformThread a, PlatformThread b);

// Lowest address of the calling thread's stack; 0 when unknown.
uintptr_t PlatformStackLowest();

// A wake-up: one side signals it, the other waits for it. Signalling is safe
// from any thread and from a signal handler; signals before a wait are not
// lost, and one wait takes all that came before it.
struct PlatformWakeup;
// Null when the system has no resources left.
PlatformWakeup* PlatformNewWakeup();
void PlatformSignalWakeup(PlatformWakeup* wakeup);
// Waits until signalled or timeoutMs have passed (-1: no limit; 0: only takes
// what is there). True when it was signalled.
bool PlatformWaitWakeup(PlatformWakeup* wakeup, int timeoutMs);

// Starts a detached thread of the library's own running body(arg), with a
// stack as large as a `ruby` process's main thread gets (the stack limit of
// the process on Linux, at least 8 MiB; 8 MiB on Windows, where ruby.exe has
// 2 MiB). False when the system cannot start one.
bool PlatformStartThread(void (*body)(void*), void* arg);

// While held, the calling thread cannot be cancelled (pthread_cancel) in the
// waits it makes; a cancellation asked for meanwhile acts at its next
// cancellation point after the release. Nothing on Windows.
void PlatformHoldCancellation(int& saved);
void PlatformReleaseCancellation(int saved);

// A value of each thread's own that is ended by atThreadEnd(value) on that
// thread when it ends, whoever started it (the host's threads included).
// Null, or false, when the system has no slot left. A key lives as long as
// the process (the library is then never unloaded).
struct PlatformThreadKey;
PlatformThreadKey* PlatformNewThreadKey(void (*atThreadEnd)(void*));
bool PlatformSetThreadValue(PlatformThreadKey* key, void* value);

// The processor's hint that the caller is spinning on a value another thread
// will change. Not a system call.
inline void PlatformSpinPause()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Runs f when the process ends normally (return from main, exit()), before
// the loaded libraries' own clean-up, on the thread that ends it; where the
// system offers no safe such moment (on Windows, an exit() that is not a
// shared C runtime's), never.
void PlatformAtProcessExit(void (*f)());

// Calls child() in the child of every later fork() of the process, on the
// thread that forked, before fork() returns there; child must do no more
// than a signal handler may. Where the system has no fork, never.
void PlatformAtFork(void (*child)());

// ---- HostState ----

// The process-wide settings the interpreter changes when it starts: signal
// dispositions and mask, and (on Linux) whether transparent huge pages are
// allowed. These let the library give the host back its own.
struct PlatformHostState;
PlatformHostState* PlatformSaveHostState();
// Keeps the interpreter, while it starts on a thread other than the
// process's first, from writing to the far end of that thread's stack (it
// "reserves" the stack that way), where a host such as a JVM keeps protected
// guard pages. PlatformRestoreHostState ends it.
void PlatformKeepStackEndUntouched(PlatformHostState* saved);
// Gives the host back its dispositions, alternate signal stack and the rest.
// Thread interruption and broken pipes stay the interpreter's. Faults and
// child exits are shared: on POSIX systems SIGSEGV, SIGBUS and SIGILL go to
// the interpreter only when they are an overflow of its own thread's stack
// while it runs, or happen on another thread of the interpreter's, and
// otherwise to the handler the host had, as the host set it; SIGCHLD is the
// host's again, and reaches both while held (PlatformHoldChildSignal). Run on
// the thread that started the interpreter.
void PlatformRestoreHostState(PlatformHostState* saved);
void PlatformFreeHostState(PlatformHostState* saved);

// ---- Signals ----

// Tells the fault handling which threads are the interpreter's own besides
// the one that started it (threads that evaluated code created): their faults
// are the interpreter's too. The check must be safe in a signal handler.
void PlatformSetInterpreterThreadCheck(bool (*isInterpreterThread)());

// Around every entry into the interpreter, on its thread: while an entry
// runs, faults of the interpreter's thread are its own. No system call.
void PlatformEnterInterpreter();
void PlatformLeaveInterpreter();

// After the interpreter has been shut down: the signals shared with it go to
// the host's own handlers alone again, since the interpreter's are gone.
void PlatformInterpreterClosed();

// Child exits reach the interpreter (its waits for children hang otherwise)
// from a hold until its release, whatever the host does with SIGCHLD
// meanwhile, on any thread: the hold puts the library's handler in place and
// has the interpreter look at its children at once (one may have ended
// unseen), and a watch puts the handler back within milliseconds when the
// host sets its own. A hold while held costs nothing. The release gives the
// host its latest disposition back. On a thread of the interpreter's that
// holds its lock.
void PlatformHoldChildSignal();
void PlatformReleaseChildSignal();

// Blocks, on the calling thread, every signal a host sends or times (SIGINT,
// SIGALRM, SIGUSR1 and the like): run on each thread the interpreter starts,
// so that a host's handler never runs on one of them (the threads the
// interpreter keeps for reuse after their Ruby thread ended included). Faults,
// SIGCHLD and the interpreter's own SIGVTALRM and SIGPIPE stay unblocked.
void PlatformKeepHostSignalsOff();

// ---- Desktop ----

// Top-level windows of the desktop. Each one is shown to the enumeration's
// callback as its system handle with its caption and class name, each cut to
// WindowTextMax bytes and zero-terminated (empty when it has none).
typedef uintptr_t PlatformWindow;
enum { WindowTextMax = 254 };
struct PlatformWindowRecord {
    PlatformWindow id;
    const char* caption;
    const char* className;
};
// Calls visit for each top-level window, topmost first, until it returns
// false. No desktop, or one that cannot be reached, has no windows. The
// record's texts are valid only during the call.
void PlatformEnumWindows(bool (*visit)(const PlatformWindowRecord& window, void* context), void* context);
