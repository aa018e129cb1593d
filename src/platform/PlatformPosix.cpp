#include "Platform.h"

#include <fcntl.h>
#include <langinfo.h>
#include <malloc.h>
#include <locale.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

char* PlatformAllocBlock(size_t size)
{
    char* block = static_cast<char*>(malloc(size));
    // A large block is fresh memory from the system: asking for huge pages
    // turns thousands of page faults on first write into a few.
    const size_t huge = 2 << 20;
    if (block && size >= 4 * huge) {
        uintptr_t start = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
        uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(huge - 1);
        if (end > start)
            madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    return block;
}

void PlatformFreeBlock(char* block)
{
    free(block);
}

void PlatformTrimHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

const char* PlatformTextEncoding()
{
    return "UTF-8";
}

std::string PlatformEnvironment(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

std::string PlatformBooleanText(bool value)
{
    return value ? "True" : "False";
}

// The locale of the environment (LC_ALL, then the category, then LANG), as the
// user set it, without touching the process's own locale.
static locale_t UserLocale(int mask)
{
    return newlocale(mask, "", static_cast<locale_t>(0));
}

static char ReadDecimalSeparator()
{
    char sep = '.';
    locale_t loc = UserLocale(LC_NUMERIC_MASK);
    if (loc) {
        const char* radix = nl_langinfo_l(RADIXCHAR, loc);
        if (radix && radix[0])
            sep = radix[0];
        freelocale(loc);
    }
    return sep;
}

// Read once at load, as the host's locale was then.
static const char DecimalSeparator = ReadDecimalSeparator();

char PlatformDecimalSeparator()
{
    return DecimalSeparator;
}

static bool IsPlainLocaleName(const char* name)
{
    return !name || !*name || strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0
        || strncmp(name, "C.", 2) == 0;
}

static const char* TimeLocaleName()
{
    const char* vars[] = { "LC_ALL", "LC_TIME", "LANG" };
    for (const char* var : vars) {
        const char* value = getenv(var);
        if (value && *value)
            return value;
    }
    return nullptr;
}

std::string PlatformFormatDateTime(const CivilTime& t, bool withDate, bool withTime)
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_wday = t.weekday;

    // The C locale's "%m/%d/%y" is no one's short date; use ISO 8601 there.
    locale_t loc = IsPlainLocaleName(TimeLocaleName()) ? static_cast<locale_t>(0)
                                                       : UserLocale(LC_TIME_MASK);
    std::string format;
    if (withDate)
        format = loc ? nl_langinfo_l(D_FMT, loc) : "%04Y-%m-%d";
    if (withDate && withTime)
        format += ' ';
    if (withTime)
        format += loc ? nl_langinfo_l(T_FMT, loc) : "%H:%M:%S";

    char text[256];
    size_t n = 0;
    if (loc) {
        n = strftime_l(text, sizeof text, format.c_str(), &tm, loc);
        freelocale(loc);
    } else {
        n = strftime(text, sizeof text, format.c_str(), &tm);
    }
    return std::string(text, n);
}

long PlatformReadStdin(char* buf, size_t size, std::string& error)
{
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, size);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        error = strerror(errno);
        return -1;
    }
}

bool PlatformWaitStdin(int timeoutMs)
{
    pollfd p = { STDIN_FILENO, POLLIN, 0 };
    return poll(&p, 1, timeoutMs) > 0;     // any event, a closed descriptor's too
}

PlatformThread PlatformCurrentThread()
{
    return static_cast<PlatformThread>(pthread_self());
}

bool PlatformSameThread(PlatformThread a, PlatformThread b)
{
    return pthread_equal(static_cast<pthread_t>(a), static_cast<pthread_t>(b)) != 0;
}

uintptr_t PlatformStackLowest()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return 0;
    void* low = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    return rc == 0 ? reinterpret_cast<uintptr_t>(low) : 0;
}

struct PlatformHostState {
    struct sigaction actions[NSIG];
    bool saved[NSIG];
    sigset_t mask;
    stack_t altStack;
    bool haveAltStack;
    int noHugePages;    // -1 when unknown
    rlim_t stackLimit;  // the soft limit to put back
    bool stackLimitRaised;
};

PlatformHostState* PlatformSaveHostState()
{
    PlatformHostState* s = static_cast<PlatformHostState*>(calloc(1, sizeof(PlatformHostState)));
    if (!s)
        return nullptr;
    for (int sig = 1; sig < NSIG; sig++)
        s->saved[sig] = sigaction(sig, nullptr, &s->actions[sig]) == 0;
    pthread_sigmask(SIG_SETMASK, nullptr, &s->mask);
    s->haveAltStack = sigaltstack(nullptr, &s->altStack) == 0;
    s->noHugePages = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
    return s;
}

void PlatformKeepStackEndUntouched(PlatformHostState* s)
{
    // The interpreter skips the reservation when the stack size is unlimited.
    // The first thread's stack grows on demand, and there the reservation
    // keeps other mappings out of its way; a thread's own stack is all mapped.
    if (!s || gettid() == getpid())
        return;
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_max != RLIM_INFINITY)
        return;
    s->stackLimit = limit.rlim_cur;
    limit.rlim_cur = RLIM_INFINITY;
    s->stackLimitRaised = setrlimit(RLIMIT_STACK, &limit) == 0;
}

// Field by field: the system fills neither the padding of the structure nor
// the unused tail of its mask, so comparing the bytes compares garbage.
static bool SameAction(const struct sigaction& a, const struct sigaction& b)
{
    if (a.sa_handler != b.sa_handler || a.sa_flags != b.sa_flags)
        return false;
    for (int sig = 1; sig < NSIG; sig++) {
        if (sigismember(&a.sa_mask, sig) != sigismember(&b.sa_mask, sig))
            return false;
    }
    return true;
}

// ---- Signals shared with the interpreter ----
//
// The interpreter takes SIGSEGV, SIGBUS and SIGILL to turn an overflow of its
// stack into SystemStackError, and SIGCHLD to end its waits for children.
// Hosts use them too (a JVM or V8 catches faults of its own, a host reaps its
// children), so each goes through a handler of ours that hands the signal to
// the interpreter when it is the interpreter's and to the host's handler as
// the host set it otherwise. SIGFPE the interpreter leaves alone.

namespace {

struct sigaction InterpreterActions[NSIG];
struct sigaction HostActions[NSIG];     // SIG_DFL again after an SA_RESETHAND handler ran
bool Shared[NSIG];
struct sigaction ChildAction;           // ours for SIGCHLD, as installed
pthread_t Owner;                        // the interpreter's thread
uintptr_t OwnStackLow, OwnStackHigh;    // its stack, and the guard gap below
volatile sig_atomic_t Running = 0;      // entries into the interpreter under way
bool (*IsInterpreterThread)() = nullptr;
bool ChildLent = false;                 // SIGCHLD taken from the host for this entry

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

// Does what the system would have done had the host's action been in place.
static void ForwardToHost(int sig, siginfo_t* info, void* context)
{
    struct sigaction host = HostActions[sig];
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
        HostActions[sig].sa_handler = SIG_DFL;
        HostActions[sig].sa_flags = 0;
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

// A thread that evaluated code started runs nothing of the host's: whatever
// faults there (a stack overflow in C, mostly) is the interpreter's to judge.
static bool InterpretersFault(siginfo_t* info)
{
    if (Running <= 0 || info->si_code <= 0)
        return false;
    if (!pthread_equal(pthread_self(), Owner))
        return IsInterpreterThread && IsInterpreterThread();
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    return address >= OwnStackLow && address < OwnStackHigh;
}

static void FaultHandler(int sig, siginfo_t* info, void* context)
{
    if (InterpretersFault(info)) {
        // Raises SystemStackError (or reports a crash of the interpreter).
        CallAction(InterpreterActions[sig], sig, info, context);
        return;
    }
    int savedErrno = errno;
    ForwardToHost(sig, info, context);
    errno = savedErrno;
}

static void ChildHandler(int sig, siginfo_t* info, void* context)
{
    int savedErrno = errno;
    CallAction(InterpreterActions[sig], sig, info, context);
    const struct sigaction& host = HostActions[sig];
    bool stopped = info->si_code == CLD_STOPPED || info->si_code == CLD_CONTINUED;
    if (IsHandler(host) && !(stopped && (host.sa_flags & SA_NOCLDSTOP)))
        ForwardToHost(sig, info, context);
    errno = savedErrno;
}

// The host's own SIGCHLD handler keeps its flags that matter for the host
// code it interrupts; the default never interrupted a system call.
static void InstallChildHandler()
{
    const struct sigaction& host = HostActions[SIGCHLD];
    memset(&ChildAction, 0, sizeof ChildAction);
    ChildAction.sa_sigaction = ChildHandler;
    ChildAction.sa_flags = SA_SIGINFO | (IsHandler(host) ? host.sa_flags & (SA_RESTART | SA_ONSTACK) : SA_RESTART);
    sigemptyset(&ChildAction.sa_mask);
    sigaction(SIGCHLD, &ChildAction, nullptr);
}

// With SIGCHLD ignored the system reaps the host's children; between
// entries into the interpreter that stays so.
static bool ReapsChildren(const struct sigaction& action)
{
    return (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN) || (action.sa_flags & SA_NOCLDWAIT);
}

static void RecordOwnStack()
{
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

static void Share(int sig, const struct sigaction& host)
{
    struct sigaction now;
    if (Shared[sig] || sigaction(sig, nullptr, &now) != 0 || SameAction(now, host))
        return;     // shared already, or the interpreter has not taken it
    InterpreterActions[sig] = now;
    HostActions[sig] = host;
    Shared[sig] = true;
    if (sig == SIGCHLD) {
        if (ReapsChildren(host))
            sigaction(sig, &host, nullptr);
        else
            InstallChildHandler();
        return;
    }
    // On the alternate stack: an overflowed stack has no room for a handler.
    struct sigaction ours;
    memset(&ours, 0, sizeof ours);
    ours.sa_sigaction = FaultHandler;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    sigaction(sig, &ours, nullptr);
}

static bool IsSharedSignal(int sig)
{
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGCHLD;
}

static bool InterpreterKeeps(int sig)
{
    return sig == SIGVTALRM     // interrupts blocked threads
        || sig == SIGPIPE;      // a closed pipe raises EPIPE instead of killing the host
}

void PlatformRestoreHostState(PlatformHostState* s)
{
    if (!s)
        return;
    if (!OwnStackHigh)
        RecordOwnStack();
    for (int sig = 1; sig < NSIG; sig++) {
        if (!s->saved[sig] || InterpreterKeeps(sig) || sig == SIGKILL || sig == SIGSTOP)
            continue;
        if (IsSharedSignal(sig)) {
            Share(sig, s->actions[sig]);
            continue;
        }
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) == 0 && !SameAction(now, s->actions[sig]))
            sigaction(sig, &s->actions[sig], nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &s->mask, nullptr);
    // The interpreter's handlers run on whichever alternate stack is set; the
    // host's serves when it is as large as the interpreter's own.
    const size_t interpreterAltStack = 16 << 10;
    if (s->haveAltStack && !(s->altStack.ss_flags & SS_DISABLE) && s->altStack.ss_size >= interpreterAltStack)
        sigaltstack(&s->altStack, nullptr);
    if (s->noHugePages >= 0)
        prctl(PR_SET_THP_DISABLE, s->noHugePages, 0, 0, 0);
    if (s->stackLimitRaised) {
        struct rlimit limit;
        if (getrlimit(RLIMIT_STACK, &limit) == 0) {
            limit.rlim_cur = s->stackLimit;
            setrlimit(RLIMIT_STACK, &limit);
        }
        s->stackLimitRaised = false;
    }
}

void PlatformFreeHostState(PlatformHostState* s)
{
    free(s);
}

// An eventfd: a counter that a write raises and a read takes to zero.
struct PlatformWakeup {
    int fd;
};

PlatformWakeup* PlatformNewWakeup()
{
    int made = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (made < 0)
        return nullptr;
    // Never one of the standard descriptors a host closed: code that reads
    // standard input must not find this instead.
    int fd = fcntl(made, F_DUPFD_CLOEXEC, 3);
    close(made);
    if (fd < 0)
        return nullptr;
    PlatformWakeup* wakeup = static_cast<PlatformWakeup*>(malloc(sizeof(PlatformWakeup)));
    if (!wakeup) {
        close(fd);
        return nullptr;
    }
    wakeup->fd = fd;
    return wakeup;
}

void PlatformSignalWakeup(PlatformWakeup* wakeup)
{
    int saved = errno;  // a signal handler must leave errno as it found it
    uint64_t one = 1;
    ssize_t n = write(wakeup->fd, &one, sizeof one);
    (void)n;            // a full counter is signalled already
    errno = saved;
}

bool PlatformWaitWakeup(PlatformWakeup* wakeup, int timeoutMs)
{
    pollfd p = { wakeup->fd, POLLIN, 0 };
    if (timeoutMs != 0 && poll(&p, 1, timeoutMs) <= 0)
        return false;   // timed out, or a signal came first
    uint64_t count = 0;
    return read(wakeup->fd, &count, sizeof count) == sizeof count;
}

void PlatformEnterInterpreter()
{
    Running = Running + 1;
    if (Running > 1 || !Shared[SIGCHLD])
        return;
    // A host may have set SIGCHLD since (libuv resets it to the default once
    // its last child ends); the interpreter's waits need it for this entry.
    struct sigaction now;
    if (sigaction(SIGCHLD, nullptr, &now) != 0 || ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == ChildHandler))
        return;
    HostActions[SIGCHLD] = now;
    InstallChildHandler();
    ChildLent = true;
}

void PlatformLeaveInterpreter()
{
    Running = Running - 1;
    if (Running > 0 || !ChildLent)
        return;
    sigaction(SIGCHLD, &HostActions[SIGCHLD], nullptr);
    ChildLent = false;
}
