// Interrupting on POSIX systems: from a signal handler too, and runaway code
// that waits on a socket pair, the console, or a child process, or that
// goes on after the forced stop.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "RunawayHost.h"

namespace {

pthread_t Interpreter;
void (*Interrupt)() = nullptr;

std::atomic<int> Handled{0};

void OnSignal(int)
{
    Interrupt();
    Handled.fetch_add(1);
}

} // namespace

std::vector<RunawayCase> SystemRunawayCases()
{
    return {
        {"SocketRead", "require 'socket'; a, b = UNIXSocket.pair; MARK; a.read", 1},
        {"ConsoleGets", "MARK; $stdin.gets", 1},
        {"ConsoleRead", "MARK; $stdin.read", 1},
        {"SystemWait", "MARK; system('sleep 5', out: File::NULL, err: File::NULL)", 1},
        {"Backticks", "MARK; `sleep 5 2>/dev/null`", 1},
        // The forced stop ends code that would go on after it (its trace is
        // not used on Windows: see PlatformForeignThreadsPostJobs).
        {"RescueEverythingInAFiber", "loop { begin; Fiber.new { MARK; loop {} }.resume; rescue Exception; end }", 2},
        {"EnsureRaisesAnother",
            "loop { begin; begin; MARK; loop {}; ensure; raise 'other'; end; rescue Exception; end }", 2},
        {"InterruptsHeldOff", "Thread.handle_interrupt(Object => :never) { loop { MARK } }", 2},
    };
}

std::vector<Way> SystemWays()
{
    return {FromThread, FromSignalHandler};
}

std::string MarkerPath()
{
    return "/tmp/tessary-running-" + std::to_string(getpid());
}

bool PrepareInterpreterThread(void (*interrupt)())
{
    Interpreter = pthread_self();
    Interrupt = interrupt;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigaction(SIGUSR1, &action, nullptr);
    // Standard input that never delivers: a pipe whose writer stays open.
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    return true;
}

// Returns once the handler has run: a signal sent while the one before is
// still pending would be merged with it. (With the interpreter on a thread
// of its own the handler runs on a host thread, while the code goes on.)
void InterruptFromSignalHandler()
{
    int before = Handled.load();
    pthread_kill(Interpreter, SIGUSR1);
    while (Handled.load() == before)
        usleep(1000);
}

int OpenDescriptors()
{
    int count = 0;
    for (int fd = 0; fd < 65536; fd++)
        count += fcntl(fd, F_GETFD) != -1;
    return count;
}
