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
// (see PlatformHoldChildSignal): taking it back from the host on every entry
// into the interpreter cost a system call per evaluation.
//
// The interpreter sets SIGSEGV and SIGBUS again while it compacts its heap
// (its read barrier: pages whose objects moved are protected, and a fault on
// one moves them back). Its calls of sigaction are led to a function of ours
// that records what it asks for, so that our handler stays in place and hands
// it the faults that are its own.
#include "Platform.h"
#include "SignalSharing.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace {

struct sigaction InterpreterActions[NSIG];   // as the interpreter last set them
struct sigaction InterpreterFirst[NSIG];     // as it set them when it started
struct sigaction HostActions[NSIG];     // SIG_DFL again after an SA_RESETHAND handler ran
bool Shared[NSIG];
pthread_t Owner;                        // the interpreter's thread
uintptr_t OwnStackLow, OwnStackHigh;    // its stack, and the guard gap below
volatile sig_atomic_t Running = 0;      // entries into the interpreter under way
bool (*IsInterpreterThread)() = nullptr;

// The host's SIGCHLD action changes while our handler may run on any thread:
// it is written to the slot not in use, which then becomes the current one.
struct sigaction HostChild[2];
std::atomic<int> HostChildSlot{0};

// Held: ours is in place for the interpreter's waits, and the watch keeps it
// so. Guarded by ChildLock, as is the watch's start.
pthread_mutex_t ChildLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t ChildWake = PTHREAD_COND_INITIALIZER;
bool ChildHeld = false;
pthread_t Watch;                        // the watch's thread, while held
bool Watching = false;
const long WatchPeriodNs = 20 * 1000 * 1000;

} // namespace

static void CallAction(const struct sigaction& action, int sig, siginfo_t* info, void* context)
{
    if (action.sa_flags & SA_SIGINFO)
        action.sa_sigaction(sig, info, context);
    else
        action.sa_handler(sig);
}

static bool IsHandler(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
}

static void SetHostChild(const struct sigaction& action)
{
    int next = 1 - HostChildSlot.load();
    HostChild[next] = action;
    HostChildSlot.store(next);
}

// Does what the system would have done had the host's action been in place.
static void ForwardToHost(int sig, siginfo_t* info, void* context, struct sigaction host)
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
        SetHostChild(replaced);     // the host changed it again meanwhile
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
    }
    pthread_mutex_unlock(&ChildLock);
    if (held && Watching) {
        pthread_join(Watch, nullptr);
        Watching = false;
    }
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
        const uintptr_t guardGap = 1 << 20;     // the system's gap below a stack that grows
        uintptr_t bottom = reinterpret_cast<uintptr_t>(low);
        OwnStackLow = bottom > guardGap ? bottom - guardGap : 0;
        OwnStackHigh = bottom + size;
    }
    pthread_attr_destroy(&attr);
}

// The interpreter's sigaction: a shared fault's action is recorded as the
// interpreter's, and ours stays in place.
static int InterpreterSigaction(int sig, const struct sigaction* act, struct sigaction* old)
{
    if (sig <= 0 || sig >= NSIG || !Shared[sig] || sig == SIGCHLD)
        return sigaction(sig, act, old);
    struct sigaction previous = InterpreterActions[sig];
    if (act)
        InterpreterActions[sig] = *act;
    if (old)
        *old = previous;
    return 0;
}

// Points the interpreter library's import of sigaction at ours: the slot the
// dynamic linker filled is found by the symbol's name among the library's
// relocations (read-only after loading; opened for the one write). The
// library is the one that holds the interpreter's fault handler.
static bool RedirectInterpreterSigaction(void* interpreterCode)
{
    Dl_info info;
    struct link_map* map = nullptr;
    if (!dladdr1(interpreterCode, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
        return false;
    ElfW(Addr) base = map->l_addr;
    // Most systems' dynamic linkers store these as addresses already.
    auto address = [base](ElfW(Addr) a) { return a < base ? a + base : a; };
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    ElfW(Addr) relocations = 0;
    size_t size = 0;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; d++) {
        if (d->d_tag == DT_SYMTAB)
            symbols = reinterpret_cast<const ElfW(Sym)*>(address(d->d_un.d_ptr));
        else if (d->d_tag == DT_STRTAB)
            names = reinterpret_cast<const char*>(address(d->d_un.d_ptr));
        else if (d->d_tag == DT_JMPREL)
            relocations = address(d->d_un.d_ptr);
        else if (d->d_tag == DT_PLTRELSZ)
            size = d->d_un.d_val;
    }
    if (!symbols || !names || !relocations)
        return false;
#if defined(__x86_64__) || defined(__aarch64__)
    typedef ElfW(Rela) Relocation;
#else
    typedef ElfW(Rel) Relocation;
#endif
    const Relocation* r = reinterpret_cast<const Relocation*>(relocations);
    for (size_t i = 0; i < size / sizeof(Relocation); i++) {
        if (strcmp(names + symbols[r[i].r_info >> (sizeof r[i].r_info == 8 ? 32 : 8)].st_name, "sigaction") != 0)
            continue;
        void** slot = reinterpret_cast<void**>(base + r[i].r_offset);
        uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(slot) & ~(pageSize - 1));
        if (mprotect(page, pageSize, PROT_READ | PROT_WRITE) != 0)
            return false;
        *slot = reinterpret_cast<void*>(InterpreterSigaction);
        mprotect(page, pageSize, PROT_READ);
        return true;
    }
    return false;
}

void ShareSignal(int sig, const struct sigaction& host)
{
    struct sigaction now;
    if (Shared[sig] || sigaction(sig, nullptr, &now) != 0 || SameSignalAction(now, host))
        return;     // shared already, or the interpreter has not taken it
    InterpreterActions[sig] = now;
    InterpreterFirst[sig] = now;
    HostActions[sig] = host;
    Shared[sig] = true;
    if (sig == SIGCHLD) {
        SetHostChild(host);
        sigaction(sig, &host, nullptr);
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

void PlatformInterpreterClosed()
{
    PlatformReleaseChildSignal();
    for (int sig = 1; sig < NSIG; sig++) {
        if (!Shared[sig])
            continue;
        Shared[sig] = false;
        struct sigaction now;
        if (sig != SIGCHLD)
            sigaction(sig, &HostActions[sig], nullptr);
        else if (sigaction(SIGCHLD, nullptr, &now) == 0 && (IsChildHandler(now) || IsInterpreters(now)))
            sigaction(SIGCHLD, &HostChild[HostChildSlot.load()], nullptr);     // a host's own since stays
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
