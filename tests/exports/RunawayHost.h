// What calling InterruptRuby differs in between systems, for the interrupt
// tests: runaway_host_posix.cpp and runaway_host_win32.cpp.
#pragma once
#include <string>
#include <vector>

struct RunawayCase {
    const char* name;
    const char* code; // MARK writes the marker
    int calls;        // two for code that rescues everything
};

enum Way { FromThread, FromSignalHandler };

// Runaway code only this system has: its commands, descriptors and console.
std::vector<RunawayCase> SystemRunawayCases();

// From another thread everywhere; where there are signals, also from a
// signal handler on the interpreter's own thread.
std::vector<Way> SystemWays();

// The file the code writes when it runs, one per test process.
std::string MarkerPath();

// On the interpreter's thread before each case: interrupt is what the signal
// handler calls, and standard input never delivers. False when that failed.
bool PrepareInterpreterThread(void (*interrupt)());

// Sends the interpreter's thread the signal whose handler calls interrupt.
void InterruptFromSignalHandler();

// How many descriptors (handles on Windows) the process has open.
int OpenDescriptors();
