// Signals shared with the interpreter.
//
// The interpreter takes SIGSEGV, SIGBUS and SIGILL to turn an overflow of its
// stack into SystemStackError, and SIGCHLD to end its waits for children.
// Hosts use them too (a JVM or V8 catches faults of its own, a host reaps its
// children), so each goes through a handler of ours that hands the signal to
// the interpreter when it is the interpreter's and to the host's handler as
// the host set it otherwise. SIGFPE the interpreter leaves alone.
//
// SIGCHLD is the host's own except while evaluated code works with children
// (PlatformChildSignalLinux.cpp).
//
// The interpreter sets SIGSEGV and SIGBUS again while it compacts its heap
// (its read barrier: pages whose objects moved are protected, and a fault on
// one moves them back). Its calls of sigaction are led to a function of ours
// (PlatformSigactionLinux.cpp) that records what it asks for, so that our
// handler stays in place and hands it the faults that are its own.
#include "Platform.h"
#include "SignalSharing.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

struct sigaction InterpreterActions[NSIG];
bool Shared[NSIG];

namespace {

struct sigaction InterpreterFirst[NSIG]; // as it set them when it started
struct sigaction HostActions[NSIG];      // SIG_DFL again after an SA_RESETHAND handler ran
struct sigaction HostAtStart[NSIG];      // every signal's action before the interpreter started
bool HaveHostAtStart[NSIG];
pthread_t Owner;                     // the interpreter's thread
uintptr_t OwnStackLow, OwnStackHigh; // its stack, and the guard gap below
volatile sig_atomic_t Running = 0;   // entries into the interpreter under way
bool (*IsInterpreterThread)() = nullptr;

} // namespace

void CallAction(const struct sigaction& action, int sig, siginfo_t* info, void* context)
{
    if (action.sa_flags & SA_SIGINFO)
        action.sa_sigaction(sig, info, context);
    else
        action.sa_handler(sig);
}

bool IsHandler(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
}

// Does what the system would have done had the host's action been in place.
void ForwardToHost(int sig, siginfo_t* info, void* context, struct sigaction host)
{
    if (!IsHandler(host)) {
        // The system's own action: put it in place, and a fault happens again
        // under it as the faulting instruction runs again; a signal that was
        // sent is sent again (it waits until this handler returns).
        if (info->si_code <= 0 && host.sa_handler == SIG_IGN)
            return;
        sigaction(sig, &host, nullptr);
        if (info->si_code <= 0)
            raise(sig);
        return;
    }
    if (host.sa_flags & SA_RESETHAND) {
        struct sigaction reset = host;
        reset.sa_handler = SIG_DFL;
        reset.sa_flags = 0;
        if (sig == SIGCHLD)
            SetHostChild(reset);
        else
            HostActions[sig] = reset;
    }
    // The mask the system would have set for the host's handler.
    sigset_t mask = static_cast<ucontext_t*>(context)->uc_sigmask;
    sigorset(&mask, &mask, &host.sa_mask);
    if (host.sa_flags & SA_NODEFER)
        sigdelset(&mask, sig);
    else
        sigaddset(&mask, sig);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    CallAction(host, sig, info, context);
}

void PlatformSetInterpreterThreadCheck(bool (*isInterpreterThread)())
{
    IsInterpreterThread = isInterpreterThread;
}

// Whether the interpreter has put another handler in place of its first: it
// does so while it compacts its heap.
static bool Compacting(int sig)
{
    return InterpreterActions[sig].sa_sigaction != InterpreterFirst[sig].sa_sigaction;
}

// A thread that evaluated code started runs nothing of the host's: whatever
// faults there (a stack overflow in C, mostly) is the interpreter's to judge.
// On the interpreter's own thread, an access to a protected page while the
// heap is compacted is the compaction's.
static bool InterpretersFault(int sig, siginfo_t* info)
{
    if (Running <= 0 || info->si_code <= 0)
        return false;
    if (!pthread_equal(pthread_self(), Owner))
        return IsInterpreterThread && IsInterpreterThread();
    if (sig == SIGSEGV && info->si_code == SEGV_ACCERR && Compacting(sig))
        return true;
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    return address >= OwnStackLow && address < OwnStackHigh;
}

static void FaultHandler(int sig, siginfo_t* info, void* context)
{
    if (InterpretersFault(sig, info)) {
        // Raises SystemStackError (or reports a crash of the interpreter).
        CallAction(InterpreterActions[sig], sig, info, context);
        return;
    }
    int savedErrno = errno;
    ForwardToHost(sig, info, context, HostActions[sig]);
    errno = savedErrno;
}

bool SameSignalAction(const struct sigaction& a, const struct sigaction& b)
{
    if (a.sa_handler != b.sa_handler || a.sa_flags != b.sa_flags)
        return false;
    for (int sig = 1; sig < NSIG; sig++) {
        if (sigismember(&a.sa_mask, sig) != sigismember(&b.sa_mask, sig))
            return false;
    }
    return true;
}

void RecordInterpreterStack()
{
    if (OwnStackHigh)
        return;
    Owner = pthread_self();
    pthread_attr_t attr;
    if (pthread_getattr_np(Owner, &attr) != 0)
        return;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) {
        const uintptr_t guardGap = 1 << 20; // the system's gap below a stack that grows
        uintptr_t bottom = reinterpret_cast<uintptr_t>(low);
        OwnStackLow = bottom > guardGap ? bottom - guardGap : 0;
        OwnStackHigh = bottom + size;
    }
    pthread_attr_destroy(&attr);
}

void ShareSignal(int sig, const struct sigaction& host)
{
    struct sigaction now;
    if (Shared[sig] || sigaction(sig, nullptr, &now) != 0 || SameSignalAction(now, host))
        return; // shared already, or the interpreter has not taken it
    InterpreterActions[sig] = now;
    InterpreterFirst[sig] = now;
    HostActions[sig] = host;
    Shared[sig] = true;
    if (sig == SIGCHLD) {
        ShareChildSignal(host);
        return;
    }
    // On the alternate stack: an overflowed stack has no room for a handler.
    struct sigaction ours;
    memset(&ours, 0, sizeof ours);
    ours.sa_sigaction = FaultHandler;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    sigaction(sig, &ours, nullptr);
    static bool redirected = false;
    if (!redirected && (now.sa_flags & SA_SIGINFO))
        redirected = RedirectInterpreterSigaction(reinterpret_cast<void*>(now.sa_sigaction));
}

bool IsSharedSignal(int sig)
{
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGCHLD;
}

void PlatformEnterInterpreter()
{
    Running = Running + 1;
}

void PlatformLeaveInterpreter()
{
    Running = Running - 1;
}

// Whether the action's handler is code of the library that holds the
// interpreter's fault handler: the interpreter's own.
static bool InterpretersHandler(const struct sigaction& action)
{
    Dl_info ruby, handler;
    void* rubyCode = reinterpret_cast<void*>(InterpreterFirst[SIGSEGV].sa_sigaction);
    void* code = (action.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(action.sa_sigaction)
                                                : reinterpret_cast<void*>(action.sa_handler);
    if (!IsHandler(action) || !Shared[SIGSEGV] || !dladdr(rubyCode, &ruby) || !dladdr(code, &handler))
        return false;
    return ruby.dli_fbase == handler.dli_fbase;
}

void NoteHostActionAtStart(int sig, const struct sigaction& action)
{
    HostAtStart[sig] = action;
    HaveHostAtStart[sig] = true;
}

void PlatformInterpreterClosed()
{
    PlatformReleaseChildSignal();
    // A signal that evaluated code trapped would go to the ended interpreter,
    // which swallows it: the host's action from before the start comes back.
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction now;
        if (!Shared[sig] && HaveHostAtStart[sig] && sigaction(sig, nullptr, &now) == 0 && InterpretersHandler(now))
            sigaction(sig, &HostAtStart[sig], nullptr);
    }
    for (int sig = 1; sig < NSIG; sig++) {
        if (!Shared[sig])
            continue;
        Shared[sig] = false;
        if (sig != SIGCHLD)
            sigaction(sig, &HostActions[sig], nullptr);
        else
            GiveBackChildSignal();
    }
}

// A handler of the host's on a thread of the interpreter's would find the
// interpreter's thread-local state there, stale once the thread's Ruby thread
// has ended (the interpreter's postponed-job registration writes through it).
void PlatformKeepHostSignalsOff()
{
    sigset_t set;
    sigfillset(&set);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGCHLD, SIGVTALRM, SIGPIPE})
        sigdelset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
