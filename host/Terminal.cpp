/*
 * Stops running evaluations and prints errors. The SIGINT handler and the watching thread both
 * call the library's interrupt; the handler also sets CtrlC and writes to CtrlCPipe to wake a
 * waiting select. Start and Stop bracket one evaluation and share their state with the thread
 * under lock_.
 */
#include "Terminal.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

volatile sig_atomic_t CtrlC = 0;
int CtrlCPipe[2] = {-1, -1};
Timeout* Limit = nullptr;

static void (*InterruptExport)() = nullptr;

static void OnCtrlC(int)
{
    // The signal may land between a failed call and its check of errno.
    int saved = errno;
    CtrlC = 1;
    InterruptExport();
    if (CtrlCPipe[1] >= 0) {
        ssize_t ignored = write(CtrlCPipe[1], "", 1);
        (void)ignored;
    }
    errno = saved;
}

void CatchCtrlC(const Library& lib)
{
    // Set before sigaction, since the handler calls through it.
    InterruptExport = lib.interrupt;
    struct sigaction action = {};
    action.sa_handler = OnCtrlC;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

Timeout::~Timeout()
{
    if (!thread_.joinable())
        return;
    {
        // Released before join, as Watch needs the lock to see quit_.
        std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Timeout::Start()
{
    if (limit_ <= 0)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    serial_++;
    running_ = true;
    // Stop leaves this set, so Fired can still be asked after the run.
    fired_ = false;
    if (!thread_.joinable())
        thread_ = std::thread([this] { Watch(); });
    changed_.notify_all();
}

void Timeout::Stop()
{
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
    changed_.notify_all();
}

bool Timeout::Fired()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (fired_)
        fprintf(stderr, "tessary: the time limit of %g s ran out\n", limit_);
    return fired_;
}

void Timeout::Watch()
{
    std::unique_lock<std::mutex> hold(lock_);
    while (!quit_) {
        changed_.wait(hold, [this] { return quit_ || running_; });
        // Tells this run from one started before the thread wakes.
        unsigned long serial = serial_;
        auto same = [this, serial] { return quit_ || !running_ || serial_ != serial; };
        auto limit = std::chrono::duration<double>(limit_);
        // With a limit of 5, interrupts at about 5 s and, if still running, 6 s.
        for (int call = 0; call < 2; call++) {
            if (changed_.wait_for(hold, call ? std::chrono::duration<double>(1.0) : limit, same))
                break;
            fired_ = true;
            // Sent under the lock, so Stop cannot return midway.
            lib_.interrupt();
        }
        changed_.wait(hold, same);
    }
}

bool Colour(int fd)
{
    const char* noColour = getenv("NO_COLOR");
    const char* term = getenv("TERM");
    return isatty(fd) && !(noColour && *noColour) && !(term && !strcmp(term, "dumb"));
}

void ShowError(std::string text)
{
    bool colour = Colour(STDERR_FILENO);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // Keeps earlier output ahead of the error.
    fflush(stdout);
    fprintf(stderr, "%s%s%s\n", colour ? "\033[1;31m" : "", text.c_str(), colour ? "\033[0m" : "");
    fflush(stderr);
}
