// Hostile input and faults: every export in every state with odd arguments,
// and code that tries to crash, hang, end or change the host. After each, the
// next evaluation must answer correctly.
#ifndef _WIN32
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// ruby.h first: on Windows it brings winsock2.h, which must precede windows.h.
#include "eval/Evaluator.h"
#include "eval/InterpreterStartup.h"
#include "HostLibrary.h"

namespace {

// Nothing a host controls runs before the self-test, so a failing one is made
// inside this program: the exports and the core are linked in, and the fault
// is planted after the interpreter starts and before ConnectRuby.
// The fault is planted by starting the interpreter on the test's thread,
// which a library that runs it on a thread of its own cannot take over.
#define SKIP_FAULTY_IN_OWN_THREAD_MODE()                                                                               \
    if (OwnThreadMode())                                                                                               \
    GTEST_SKIP() << "the fault is planted by starting the interpreter on the test's thread"

void LinkWithFaultyInterpreter(Library& lib, const char* fault)
{
    StartInterpreter();
    Evaluation planted = EvaluateCode(std::string(fault) + "\nnil");
    ASSERT_TRUE(planted.succeeded) << fault << ": " << planted.error;
#define LINK(name, ordinal, bytes, member, text) lib.member = name;
    TESSARY_EXPORTS(LINK)
#undef LINK
    ReleaseText() = FreeRubyText;
}

enum State { NotConnected, Connected, SelfTestFailed, Closed };

class EveryState : public testing::TestWithParam<State> {
protected:
    Library lib;

    void SetUp() override
    {
        UnsetEnvironment("DISPLAY");
        if (GetParam() == SelfTestFailed)
            SKIP_FAULTY_IN_OWN_THREAD_MODE();
        if (GetParam() == SelfTestFailed)
            ASSERT_NO_FATAL_FAILURE(LinkWithFaultyInterpreter(lib, "class Integer; def +(o) = 3; end"));
        else
            lib.Load();
        if (GetParam() != NotConnected) {
            EXPECT_EQ(lib.connect(nullptr) != nullptr, GetParam() != SelfTestFailed);
        }
        if (GetParam() == Closed) {
            EXPECT_EQ(lib.close(), 0);
        }
    }
};

std::string Odd(int i)
{
    switch (i) {
    case 0: return "";
    case 1: return std::string("6*7\0raise 'hidden'", 18); // the host's text ends at the NUL
    case 2: return "\xff\xfe\x80\xc3";
    default: return "x = '" + std::string(10 << 20, 'a') + "'; x.size";
    }
}

} // namespace

TEST_P(EveryState, OddArgumentsToEveryExport)
{
    const char* notLoaded = "Ruby interpreter not loaded!";
    for (int i = -1; i < 4; i++) {
        std::string arg = i < 0 ? "" : Odd(i);
        const char* text = i < 0 ? nullptr : arg.c_str();

        // Named code answers as code of the name "eval" does.
        bool named = i % 2 != 0;
        std::string answer = Take(named ? lib.evalNamed(text, text) : lib.eval(text));
        std::string why = Take(lib.error());
        std::string output = Take(lib.output(text));
        switch (GetParam()) {
        case NotConnected:
            EXPECT_EQ(answer, notLoaded);
            EXPECT_EQ(why, "");
            EXPECT_EQ(output, notLoaded);
            break;
        case SelfTestFailed:
            EXPECT_EQ(answer, "<null>");
            EXPECT_EQ(why, "The Ruby interpreter failed its self-test: Ruby can't calculate!");
            EXPECT_EQ(output, "<null>");
            break;
        case Closed:
            EXPECT_EQ(answer, "Ruby interpreter was closed!");
            EXPECT_EQ(why, "");
            EXPECT_EQ(output, text ? std::string(text) : ""); // the closing printed nothing
            break;
        case Connected:
            EXPECT_NE(answer, "<null>") << i << ": " << why;
            EXPECT_EQ(output, text ? std::string(text) : ""); // nothing printed: the default
            break;
        }
        EXPECT_EQ(Take(lib.find(text, text)), "0");
        EXPECT_EQ(Take(lib.error()), "");
    }
    if (GetParam() == Connected) {
        EXPECT_EQ(Take(lib.eval(Odd(1).c_str())), "42");
        EXPECT_EQ(Take(lib.eval(Odd(3).c_str())), std::to_string(10 << 20));
        EXPECT_EQ(Take(lib.evalNamed(Odd(1).c_str(), Odd(2).c_str())), "42");
        EXPECT_EQ(Take(lib.eval("1+1")), "2");
    }
}

static std::string StateName(const testing::TestParamInfo<State>& info)
{
    const char* names[] = {"NotConnected", "Connected", "SelfTestFailed", "Closed"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(
    States, EveryState, testing::Values(NotConnected, Connected, SelfTestFailed, Closed), StateName);

// A self-test that fails leaves a connection that answers nothing and says why.
class SelfTest : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(SelfTest, FailureIsReportedAndFinal)
{
    SKIP_FAULTY_IN_OWN_THREAD_MODE();
    Library lib;
    ASSERT_NO_FATAL_FAILURE(LinkWithFaultyInterpreter(lib, GetParam().first));
    EXPECT_EQ(lib.connect(nullptr), nullptr);
    EXPECT_EQ(Take(lib.error()), GetParam().second);
    std::string why = std::string("The Ruby interpreter failed its self-test: ") + GetParam().second;
    EXPECT_STREQ(lib.connect(nullptr), "Ruby interpreter was connected before!");
    EXPECT_EQ(Take(lib.eval("1+1")), "<null>");
    EXPECT_EQ(Take(lib.error()), why);
    EXPECT_EQ(Take(lib.output("x")), "<null>");
    EXPECT_EQ(Take(lib.error()), why);
    EXPECT_EQ(lib.close(), -1);
    EXPECT_EQ(Take(lib.error()), why);
}

INSTANTIATE_TEST_SUITE_P(Stages, SelfTest,
    testing::Values(std::make_pair("class Integer; def +(o) = 3; end", "Ruby can't calculate!"),
        std::make_pair("module Kernel; def print(*) = $stdout.write('Rubx'); end", "Ruby can't write!"),
        std::make_pair("module Kernel; def print(*) = $stdout.write('Ruby!'); end", "Ruby can't write!")),
    [](const auto& info) { return std::to_string(info.index); });

#ifndef _WIN32
// A process whose interpreter failed to start ends as it would without one,
// at once.
TEST(ExitAfterFailedStart, EndsPromptly)
{
    SKIP_FAULTY_IN_OWN_THREAD_MODE();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Library lib;
        LinkWithFaultyInterpreter(lib, "at_exit { sleep }; class Integer; def +(o) = 3; end");
        _exit(lib.connect(nullptr) ? 1 : (exit(6), 0));
    }
    int status = 0;
    for (int waited = 0; waited < 600 && waitpid(child, &status, WNOHANG) == 0; waited++)
        usleep(100 * 1000);
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the process did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 6);
}
#endif

namespace {

struct HostileCase {
    const char* name;
    std::string code;
    std::string answer; // a prefix when it ends with "..."
};

// gtest would otherwise print the raw bytes, unset ones included.
void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileCode : public testing::TestWithParam<HostileCase> {
protected:
    Library lib;
    void SetUp() override
    {
        lib.Load();
        ASSERT_TRUE(lib.connect(nullptr));
    }
};

} // namespace

TEST_P(HostileCode, AnswersAndLeavesTheInterpreterUsable)
{
    std::string want = GetParam().answer;
    std::string answer = Take(lib.eval(GetParam().code.c_str()));
    if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0)
        EXPECT_EQ(answer.substr(0, want.size() - 3), want.substr(0, want.size() - 3)) << answer;
    else
        EXPECT_EQ(answer, want);
    EXPECT_EQ(Take(lib.eval("1+1")), "2");
    EXPECT_EQ(Take(lib.eval("x = 40; x + 2")), "42");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileCode,
    testing::Values(HostileCase{"NestedParens", std::string(100000, '(') + "1" + std::string(100000, ')'),
                        "eval:1: nesting too deep..."},
        HostileCase{"BigString", "('a' * 10_000_000).size", "10000000"},
        HostileCase{"DeepRecursion", "def f(n) = f(n + 1); f(0)", "stack level too deep"},
#ifndef _WIN32
        // Under Wine an overflow of the C stack inside the interpreter hangs
        // (ruby.exe itself does), so this one runs where it can be seen.
        HostileCase{"DeepMarshal", "a = []; 300_000.times { a = [a] }; Marshal.dump(a).size", "stack level too deep"},
        HostileCase{"DeepMarshalInAThread",
            "t = Thread.new { Thread.current.report_on_exception = false; a = []; 300_000.times { a = [a] }; "
            "Marshal.dump(a) }; begin; t.join; rescue SystemStackError => e; e.message; end",
            "stack level too deep"},
#endif
        HostileCase{"Exit", "exit 3", "exit"}, HostileCase{"Abort", "abort", "exit"},
        HostileCase{"Throw", "throw :x", "uncaught throw :x"}, HostileCase{"Interrupt", "raise Interrupt", "Interrupt"},
        HostileCase{"NoMemory", "raise NoMemoryError", "NoMemoryError"},
#ifdef _WIN32
        HostileCase{"HugeArray", "Array.new(2**40)", "bignum too big to convert into `long'"}, // long has 32 bits
#else
    HostileCase{"HugeArray", "Array.new(2**40)", "failed to allocate memory"},
#endif
        HostileCase{"StackError", "raise SystemStackError", "SystemStackError"},
        HostileCase{"MessageRaises", "e = RuntimeError.new('kept'); def e.message = raise('no'); raise e", "kept"},
        HostileCase{"ToSRaises", "e = RuntimeError.new; def e.to_s = raise('from to_s'); raise e", "from to_s"},
        HostileCase{"EveryTextRaises", "class E < StandardError; def to_s = raise(E.new); end; raise E", "E"},
        HostileCase{"ResultTextRaises", "o = Object.new; def o.to_s = raise('t'); def o.inspect = raise('i'); o",
            "wrong argument type"},
        HostileCase{"BasicObject", "BasicObject.new", "wrong argument type"},
        HostileCase{"ThreadLeftBehind", "$t = Thread.new { loop { sleep } }; Thread.pass; $t.alive?", "True"},
        HostileCase{"ThreadRaises",
            "Thread.new { Thread.current.report_on_exception = false; raise 'x' }.join rescue $!.message", "x"},
        HostileCase{"ExitBang", "exit!", "exit!() is not available inside a host program"},
        HostileCase{"ProcessExitBang", "Process.exit!(5)", "exit!() is not available inside a host program"},
        HostileCase{"Exec", "exec 'true'", "exec() is not available inside a host program"},
        HostileCase{"ProcessExec", "Process.exec 'true'", "exec() is not available inside a host program"},
#ifdef _WIN32
        // Ruby has no fork on Windows: its own answer, and respond_to? false.
        HostileCase{"Fork", "fork", "fork() function is unimplemented on this machine"},
        HostileCase{"ForkBlock", "Process.fork { }", "fork() function is unimplemented on this machine"},
        HostileCase{"PopenDash", "IO.popen('-')", "fork() function is unimplemented on this machine"},
        HostileCase{"Daemon", "Process.daemon", "daemon() function is unimplemented on this machine"},
        HostileCase{
            "RespondsToFork", "[Process.respond_to?(:fork), respond_to?(:fork, true)].inspect", "[false, false]"}),
#else
    HostileCase{"Fork", "fork", "fork() is not available inside a host program"},
    HostileCase{"ForkBlock", "Process.fork { }", "fork() is not available inside a host program"},
    HostileCase{"PopenDash", "IO.popen('-')", "_fork() is not available inside a host program"},
    HostileCase{"Daemon", "Process.daemon", "daemon() is not available inside a host program"}),
#endif
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Signals and child processes, as a POSIX host has them.
INSTANTIATE_TEST_SUITE_P(Processes, HostileCode,
    testing::Values(HostileCase{"Trap",
                        "Signal.trap('USR1') { $got = 1 }; Process.kill('USR1', Process.pid); sleep 0.1; $got", "1"},
        HostileCase{"System", "system('exit 3'); $?.exitstatus", "3"}, HostileCase{"Backticks", "`echo hi`", "hi\n"},
        HostileCase{"Spawn", "Process.wait(spawn('true')); $?.success?", "True"},
        HostileCase{"Popen", "IO.popen(['echo', 'piped']).read", "piped\n"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

TEST(HostileOutput, HundredMegabytesComeBackWhole)
{
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    EXPECT_EQ(Take(lib.eval("s = 'x' * 999 + \"\\n\"; 100_000.times { print s }; nil")), "");
    char* output = lib.output(nullptr);
    ASSERT_TRUE(output);
    size_t size = strlen(output);
    EXPECT_EQ(size, 100000u * 1001u);
    EXPECT_EQ(std::string(output + size - 3), "x\r\n");
    ReleaseText()(output);
    EXPECT_EQ(Take(lib.eval("1+1")), "2");
}

#ifndef _WIN32
static int ThreadCount()
{
    int n = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* e = readdir(tasks))
            n += e->d_name[0] != '.';
        closedir(tasks);
    }
    return n;
}

TEST(HostThreads, OrdinaryCodeLeavesNoThreadBehind)
{
    int before = ThreadCount();
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    // On a thread of its own, the interpreter has that thread, and Ruby may
    // keep its timer thread for the waits between calls.
    int ownThreads = OwnThreadMode() ? 1 : 0, timer = OwnThreadMode() ? 1 : 0;
    EXPECT_GE(ThreadCount(), before + ownThreads);
    EXPECT_LE(ThreadCount(), before + ownThreads + timer);
    // The first evaluation starts the one thread of the library, the watcher
    // that serves InterruptRuby; nothing else starts another.
    EXPECT_EQ(Take(lib.eval("system('true'); `true`; [1, 2].map { _1 * 2 }.sum")), "6");
    EXPECT_EQ(Take(lib.eval("require 'socket'; Addrinfo.getaddrinfo('localhost', nil).size > 0")), "True");
    EXPECT_GE(ThreadCount(), before + ownThreads + 1);
    EXPECT_LE(ThreadCount(), before + ownThreads + timer + 1);
}
#endif
