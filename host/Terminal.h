// Signals and the terminal: Ctrl-C, the --timeout watch, and errors shown
// on standard error.
#pragma once
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "Library.h"

// Ctrl-C: the handler only calls InterruptRuby (which does nothing between
// evaluations) and counts. Every further Ctrl-C during the same evaluation
// calls it again, and the library takes the second call as the forced stop,
// so two within a second stop code that rescues the first.
extern volatile sig_atomic_t CtrlC;
extern int CtrlCPipe[2]; // the REPL's wait for input wakes on it

// Without SA_RESTART: Ctrl-C at the prompt ends the wait for input, and the
// typed line is dropped.
void CatchCtrlC(const Library& lib);

const int Interrupted = 130; // as a shell reports a death by SIGINT
const int TimedOut = 124;    // as coreutils' timeout reports its own stop

// --timeout: a thread that interrupts an evaluation running past the limit,
// and once more a second later if the code rescued the first.
class Timeout {
public:
    Timeout(const Library& lib, double seconds) : lib_(lib), limit_(seconds) {}
    ~Timeout();
    void Start();
    void Stop();
    // Whether the latest evaluation ran out of time; says so on standard
    // error when it did.
    bool Fired();

private:
    void Watch();
    const Library& lib_;
    double limit_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::thread thread_;
    unsigned long serial_ = 0;
    bool running_ = false;
    bool quit_ = false;
    bool fired_ = false;
};

extern Timeout* Limit;

// Whether to colour what goes to fd: a terminal, and neither NO_COLOR nor
// TERM=dumb asks for plain text.
bool Colour(int fd);

// An error, marked, on standard error; in red on a terminal.
void ShowError(std::string text);
