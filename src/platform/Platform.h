// The operating-system services the library needs, behind one small interface
// so that the rest of the sources stay free of system calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Result blocks handed to the host: malloc/free on POSIX systems,
// GlobalAlloc(GMEM_FIXED)/GlobalFree on Windows. PlatformFreeBlock ignores
// null.
char* PlatformAllocBlock(size_t size);
void PlatformFreeBlock(char* block);

// The name of the encoding that the host's texts are in, as Ruby knows it:
// UTF-8 on POSIX systems, the ANSI code page ("CP1252") on Windows.
const char* PlatformTextEncoding();

// The value of an environment variable of the process; empty when unset.
std::string PlatformEnvironment(const char* name);

// The system's text of a boolean: "True" or "False".
std::string PlatformBooleanText(bool value);

// First character of the user's numeric-locale decimal separator, read once
// when the library is loaded; '.' when it cannot be read.
char PlatformDecimalSeparator();

// A calendar date and time of day, proleptic Gregorian.
struct CivilTime {
    int year, month, day;   // month 1..12, day 1..31
    int hour, minute, second;
    int weekday;            // 0 = Sunday
};

// The user's time-locale text of a date, a time of day, or both (date, one
// blank, time). ISO 8601 forms in the C/POSIX locale.
std::string PlatformFormatDateTime(const CivilTime& t, bool withDate, bool withTime);

// Reads the process's standard input: byte count, 0 at the end, -1 on failure
// with error set to the system's message.
long PlatformReadStdin(char* buf, size_t size, std::string& error);

// Identity of the calling thread, comparable with PlatformSameThread.
typedef uint64_t PlatformThread;
PlatformThread PlatformCurrentThread();
bool PlatformSameThread(PlatformThread a, PlatformThread b);

// Lowest address of the calling thread's stack; 0 when unknown.
uintptr_t PlatformStackLowest();

// The process-wide settings the interpreter changes when it starts: signal
// dispositions and mask, and (on Linux) whether transparent huge pages are
// allowed. These let the library give the host back its own.
struct PlatformHostState;
PlatformHostState* PlatformSaveHostState();
// Restores every saved disposition except those the interpreter cannot work
// without (child exit, thread interruption, stack overflow, broken pipe).
void PlatformRestoreHostState(PlatformHostState* saved);
void PlatformFreeHostState(PlatformHostState* saved);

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
