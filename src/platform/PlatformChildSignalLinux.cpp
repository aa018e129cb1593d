// SIGCHLD, shared with the interpreter: the host's own except while evaluated
// code works with children (PlatformHoldChildSignal). Taking it back from the
// host on every entry into the interpreter cost a system call per evaluation.
#include "Platform.h"
#include "SignalSharing.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace {

// The host's SIGCHLD action changes while our handler may run on any thread:
// it is written to the slot not in use, which then becomes the current one.
struct sigaction HostChild[2];
std::atomic<int> HostChildSlot{0};

// Held: ours is in place for the interpreter's waits, and the watch keeps it
// so. Guarded by ChildLock, as is the watch's start.
pthread_mutex_t ChildLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t ChildWake = PTHREAD_COND_INITIALIZER;
bool ChildHeld = false;
pthread_t Watch; // the watch's thread, while held
bool Watching = false;
const long WatchPeriodNs = 20 * 1000 * 1000;

} // namespace

void SetHostChild(const struct sigaction& action)
{
    int next = 1 - HostChildSlot.load();
    HostChild[next] = action;
    HostChildSlot.store(next);
}

static void ChildHandler(int sig, siginfo_t* info, void* context)
{
    int savedErrno = errno;
    CallAction(InterpreterActions[sig], sig, info, context);
    struct sigaction host = HostChild[HostChildSlot.load()];
    bool stopped = info->si_code == CLD_STOPPED || info->si_code == CLD_CONTINUED;
    if (IsHandler(host) && !(stopped && (host.sa_flags & SA_NOCLDSTOP)))
        ForwardToHost(sig, info, context, host);
    errno = savedErrno;
}

static bool IsChildHandler(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == ChildHandler;
}

// The interpreter's own handler, put back by code that traps SIGCHLD: not the
// host's.
static bool IsInterpreters(const struct sigaction& action)
{
    const struct sigaction& ruby = InterpreterActions[SIGCHLD];
    return action.sa_handler == ruby.sa_handler && (action.sa_flags & SA_SIGINFO) == (ruby.sa_flags & SA_SIGINFO);
}

// Has the interpreter look at the children it waits for, as a SIGCHLD does:
// one may have ended while the host's action was in place, unseen. Its
// handler only notes the signal and wakes the interpreter's sleeping thread,
// which is safe from any thread.
static void WakeChildWaits()
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = SIGCHLD;
    info.si_code = SI_USER;
    int savedErrno = errno;
    CallAction(InterpreterActions[SIGCHLD], SIGCHLD, &info, nullptr);
    errno = savedErrno;
}

// Puts ours in place unless it is, handing signals on to the action it
// replaces (the host's latest), and wakes the interpreter's waits. One
// sigaction when ours is in place; otherwise one more, and the interpreter's
// wake-up. Under ChildLock.
static void TakeChildSignal()
{
    struct sigaction now;
    if (sigaction(SIGCHLD, nullptr, &now) != 0 || IsChildHandler(now))
        return;
    if (!IsInterpreters(now))
        SetHostChild(now);
    // The host's own handler keeps its flags that matter for the host code
    // it interrupts; the default never interrupted a system call.
    const struct sigaction& host = HostChild[HostChildSlot.load()];
    struct sigaction ours, replaced;
    memset(&ours, 0, sizeof ours);
    ours.sa_sigaction = ChildHandler;
    ours.sa_flags = SA_SIGINFO | (IsHandler(host) ? host.sa_flags & (SA_RESTART | SA_ONSTACK) : SA_RESTART);
    sigemptyset(&ours.sa_mask);
    if (sigaction(SIGCHLD, &ours, &replaced) != 0)
        return;
    if (!SameSignalAction(replaced, now) && !IsChildHandler(replaced) && !IsInterpreters(replaced))
        SetHostChild(replaced); // the host changed it again meanwhile
    // Under the interpreter's own handler (code trapped SIGCHLD) no child
    // ended unseen, and a wake would run the trap once more.
    if (!IsInterpreters(now) || !IsInterpreters(replaced))
        WakeChildWaits();
}

// The watch: while SIGCHLD is held, checks every WatchPeriodNs that ours is
// still in place, as a host thread may set its own at any moment (libuv does
// when a child of its own starts, and resets it to the default when its last
// child ends); a wait for a child that ended meanwhile is woken. It runs only
// while held, so that the process has no thread of ours otherwise.
static void* WatchChildSignal(void*)
{
    pthread_mutex_lock(&ChildLock);
    while (ChildHeld) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += WatchPeriodNs;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&ChildWake, &ChildLock, &until);
        if (ChildHeld)
            TakeChildSignal();
    }
    pthread_mutex_unlock(&ChildLock);
    return nullptr;
}

void PlatformHoldChildSignal()
{
    if (!Shared[SIGCHLD])
        return;
    pthread_mutex_lock(&ChildLock);
    if (!ChildHeld) {
        ChildHeld = true;
        TakeChildSignal();
        // Host signals stay off the watch's thread, as the mask is inherited.
        sigset_t all, mask;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &mask);
        Watching = pthread_create(&Watch, nullptr, WatchChildSignal, nullptr) == 0;
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
    pthread_mutex_unlock(&ChildLock);
}

void PlatformReleaseChildSignal()
{
    pthread_mutex_lock(&ChildLock);
    bool held = ChildHeld;
    if (held) {
        ChildHeld = false;
        pthread_cond_signal(&ChildWake);
        // A host that set its own since keeps it.
        struct sigaction now;
        if (sigaction(SIGCHLD, nullptr, &now) == 0 && (IsChildHandler(now) || IsInterpreters(now)))
            sigaction(SIGCHLD, &HostChild[HostChildSlot.load()], nullptr);
        // A host that ignores SIGCHLD has the system reap its children; those
        // that ended while ours was in place wait as zombies, and are reaped
        // here as the system would have.
        const struct sigaction& host = HostChild[HostChildSlot.load()];
        if ((!(host.sa_flags & SA_SIGINFO) && host.sa_handler == SIG_IGN) || (host.sa_flags & SA_NOCLDWAIT)) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {}
        }
    }
    pthread_mutex_unlock(&ChildLock);
    if (held && Watching) {
        pthread_join(Watch, nullptr);
        Watching = false;
    }
}

void ShareChildSignal(const struct sigaction& host)
{
    SetHostChild(host);
    sigaction(SIGCHLD, &host, nullptr);
}

void GiveBackChildSignal()
{
    struct sigaction now;
    if (sigaction(SIGCHLD, nullptr, &now) == 0 && (IsChildHandler(now) || IsInterpreters(now)))
        sigaction(SIGCHLD, &HostChild[HostChildSlot.load()], nullptr); // a host's own since stays
}
