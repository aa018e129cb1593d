// Hosts that use signals and stacks themselves, as a JVM, V8 or libuv does:
// their own fault handlers that recover with siglongjmp, guard pages near the
// low end of the connecting thread's stack, their own SIGCHLD disposition.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "HostLibrary.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_SANITIZER 1
#endif
#endif

namespace {

const char* const DeepRecursion = "def f(n) = f(n + 1); f(0)";
const char* const DeepCRecursion = "def g(n) = [n].each { g(n + 1) }; g(0)";
const char* const DeepMarshal = "a = []; 1_000_000.times { a = [a] }; Marshal.dump(a).size";
const char* const TooDeep = "stack level too deep";

// ---- Faults ----

char* ProtectedPage()
{
    static char* page = static_cast<char*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    return page;
}

// A page past the end of an empty file: reading it is a bus error.
char* PagePastEnd()
{
    static char* page = [] {
        int fd = memfd_create("empty", 0);
        void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        return static_cast<char*>(p);
    }();
    return page;
}

// The division by zero is the point: the undefined-behaviour sanitizer must
// let it fault.
__attribute__((noinline, no_sanitize_undefined)) void Fault(int sig)
{
    volatile int zero = 0, seven = 7;
    switch (sig) {
    case SIGSEGV: *static_cast<volatile char*>(ProtectedPage()) = 1; break;
    case SIGBUS: (void)*static_cast<volatile char*>(PagePastEnd()); break;
    case SIGILL: __builtin_trap();
    case SIGFPE: zero = seven / zero; break;
    }
}

sigjmp_buf Recover;
volatile sig_atomic_t Armed = 0; // the host expects a fault of its own
volatile sig_atomic_t Caught = 0;
volatile sig_atomic_t WithInfo = 0;   // siginfo and ucontext as the system gives them
volatile sig_atomic_t MaskAsSet = 0;  // the handler's sa_mask and its own signal blocked
volatile sig_atomic_t OnOwnStack = 0; // on the host's alternate stack
struct sigaction Previous[NSIG];
char HostAltStack[64 << 10];

// Like V8's or a JVM's: recovers from the faults it expects, hands the rest
// to the handler that was there before it.
void HostFaultHandler(int sig, siginfo_t* info, void* context)
{
    if (!Armed) {
        const struct sigaction& old = Previous[sig];
        if (old.sa_flags & SA_SIGINFO)
            old.sa_sigaction(sig, info, context);
        else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN)
            old.sa_handler(sig);
        else
            signal(sig, SIG_DFL); // the fault comes again and ends the process
        return;
    }
    Armed = 0;
    Caught = sig;
    WithInfo = context && info->si_signo == sig && info->si_code > 0
        && (sig != SIGSEGV || info->si_addr == ProtectedPage()) && (sig != SIGBUS || info->si_addr == PagePastEnd());
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    MaskAsSet = sigismember(&mask, SIGUSR2) && sigismember(&mask, sig);
    char here;
    OnOwnStack = &here > HostAltStack && &here < HostAltStack + sizeof HostAltStack;
    siglongjmp(Recover, 1);
}

void SetHostAltStack()
{
    stack_t ss = {};
    ss.ss_sp = HostAltStack;
    ss.ss_size = sizeof HostAltStack;
    ASSERT_EQ(sigaltstack(&ss, nullptr), 0);
}

void InstallHostFaultHandler(int sig, int flags)
{
    struct sigaction action = {};
    action.sa_sigaction = HostFaultHandler;
    action.sa_flags = SA_SIGINFO | flags;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGUSR2);
    sigaction(sig, &action, &Previous[sig]);
}

// True when the host's handler caught the fault, with what it should see.
bool HostCatches(int sig)
{
    Caught = WithInfo = MaskAsSet = OnOwnStack = 0;
    Armed = 1;
    if (sigsetjmp(Recover, 1) == 0)
        Fault(sig);
    Armed = 0;
    EXPECT_TRUE(WithInfo) << strsignal(sig);
    EXPECT_TRUE(MaskAsSet) << strsignal(sig);
    EXPECT_TRUE(OnOwnStack) << strsignal(sig);
    return Caught == sig;
}

enum When { BeforeConnecting, AfterConnecting };
struct FaultCase {
    int sig;
    When when;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << strsignal(c.sig) << (c.when == BeforeConnecting ? " before" : " after");
}

class HostFaults : public testing::TestWithParam<FaultCase> {};

} // namespace

// The host's handler gets its faults between evaluations, while the
// interpreter still turns an overflow of its stack into SystemStackError.
TEST_P(HostFaults, ReachTheHostsHandler)
{
    const FaultCase c = GetParam();
    SetHostAltStack();
    if (c.when == BeforeConnecting)
        InstallHostFaultHandler(c.sig, SA_ONSTACK);
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    if (c.when == AfterConnecting)
        InstallHostFaultHandler(c.sig, SA_ONSTACK);
    for (int round = 0; round < 2; round++) {
        EXPECT_TRUE(HostCatches(c.sig)) << round;
        EXPECT_EQ(Take(lib.eval(DeepRecursion)), TooDeep);
        EXPECT_EQ(Take(lib.eval(DeepCRecursion)), TooDeep);
        EXPECT_EQ(Take(lib.eval(DeepMarshal)), TooDeep);
        EXPECT_EQ(Take(lib.eval("x = 40; x + 2")), "42");
    }
    if (c.when == AfterConnecting) {
        struct sigaction now;
        sigaction(c.sig, nullptr, &now);
        EXPECT_EQ(now.sa_sigaction, HostFaultHandler); // the host's stays
    }
}

static std::string FaultCaseName(const testing::TestParamInfo<FaultCase>& info)
{
    std::string name = sigabbrev_np(info.param.sig);
    return name + (info.param.when == BeforeConnecting ? "Before" : "After");
}

INSTANTIATE_TEST_SUITE_P(Signals, HostFaults,
    testing::Values(FaultCase{SIGSEGV, BeforeConnecting}, FaultCase{SIGSEGV, AfterConnecting},
        FaultCase{SIGBUS, BeforeConnecting}, FaultCase{SIGBUS, AfterConnecting}, FaultCase{SIGILL, BeforeConnecting},
        FaultCase{SIGILL, AfterConnecting}, FaultCase{SIGFPE, BeforeConnecting}, FaultCase{SIGFPE, AfterConnecting}),
    FaultCaseName);

// SA_RESETHAND: the host's handler runs once, the next fault ends the host.
TEST(HostFaultFlags, ResetHandlerRunsOnce)
{
    EXPECT_EXIT(
        {
            SetHostAltStack();
            InstallHostFaultHandler(SIGSEGV, SA_ONSTACK | SA_RESETHAND);
            Library lib;
            lib.Load();
            lib.connect(nullptr);
            if (!HostCatches(SIGSEGV))
                exit(2);
            Take(lib.eval("1"));
            Fault(SIGSEGV);
            exit(3);
        },
        testing::KilledBySignal(SIGSEGV), "");
}

#ifndef UNDER_SANITIZER
// A host that left a fault to the system dies of it as it would without the
// interpreter (the interpreter's crash report would end in SIGABRT).
TEST(HostFaultFlags, DefaultActionEndsTheHost)
{
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
        EXPECT_EXIT(
            {
                Library lib;
                lib.Load();
                lib.connect(nullptr);
                Take(lib.eval("1"));
                Fault(sig);
                exit(3);
            },
            testing::KilledBySignal(sig), "")
            << strsignal(sig);
    }
}
#endif

// ---- Faults while the interpreter compacts its heap ----

namespace {

thread_local sigjmp_buf FaulterRecover;
std::atomic<bool> FaulterStop{false};
std::atomic<long> FaulterRecovered{0};

void FaulterHandler(int, siginfo_t*, void*)
{
    siglongjmp(FaulterRecover, 1);
}

// Like a JVM thread touching its own protected pages: faults and recovers
// until told to stop.
void FaultAndRecover()
{
    while (!FaulterStop) {
        if (sigsetjmp(FaulterRecover, 1) == 0)
            Fault(SIGSEGV);
        else
            FaulterRecovered++;
    }
}

struct CompactionCase {
    const char* name;
    const char* code;
    const char* answer;
};

class Compaction : public testing::TestWithParam<CompactionCase> {};

} // namespace

// The interpreter's read barrier takes only its own faults: the host's thread
// faults and recovers all through the compaction, and the host's sharing is
// in place after it.
TEST_P(Compaction, LeavesTheHostsFaultsToTheHost)
{
    const CompactionCase c = GetParam();
    struct sigaction action = {};
    action.sa_sigaction = FaulterHandler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    struct sigaction before;
    sigaction(SIGSEGV, nullptr, &before);
    Take(lib.eval("$objects = Array.new(50_000) { |i| [i.to_s] }; nil"));
    std::thread faulter(FaultAndRecover);
    while (FaulterRecovered == 0)
        sched_yield();
    std::string answer = Take(lib.eval(c.code));
    FaulterStop = true;
    faulter.join();
    EXPECT_EQ(answer, c.answer);
    EXPECT_GT(FaulterRecovered, 0);
    struct sigaction after;
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
    EXPECT_EQ(Take(lib.eval("$objects.sum { |a| a[0].size }")), "238890");
}

INSTANTIATE_TEST_SUITE_P(Ways, Compaction,
    testing::Values(CompactionCase{"Compact", "5.times { GC.compact }; GC.stat(:compact_count) >= 5", "True"},
        CompactionCase{"Verify", "GC.verify_compaction_references(toward: :empty); 1", "1"},
        CompactionCase{"Automatic",
            "GC.auto_compact = true; a = []; 500.times { a << Array.new(500) { |i| i.to_s }; "
            "a.shift if a.size > 20 }; GC.auto_compact = false; GC.stat(:compact_count) > 0",
            "True"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The connecting thread's stack ----

namespace {

struct StackCase {
    const char* name;
    size_t stack;
    size_t guard; // protected by the host at the stack's low end
};

struct GuardedRun {
    StackCase c;
    Library* lib;
    bool guarded = false;
    bool connected = false;
    std::string answers[4];
};

void* ConnectOnGuardedStack(void* arg)
{
    GuardedRun* run = static_cast<GuardedRun*>(arg);
    pthread_attr_t attr;
    void* low = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    run->guarded = mprotect(low, run->c.guard, PROT_NONE) == 0;
    if (run->guarded) {
        run->connected = run->lib->connect(nullptr) != nullptr;
        const char* codes[] = {"x = 40; x + 2", DeepRecursion, DeepCRecursion, DeepMarshal};
        for (int i = 0; run->connected && i < 4; i++)
            run->answers[i] = Take(run->lib->eval(codes[i]));
        // The C library reuses the stacks of ended threads.
        mprotect(low, run->c.guard, PROT_READ | PROT_WRITE);
    }
    return nullptr;
}

class GuardedStack : public testing::TestWithParam<StackCase> {};

} // namespace

// As on a JVM thread: the interpreter starts without touching the guard
// pages and still turns an overflow into SystemStackError before them.
TEST_P(GuardedStack, ConnectsAndCatchesOverflow)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_max != RLIM_INFINITY)
        GTEST_SKIP() << "a hard stack limit: the interpreter reserves the stack";
    Library lib;
    lib.Load();
    GuardedRun run{GetParam(), &lib, false, false, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, GetParam().stack);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, ConnectOnGuardedStack, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_TRUE(run.guarded);
    ASSERT_TRUE(run.connected);
    EXPECT_EQ(run.answers[0], "42");
    EXPECT_EQ(run.answers[1], TooDeep);
    EXPECT_EQ(run.answers[2], TooDeep);
    EXPECT_EQ(run.answers[3], TooDeep);
}

INSTANTIATE_TEST_SUITE_P(Stacks, GuardedStack,
    testing::Values(StackCase{"Small", 512 << 10, 64 << 10}, StackCase{"Large", 64 << 20, 1 << 20}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Child processes ----

namespace {

enum Disposition { Default, Ignored, OwnHandler };

struct ChildCase {
    const char* name;
    Disposition disposition;
    When when;
};

volatile sig_atomic_t HostChildSignals = 0;

// As libuv does: the handler only notes the signal; the host's loop then
// reaps its own children by pid. (The signal may reach any thread, even
// before the host knows its child's pid.)
void HostChildHandler(int, siginfo_t*, void*)
{
    HostChildSignals = HostChildSignals + 1;
}

void SetChildDisposition(Disposition d)
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    if (d == OwnHandler) {
        action.sa_sigaction = HostChildHandler;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
    } else {
        action.sa_handler = d == Ignored ? SIG_IGN : SIG_DFL;
    }
    sigaction(SIGCHLD, &action, nullptr);
}

pid_t SpawnHostChild(int exitCode)
{
    std::string script = "exit " + std::to_string(exitCode);
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        pid = 0;
    return pid;
}

bool ProcessGone(pid_t pid)
{
    for (int i = 0; i < 1000; i++) {
        if (kill(pid, 0) != 0)
            return true;
        usleep(10000);
    }
    return false;
}

class ChildWaits : public testing::TestWithParam<ChildCase> {};

} // namespace

// Ruby's waits for its children end, and the host's own reaping works, with
// each disposition the host may have set before or after connecting.
TEST_P(ChildWaits, EndAndLeaveTheHostsReaping)
{
    const ChildCase c = GetParam();
    alarm(60); // a hang fails the test instead of stalling the run
    if (c.when == BeforeConnecting)
        SetChildDisposition(c.disposition);
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    if (c.when == AfterConnecting)
        SetChildDisposition(c.disposition);
    for (int round = 0; round < 3; round++) {
        // Each child is still running when the wait starts.
        EXPECT_EQ(Take(lib.eval("system('sleep 0.05; exit 3'); $?.exitstatus")), "3");
        EXPECT_EQ(Take(lib.eval("`sleep 0.05; echo hi`")), "hi\n");
        EXPECT_EQ(Take(lib.eval("Process.wait(spawn('sleep 0.05')); $?.success?")), "True");
        EXPECT_EQ(Take(lib.eval("pid = spawn('true'); sleep 0.05; Process.wait2(pid)[1].success?")), "True");
    }

    // Between evaluations an ignoring host has the system reap its children.
    struct sigaction now;
    sigaction(SIGCHLD, nullptr, &now);
    if (c.disposition == Ignored) {
        EXPECT_EQ(now.sa_handler, SIG_IGN);
    }

    HostChildSignals = 0;
    pid_t pid = SpawnHostChild(7);
    ASSERT_GT(pid, 0);
    switch (c.disposition) {
    case Default: {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(WEXITSTATUS(status), 7);
        break;
    }
    case Ignored: EXPECT_TRUE(ProcessGone(pid)) << "left a zombie"; break;
    case OwnHandler: {
        int status = -1;
        bool reaped = false;
        for (int i = 0; i < 1000 && !reaped; i++) {
            usleep(10000);
            reaped = HostChildSignals > 0 && waitpid(pid, &status, WNOHANG) == pid;
        }
        EXPECT_TRUE(reaped) << "the host's handler ran " << HostChildSignals << " times";
        EXPECT_EQ(WEXITSTATUS(status), 7);
        break;
    }
    }
    EXPECT_EQ(Take(lib.eval("system('exit 4'); $?.exitstatus")), "4");
}

INSTANTIATE_TEST_SUITE_P(Dispositions, ChildWaits,
    testing::Values(ChildCase{"DefaultBefore", Default, BeforeConnecting},
        ChildCase{"DefaultAfter", Default, AfterConnecting}, ChildCase{"IgnoredBefore", Ignored, BeforeConnecting},
        ChildCase{"IgnoredAfter", Ignored, AfterConnecting}, ChildCase{"HandlerBefore", OwnHandler, BeforeConnecting},
        ChildCase{"HandlerAfter", OwnHandler, AfterConnecting}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Child processes: the host changes SIGCHLD while waits are under way ----

namespace {

bool HasHostDisposition(Disposition d)
{
    struct sigaction now;
    sigaction(SIGCHLD, nullptr, &now);
    if (d == OwnHandler)
        return (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == HostChildHandler;
    return !(now.sa_flags & SA_SIGINFO) && now.sa_handler == (d == Ignored ? SIG_IGN : SIG_DFL);
}

const char* DispositionName(Disposition d)
{
    return d == Default ? "Default" : d == Ignored ? "Ignored" : "OwnHandler";
}

class ChildWaitsAcross : public testing::TestWithParam<Disposition> {};

} // namespace

// A child started in one evaluation and waited for in a later one, and a
// Ruby thread's wait that goes on between evaluations: the host changes
// SIGCHLD between them, and both children end under the host's disposition.
// Where the host ignores SIGCHLD the system may have reaped them: the waits
// end all the same.
TEST_P(ChildWaitsAcross, EndWhenTheHostChangesSigchldBetweenEvaluations)
{
    const Disposition d = GetParam();
    alarm(60);
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    EXPECT_EQ(Take(lib.eval("system('exit 2'); $?.exitstatus")), "2");
    EXPECT_EQ(Take(lib.eval("$pid = spawn('sleep 0.1; exit 5');"
                            "$waiter = Thread.new { system('sleep 0.1; exit 6'); $?.exitstatus }; 1")),
        "1");
    SetChildDisposition(d);
    usleep(300000); // the children end meanwhile
    std::string waited = Take(lib.eval("Process.wait($pid); $?.exitstatus"));
    std::string thread = Take(lib.eval("$waiter.value"));
    if (d == Ignored) {
        EXPECT_TRUE(waited == "5" || waited == "No child processes") << waited;
        EXPECT_TRUE(thread == "6" || thread == "" || thread == "No child processes") << thread;
    } else {
        EXPECT_EQ(waited, "5");
        EXPECT_EQ(thread, "6");
    }
    EXPECT_TRUE(HasHostDisposition(d)) << "between evaluations";
    EXPECT_EQ(Take(lib.eval("`echo hi; exit 4` + $?.exitstatus.to_s")), "hi\n4");
    EXPECT_TRUE(HasHostDisposition(d)) << "after a wait";
}

INSTANTIATE_TEST_SUITE_P(Dispositions, ChildWaitsAcross, testing::Values(Default, Ignored, OwnHandler),
    [](const auto& info) { return std::string(DispositionName(info.param)); });

namespace {

struct MidWaitCase {
    Disposition disposition;
    const char* code;   // CHILD stands for the child's command
    const char* answer; // null: any (the system may have reaped the child)
};

class ChildWaitsMidWait : public testing::TestWithParam<MidWaitCase> {};

} // namespace

// A host thread sets SIGCHLD while the evaluation waits for a child, as a
// Node Worker that spawns a child makes libuv do; the child ends only after
// that, under the host's disposition. The wait ends, and the host's own
// disposition is in place after the evaluation.
TEST_P(ChildWaitsMidWait, EndWhenAHostThreadChangesSigchldDuringTheWait)
{
    const MidWaitCase c = GetParam();
    alarm(60);
    char dir[] = "/tmp/tessary-sigchld-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string started = std::string(dir) + "/started", changed = std::string(dir) + "/changed";
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    std::thread host([&] {
        while (access(started.c_str(), F_OK) != 0)
            usleep(1000);
        SetChildDisposition(c.disposition);
        FILE* f = fopen(changed.c_str(), "w");
        if (f)
            fclose(f);
    });
    std::string child = "touch " + started + "; while [ ! -e " + changed + " ]; do sleep 0.01; done; echo hi; exit 3";
    std::string code = c.code;
    code.replace(code.find("CHILD"), 5, child);
    std::string answer = Take(lib.eval(code.c_str()));
    host.join();
    if (c.answer) {
        EXPECT_EQ(answer, c.answer);
    }
    EXPECT_TRUE(HasHostDisposition(c.disposition));
    EXPECT_EQ(Take(lib.eval("system('exit 4'); $?.exitstatus")), "4");
    unlink(started.c_str());
    unlink(changed.c_str());
    rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(Dispositions, ChildWaitsMidWait,
    testing::Values(MidWaitCase{OwnHandler, "system('CHILD'); $?.exitstatus", "3"},
        MidWaitCase{OwnHandler, "`CHILD`.chomp + $?.exitstatus.to_s", "hi3"},
        MidWaitCase{Default, "system('CHILD'); $?.exitstatus", "3"},
        MidWaitCase{Default, "`CHILD`.chomp + $?.exitstatus.to_s", "hi3"},
        MidWaitCase{Ignored, "system('CHILD'); $?.exitstatus", nullptr},
        MidWaitCase{Ignored, "`CHILD`.chomp + $?.exitstatus.to_s", nullptr}),
    [](const auto& info) { return std::string(DispositionName(info.param.disposition)) + std::to_string(info.index); });

// Every way evaluated code starts or waits for a child holds SIGCHLD for the
// wait: the host set its own after connecting, and each child is still
// running (its output closed) when the wait begins.
TEST(ChildWaitEntries, EachEndsWithTheHostsDispositionInPlace)
{
    alarm(120);
    struct {
        const char* code;
        const char* answer;
    } cases[] = {
        {"Kernel.system('sleep 0.05; exit 3'); $?.exitstatus", "3"},
        {"%x(echo a; exec >&-; sleep 0.05) + $?.exitstatus.to_s", "a\n0"},
        {"Process.waitpid(Process.spawn('sleep 0.05; exit 2')); $?.exitstatus", "2"},
        {"Process.waitpid2(spawn('sleep 0.05; exit 2'))[1].exitstatus", "2"},
        {"spawn('sleep 0.05; exit 2'); Process.waitall.size", "1"},
        {"Process::Status.wait(spawn('sleep 0.05; exit 2')).exitstatus", "2"},
        {"Process.detach(spawn('sleep 0.05; exit 2')).value.exitstatus", "2"},
        {"IO.popen('echo b; exec >&-; sleep 0.05') { |f| f.read } + $?.exitstatus.to_s", "b\n0"},
        {"f = IO.popen(['sh', '-c', 'echo c; exec >&-; sleep 0.05; exit 1']); f.read + f.close.inspect + "
         "$?.exitstatus.to_s",
            "c\nnil1"},
        {"open('|echo d; exec >&-; sleep 0.05') { |f| f.read } + $?.exitstatus.to_s", "d\n0"},
        {"IO.read('|echo e; exec >&-; sleep 0.05') + $?.exitstatus.to_s", "e\n0"},
        {"IO.readlines('|echo f; exec >&-; sleep 0.05').join + $?.exitstatus.to_s", "f\n0"},
        {"IO.write('|cat >/dev/null; sleep 0.05', 'x').to_s + $?.exitstatus.to_s", "10"},
        {"require 'open3'; o, s = Open3.capture2('echo g; exec >&-; sleep 0.05'); o + s.exitstatus.to_s", "g\n0"},
        {"f = IO.popen('cat; sleep 0.05', 'r+'); f.write('h'); f.close_write; f.read + f.close_read.inspect", "hnil"},
    };
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    for (Disposition d : {Default, OwnHandler}) {
        SetChildDisposition(d);
        for (const auto& c : cases) {
            EXPECT_EQ(Take(lib.eval(c.code)), c.answer) << c.code << " with " << DispositionName(d);
            EXPECT_TRUE(HasHostDisposition(d)) << c.code;
        }
    }
}

// ---- The interpreter's threads ----

namespace {

// The signals blocked on a thread of the process, as the system reports them.
sigset_t BlockedOn(long tid)
{
    sigset_t set;
    sigemptyset(&set);
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) != 0)
            continue;
        unsigned long long bits = std::stoull(line.substr(7), nullptr, 16);
        for (int sig = 1; sig <= 64 && sig < NSIG; sig++) {
            if (bits >> (sig - 1) & 1)
                sigaddset(&set, sig);
        }
    }
    return set;
}

struct RubyThreadCase {
    const char* name;
    const char* code; // the thread's native id
};

class RubyThreads : public testing::TestWithParam<RubyThreadCase> {};

const int HostSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGWINCH, SIGPROF};
const int InterpreterSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGCHLD, SIGVTALRM, SIGPIPE};

} // namespace

// A host's timer or Ctrl-C handler never runs on a thread of the interpreter's,
// where its InterruptRuby would find the interpreter's stale state of an ended
// Ruby thread; the interpreter's own signals still reach them, and the host's
// threads keep what they had.
TEST_P(RubyThreads, KeepTheHostsSignalsOff)
{
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    Take(lib.eval("1")); // starts the watcher
    std::string tid = Take(lib.eval(GetParam().code));
    ASSERT_GT(atol(tid.c_str()), 0) << tid;
    sigset_t blocked = BlockedOn(atol(tid.c_str()));
    for (int sig : HostSignals)
        EXPECT_TRUE(sigismember(&blocked, sig)) << strsignal(sig);
    for (int sig : InterpreterSignals)
        EXPECT_FALSE(sigismember(&blocked, sig)) << strsignal(sig);

    sigset_t own;
    pthread_sigmask(SIG_SETMASK, nullptr, &own);
    EXPECT_FALSE(sigismember(&own, SIGALRM));
    std::thread([] {
        sigset_t mine;
        pthread_sigmask(SIG_SETMASK, nullptr, &mine);
        EXPECT_FALSE(sigismember(&mine, SIGALRM));
    }).join();
}

INSTANTIATE_TEST_SUITE_P(Kinds, RubyThreads,
    testing::Values(RubyThreadCase{"Running",
                        "$t = Thread.new { sleep }; Thread.pass until $t.status == 'sleep'; $t.native_thread_id"},
        // An ended thread's native thread is kept a few seconds for reuse.
        RubyThreadCase{"Ended", "Thread.new { Thread.current.native_thread_id }.value"},
        // The library's own, found by the name the system knows it by.
        RubyThreadCase{"Watcher",
            "w = ObjectSpace.each_object(Thread).find { |t| t.name == 'tessary-interrupt' }; "
            "Thread.pass until w.status == 'sleep'; "
            "Dir.children('/proc/self/task').find { |t| "
            "File.read(\"/proc/self/task/#{t}/comm\").start_with?('tessary-int') }"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

TessaryExports* AlarmTarget = nullptr;

void InterruptOnAlarm(int)
{
    AlarmTarget->interrupt();
}

} // namespace

// A timer signal every 20 microseconds whose handler interrupts code that
// hands values between threads: the signal lands on whatever thread runs.
TEST(RubyThreadsUnderTimer, InterruptFromAHandlerLeavesTheHeapWhole)
{
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    AlarmTarget = &lib;
    struct sigaction action = {};
    action.sa_handler = InterruptOnAlarm;
    sigaction(SIGALRM, &action, nullptr);
    struct itimerval every = {{0, 20}, {0, 20}};
    setitimer(ITIMER_REAL, &every, nullptr);
    int unexpected = 0;
    for (int i = 0; i < 3000; i++) {
        std::string answer = Take(lib.eval("$q = Queue.new; Thread.new { $q << 3 }; $q.pop"));
        unexpected += answer != "3" && answer != "Interrupt";
    }
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(Take(lib.eval("GC.start; [1, 2].sum")), "3");
}

// ---- Child processes: a host that reaps every child ----

namespace {

void ReapEveryChild(int)
{
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {}
    errno = saved;
}

struct StatusCase {
    const char* code;
    std::vector<std::string> answers; // Ruby's wait came first, or the host's
};

} // namespace

// The host's handler usually reaps Ruby's child before Ruby's own wait: no
// method may then report a success that nobody saw, only the real status or
// that it cannot be known.
TEST(ReapingHost, NoStatusNobodySawIsASuccess)
{
    alarm(60);
    struct sigaction action = {};
    action.sa_handler = ReapEveryChild;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, nullptr);
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    const StatusCase cases[] = {
        {"system('exit 12').inspect", {"false", "nil"}},
        {"system('false').inspect", {"false", "nil"}},
        {"system('true').inspect", {"true", "nil"}},
        {"begin; system('exit 12', exception: true); rescue => e; e.class.name; end",
            {"RuntimeError", "Errno::ECHILD"}},
        {"begin; `echo hi; exit 3`; $?.exitstatus.to_s; rescue => e; e.class.name; end", {"3", "Errno::ECHILD"}},
        {"system('exit 12'); [$?.success?, $?.exitstatus].inspect", {"[false, 12]", "[nil, nil]"}},
    };
    for (int round = 0; round < 3; round++) {
        for (const StatusCase& c : cases) {
            std::string got = Take(lib.eval(c.code));
            EXPECT_NE(std::find(c.answers.begin(), c.answers.end(), got), c.answers.end()) << c.code << ": " << got;
        }
    }
    SetChildDisposition(Default);
}

// Code that traps SIGCHLD gets one call of its handler for each child, as
// under ruby, also for a child that ends between evaluations.
TEST(ChildTrap, RunsOncePerChildForTheInterpretersLife)
{
    alarm(60);
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    EXPECT_EQ(Take(lib.eval("$n = 0; trap('CHLD') { $n += 1 }; system('true'); system('true'); sleep 0.1; $n")), "2");
    EXPECT_EQ(Take(lib.eval("$pid = spawn('sleep 0.1'); $n")), "2");
    usleep(400000); // the child ends between evaluations
    EXPECT_EQ(Take(lib.eval("sleep 0.05; $n")), "3");
    EXPECT_EQ(Take(lib.eval("Process.wait($pid); trap('CHLD', 'DEFAULT'); system('true'); $n")), "3");
}

// A signal that evaluated code trapped goes back to the host's own action
// when the interpreter ends, instead of to the ended interpreter.
volatile sig_atomic_t HostUsr1 = 0;

TEST(TrappedSignal, GoesBackToTheHostAfterClose)
{
    struct sigaction action = {};
    action.sa_handler = [](int) { HostUsr1 = HostUsr1 + 1; };
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    EXPECT_EQ(Take(lib.eval("$n = 0; trap('USR1') { $n += 1 }; Process.kill(:USR1, $$); sleep 0.05; $n")), "1");
    EXPECT_EQ(HostUsr1, 0);
    EXPECT_EQ(lib.close(), 0);
    raise(SIGUSR1);
    EXPECT_EQ(HostUsr1, 1);
}

// A host that ignores SIGCHLD has the system reap its children. Those that
// end while evaluated code holds SIGCHLD (under the library's handler) are
// reaped when the hold ends, not left as zombies.
TEST(IgnoringHost, ItsChildrenAreNotLeftAsZombies)
{
    alarm(60);
    SetChildDisposition(Ignored);
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    std::vector<pid_t> children;
    std::thread spawner([&] {
        usleep(50000); // while the evaluation below holds SIGCHLD
        for (int i = 0; i < 5; i++)
            children.push_back(SpawnHostChild(0));
    });
    EXPECT_EQ(Take(lib.eval("system('sleep 0.4'); $?.exitstatus")), "0");
    spawner.join();
    for (pid_t pid : children) {
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(ProcessGone(pid)) << "child " << pid << " is still there (a zombie)";
    }
    SetChildDisposition(Default);
}

// With the interpreter on a thread of its own, a Process.detach thread runs
// between calls and reaps its child then, not at the next call.
TEST(DetachedChild, IsReapedBetweenCallsOnTheInterpretersOwnThread)
{
    alarm(60);
    SetEnvironment("TESSARY_THREAD", "own");
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    std::string pid = Take(lib.eval("$t = Process.detach(spawn('sleep 0.1')); $t.pid"));
    ASSERT_GT(atoi(pid.c_str()), 0) << pid;
    EXPECT_TRUE(ProcessGone(atoi(pid.c_str()))) << "no call came, and the child stayed a zombie";
    EXPECT_EQ(Take(lib.eval("$t.value.success?")), "True");
    UnsetEnvironment("TESSARY_THREAD");
}
