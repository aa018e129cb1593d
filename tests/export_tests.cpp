// The exports, loaded from the shared library and called by name as a host
// does. Every test runs in a fresh process, so each starts with the library
// in its not-connected state. The same cases run on Linux and, under Wine,
// on Windows; what only one system has is marked so.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <vector>
#include <thread>

#include "HostLibrary.h"

namespace {

class NotConnected : public testing::Test {
protected:
    Library lib;
    void SetUp() override { lib.Load(); }

    std::string Eval(const char* code) { return Take(lib.eval(code)); }
    std::string Output(const char* dflt = "") { return Take(lib.output(dflt)); }
    std::string Error() { return Take(lib.error()); }
};

class Connected : public NotConnected {
protected:
    void SetUp() override
    {
        NotConnected::SetUp();
        ASSERT_STREQ(lib.connect(nullptr), "Ruby interpreter connected!") << Error();
    }
};

// Two results of the same text: separate blocks, each the host's to free.
void ExpectSeparateBlocks(char* a, char* b, const char* text)
{
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, text);
    EXPECT_STREQ(b, text);
    ReleaseText()(a);
    ReleaseText()(b);
}

} // namespace

TEST_F(NotConnected, EvalAndOutputAnswerNotLoaded)
{
    const char* args[] = {"1+1", "", nullptr};
    for (const char* arg : args) {
        ExpectSeparateBlocks(lib.eval(arg), lib.output(arg), "Ruby interpreter not loaded!");
        EXPECT_EQ(Error(), "");
    }
}

TEST_F(NotConnected, ConnectOnceThenSameStaticText)
{
    int junk = 0;
    const char* first = lib.connect(&junk);
    EXPECT_STREQ(first, "Ruby interpreter connected!");
    const char* second = lib.connect(nullptr);
    EXPECT_STREQ(second, "Ruby interpreter was connected before!");
    EXPECT_EQ(lib.connect(reinterpret_cast<const void*>(1)), second);
    // The self-test's own output never reaches the host.
    EXPECT_EQ(Output("default"), "default");
}

// The version is static text of the library, there before any connection.
TEST_F(NotConnected, VersionNamesTheLibraryAndItsRuby)
{
    const char* version = lib.version();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version).rfind(TESSARY_VERSION " (ruby 3.1.", 0), 0u) << version;
    EXPECT_EQ(version[strlen(version) - 1], ')');
    EXPECT_EQ(lib.version(), version);
    ASSERT_TRUE(lib.connect(nullptr));
    EXPECT_EQ(Eval("\"#{RUBY_VERSION}p#{RUBY_PATCHLEVEL}\""),
              std::string(version).substr(strlen(TESSARY_VERSION " (ruby "), strlen(version) - strlen(TESSARY_VERSION " (ruby ") - 1));
}

// Every kind of result block goes back through FreeRubyText; null is ignored.
TEST_F(NotConnected, FreeRubyTextReleasesEveryResult)
{
    lib.freeText(nullptr);
    lib.freeText(lib.eval("1"));
    ASSERT_TRUE(lib.connect(nullptr));
    lib.freeText(lib.eval("puts 'x' * 100; 'y' * 1000"));
    lib.freeText(lib.output(""));
    lib.freeText(lib.output("default"));
    lib.freeText(lib.find("no such window", nullptr));
    lib.freeText(lib.error());
    EXPECT_EQ(Eval("1+1"), "2");
}

struct EvalCase {
    const char* code;
    std::string answer;
};

// gtest would otherwise print the raw bytes, unset ones included.
void PrintTo(const EvalCase& c, std::ostream* os) { *os << c.code; }

class Answers : public Connected, public testing::WithParamInterface<EvalCase> {};

TEST_P(Answers, EvalRubyAnswersThisText)
{
    EXPECT_EQ(Eval(GetParam().code), GetParam().answer);
    // The interpreter stays usable after whatever the code did.
    EXPECT_EQ(Eval("1+1"), "2");
}

INSTANTIATE_TEST_SUITE_P(Values, Answers, testing::Values(
    EvalCase{"1+1", "2"},
    EvalCase{"nil", ""},
    EvalCase{"", ""},
    EvalCase{nullptr, ""},
    EvalCase{"true", "True"},
    EvalCase{"false", "False"},
    EvalCase{"-42", "-42"},
    EvalCase{"2147483647", "2147483647"},
    EvalCase{"2**40", "1099511627776"},
    EvalCase{"-2**63", "-9223372036854775808"},
    EvalCase{"2.5", "2.5"},
    EvalCase{"100.0", "100"},
    EvalCase{"0.1 + 0.2", "0.3"},
    EvalCase{"1.0/3", "0.333333333333333"},
    EvalCase{"10.0**15", "1E15"},
    EvalCase{"0.00001", "1E-5"},
    EvalCase{"2.0**64", "1.84467440737096E19"},
    EvalCase{"1.0/0", "INF"},
    EvalCase{"-1.0/0", "-INF"},
    EvalCase{"0.0/0", "NAN"},
    EvalCase{"-0.0", "0"},
    EvalCase{"\"a\\0b\"", "a"}
), [](const auto& info) { return std::to_string(info.index); });

#ifndef _WIN32
// The host's texts are UTF-8 here. (On Windows they are the ANSI code page,
// and dates are the system's own text: the Windows tests compare those.)
INSTANTIATE_TEST_SUITE_P(Texts, Answers, testing::Values(
    EvalCase{"'caf\xc3\xa9'.length", "4"},                 // the code is UTF-8
    EvalCase{"'\xe6\x97\xa5\xe6\x9c\xac'.reverse", "\xe6\x9c\xac\xe6\x97\xa5"},
    EvalCase{"'\xff\xfe'", "\xff\xfe"},                    // not UTF-8: taken as bytes
    EvalCase{"Time.at(0).utc", "1970-01-01"},
    EvalCase{"Time.utc(2000, 1, 2, 3, 4, 5)", "2000-01-02 03:04:05"},
    EvalCase{"Time.at(0).getlocal('+09:00')", "1970-01-01 09:00:00"},
    EvalCase{"Time.utc(1899, 12, 30, 3, 4, 5)", "03:04:05"},
    EvalCase{"require 'date'; Date.new(2000, 1, 2)", "2000-01-02"}
), [](const auto& info) { return std::to_string(info.index); });
#endif

INSTANTIATE_TEST_SUITE_P(Errors, Answers, testing::Values(
    EvalCase{"raise 'boom'", "boom"},
    EvalCase{"raise \"two\\r\\nlines\"", "two\r\nlines"},
    EvalCase{"1/0", "divided by 0"},
    EvalCase{"nosuch", "undefined local variable or method `nosuch' for main:Object"},
    EvalCase{":sym", "wrong argument type"},
    EvalCase{"{a: 1}", "wrong argument type"},
    EvalCase{"1..2", "wrong argument type"},
    EvalCase{"String", "wrong argument type"},
    EvalCase{"BasicObject.new", "wrong argument type"},
    EvalCase{"2**64", "bignum too big to convert into `long long'"},
    EvalCase{"exit", "exit"},
    EvalCase{"exit 3", "exit"},
    EvalCase{"abort 'bye'", "bye"},
    EvalCase{"throw :x", "uncaught throw :x"},
    EvalCase{"break", "eval:1: Can't escape from eval with break"},
    EvalCase{"return 5", "unexpected return"},
    EvalCase{"def f(n) = f(n + 1); f(0)", "stack level too deep"},
    EvalCase{"raise Interrupt", "Interrupt"},
    EvalCase{"raise ''", "RuntimeError"},                 // an empty message: the class
    EvalCase{"raise IOError, ''", "IOError"},
    EvalCase{"raise Interrupt, ''", "Interrupt"},
    EvalCase{"Class.new(StandardError) { def to_s = raise('inner') }.new.then { raise _1 }", "inner"},
    EvalCase{"$stdout.sync = true", "True"},
    EvalCase{"$stdout.external_encoding", ""},
    EvalCase{"Time.utc(10000)", "<null>"}
), [](const auto& info) { return std::to_string(info.index); });

// The console is an IO for code that checks, with a name; what needs a file
// descriptor says so.
INSTANTIATE_TEST_SUITE_P(Console, Answers, testing::Values(
    EvalCase{"$stdout.class.name", "Tessary::Console"},
    EvalCase{"[$stdout.is_a?(IO), $stdin.equal?($stderr)].inspect", "[true, true]"},
    EvalCase{"$stdout.inspect.start_with?('#<Tessary::Console:')", "True"},
    EvalCase{"$stdout.dup rescue $!.message", "the console is not a file descriptor: dup needs one"},
    EvalCase{"$stdout.clone rescue $!.message", "the console is not a file descriptor: clone needs one"},
    EvalCase{"IO.try_convert($stdout) rescue $!.message", "the console is not a file descriptor: to_io needs one"},
    EvalCase{"IO.select([$stdin], nil, nil, 0) rescue $!.message", "the console is not a file descriptor: to_io needs one"},
    EvalCase{"$stdout.stat rescue $!.message", "the console is not a file descriptor: stat needs one"},
    EvalCase{"$stdin.sysread(1) rescue $!.class.name", "IOError"},
    EvalCase{"$stdout.reopen(File::NULL) rescue $!.class.name", "IOError"},
    EvalCase{"Tessary::Console.new(1) rescue $!.class.name", "TypeError"}
), [](const auto& info) { return std::to_string(info.index); });

// Backtraces end where `ruby`'s own would: no frame of the call that runs
// the code.
INSTANTIATE_TEST_SUITE_P(Backtraces, Answers, testing::Values(
    EvalCase{"caller.inspect", "[]"},
    EvalCase{"caller_locations.inspect", "[]"},
    EvalCase{"caller(0).inspect", "[\"eval:1:in `<main>'\"]"},
    EvalCase{"def f = caller; f.inspect", "[\"eval:1:in `<main>'\"]"},
    EvalCase{"def f = caller(0..0); f.inspect", "[\"eval:1:in `f'\"]"},
    EvalCase{"def f = caller_locations(1, 5); f.map(&:lineno).inspect", "[1]"},
    EvalCase{"def f = raise('x'); begin; f; rescue => e; e.backtrace.inspect; end",
             "[\"eval:1:in `f'\", \"eval:1:in `<main>'\"]"},
    EvalCase{"begin; raise 'x'; rescue => e; e.backtrace_locations.map(&:to_s).inspect; end",
             "[\"eval:1:in `<main>'\"]"},
    EvalCase{"begin; raise 'x'; rescue => e; e.full_message(highlight: false).lines.size; end", "1"},
    EvalCase{"Thread.new { caller(0).size }.value", "1"},
    EvalCase{"begin; caller(-1); rescue ArgumentError => e; e.message; end", "negative level (-1)"}
), [](const auto& info) { return std::to_string(info.index); });

TEST_F(Connected, SyntaxErrorIsAnAnswer)
{
    std::string answer = Eval("def (");
    EXPECT_EQ(answer.rfind("eval:1: syntax error", 0), 0u) << answer;
    EXPECT_EQ(Eval("1+1"), "2");
}

TEST_F(Connected, DefinitionsAndLocalsPersist)
{
    EXPECT_EQ(Eval("x = 5"), "5");
    EXPECT_EQ(Eval("def twice(n) = n * 2"), "wrong argument type");   // a Symbol
    EXPECT_EQ(Eval("twice(x)"), "10");
    EXPECT_EQ(Eval("Answer = 42; nil"), "");
    EXPECT_EQ(Eval("Answer"), "42");
}

// GetRubyErrorClass after each kind of evaluation: the answer alone cannot
// tell "eval:1: ..." the value from "eval:1: ..." the error.
struct ErrorClassCase {
    const char* code;
    const char* errorClass;     // "" for a value
};

class ErrorClasses : public Connected, public testing::WithParamInterface<ErrorClassCase> {};

TEST_P(ErrorClasses, NameTheExceptionThatEndedTheEvaluation)
{
    Eval(GetParam().code);
    EXPECT_EQ(Take(lib.errorClass()), GetParam().errorClass) << GetParam().code;
    EXPECT_EQ(Take(lib.errorClass()), GetParam().errorClass) << "asking again";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ErrorClasses, testing::Values(
    ErrorClassCase{"'eval:1: syntax error'", ""},
    ErrorClassCase{"nil", ""},
    ErrorClassCase{"def (", "SyntaxError"},
    ErrorClassCase{"undefined_name", "NameError"},
    ErrorClassCase{"nil.nope", "NoMethodError"},
    ErrorClassCase{"raise 'boom'", "RuntimeError"},
    ErrorClassCase{"raise ''", "RuntimeError"},
    ErrorClassCase{"exit 3", "SystemExit"},
    ErrorClassCase{"raise Interrupt", "Interrupt"},
    ErrorClassCase{"module Deep; class Failure < StandardError; end; end; raise Deep::Failure", "Deep::Failure"},
    ErrorClassCase{"class Custom < Exception; def message = raise('no'); end; raise Custom", "Custom"},
    ErrorClassCase{":symbol", "ArgumentError"},       // no text form
    ErrorClassCase{"2**70", "RangeError"}
), [](const auto& info) { return std::to_string(info.index); });

TEST_F(Connected, ErrorClassBelongsToTheLatestEvalOfThisThread)
{
    EXPECT_EQ(Take(lib.errorClass()), "");
    Eval("raise ArgumentError, 'x'");
    EXPECT_EQ(Take(lib.errorClass()), "ArgumentError");
    EXPECT_EQ(Take(lib.output("")), "");            // other calls leave it
    EXPECT_EQ(Take(lib.error()), "");
    EXPECT_EQ(Take(lib.errorClass()), "ArgumentError");
    std::string other, refused;
    std::thread([&] {
        other = Take(lib.errorClass());             // never evaluated here
        Take(lib.eval("1"));                        // refused: no exception
        refused = Take(lib.errorClass());
    }).join();
    EXPECT_EQ(other, "");
    EXPECT_EQ(refused, "");
    EXPECT_EQ(Take(lib.errorClass()), "ArgumentError");
    EXPECT_EQ(Take(lib.eval("[1]")), "<null>");      // no text, no exception
    EXPECT_EQ(Take(lib.errorClass()), "");
    Eval("raise TypeError");
    Eval("1");
    EXPECT_EQ(Take(lib.errorClass()), "");
}

TEST_F(NotConnected, ErrorClassIsEmptyBeforeConnecting)
{
    EXPECT_EQ(Eval("raise 'x'"), "Ruby interpreter not loaded!");
    EXPECT_EQ(Take(lib.errorClass()), "");
}

struct OutputCase {
    const char* code;
    std::string output;   // GetRubyOutput("DEF")
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.code; }

class Outputs : public Connected, public testing::WithParamInterface<OutputCase> {};

TEST_P(Outputs, GetRubyOutputFollowsTheLineRules)
{
    Take(lib.eval(GetParam().code));
    EXPECT_EQ(Output("DEF"), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Lines, Outputs, testing::Values(
    OutputCase{"print 'word'", "word\r\n"},
    OutputCase{"puts 'a', 'b'", "a\r\nb\r\n"},
    OutputCase{"print \"a\\rb\"", "a\r\nb\r\n"},
    OutputCase{"print \"a\\n\\nb\"", "a\r\n\r\nb\r\n"},
    OutputCase{"print \"a\\n\\rb\"", "a\r\n\r\nb\r\n"},
    OutputCase{"print \"a\\r\\n\"", "a\r\n"},
    OutputCase{"print \"a\\0b\\nc\"", "ab\r\nc\r\n"},
    OutputCase{"$stderr.print \"\\0e\"; print 'hi'.encode('UTF-16LE')", "ehi\r\n"},
    OutputCase{"print \"\\n\"", "\r\n"},
    OutputCase{"nil", "DEF"},
    OutputCase{"print ''", "DEF"},
    OutputCase{"$stderr.print 'e'; print 'o'", "eo\r\n"},
    OutputCase{"print 42", "42\r\n"},
    OutputCase{"p 1, :a", "1\r\n:a\r\n"},
    OutputCase{"pp({a: 1})", "{:a=>1}\r\n"},
    OutputCase{"warn 'w'", "w\r\n"},
    OutputCase{"print 'before'; raise 'after'", "before\r\n"},
    OutputCase{"print 'arr'; [1]", "arr\r\n"}
), [](const auto& info) { return std::to_string(info.index); });

// A reassigned $stdout or $stderr holds within its call; the next call
// writes to the console again.
TEST_F(Connected, EachEvaluationStartsWithTheConsole)
{
    struct {
        const char* code;
        const char* output;     // of that call, which prints "o" and "e"
    } cases[] = {
        {"require 'stringio'; $stdout = StringIO.new", "e\r\n"},
        {"require 'stringio'; $stderr = StringIO.new", "o\r\n"},
        {"require 'stringio'; $stdout = $stderr = StringIO.new", "none"},
        {"$stdout = File.open(File::NULL, 'w')", "e\r\n"},
    };
    for (const auto& c : cases) {
        Eval((std::string(c.code) + "; puts 'o'; $stderr.puts 'e'").c_str());
        EXPECT_EQ(Output("none"), c.output) << c.code;
        EXPECT_EQ(Eval("print 'o'; $stderr.print 'e'; $stdout.class.name"), "Tessary::Console") << c.code;
        EXPECT_EQ(Output(), "oe\r\n") << c.code;
    }
}

TEST_F(Connected, OutputBelongsToTheLatestEvaluation)
{
    Eval("puts 'one'");
    ExpectSeparateBlocks(lib.output(nullptr), lib.output(nullptr), "one\r\n");
    Eval("1");
    EXPECT_EQ(Output(nullptr), "");
    EXPECT_EQ(Output("x"), "x");
}

TEST_F(Connected, ArrayResultHasNoTextButKeepsItsOutput)
{
    EXPECT_EQ(Eval("print 'p'; []"), "<null>");
    EXPECT_EQ(Error(), "Invalid variant type conversion");
    EXPECT_EQ(Output(), "p\r\n");
    EXPECT_EQ(Error(), "");   // that call had a result
    EXPECT_EQ(Eval("2"), "2");
}

TEST_F(Connected, LargeOutputComesBackWhole)
{
    Eval("200_000.times { |i| puts i }");
    std::string text = Output();
    EXPECT_EQ(text.substr(0, 6), "0\r\n1\r\n");
    EXPECT_EQ(text.substr(text.size() - 8), "199999\r\n");
    size_t lines = 0;
    for (size_t i = 0; (i = text.find("\r\n", i)) != std::string::npos; i += 2)
        lines++;
    EXPECT_EQ(lines, 200000u);
}

TEST_F(Connected, OtherThreadsAreRefusedWithoutHarm)
{
    Eval("puts 'main'");
    std::string answer, reason, output;
    std::thread([&] {
        answer = Take(lib.eval("1+1"));
        reason = Take(lib.error());
        output = Take(lib.output(""));
        EXPECT_STREQ(lib.connect(nullptr), "Ruby interpreter was connected before!");
    }).join();
    EXPECT_EQ(answer, "<null>");
    EXPECT_NE(reason.find("thread"), std::string::npos) << reason;
    EXPECT_EQ(output, "main\r\n");
    EXPECT_EQ(Error(), "");     // the other thread's failure is its own
    EXPECT_EQ(Eval("1+1"), "2");
}

TEST_F(NotConnected, FirstConnectsAtOnceStartOneInterpreter)
{
    const char* answers[4] = {};
    std::vector<std::thread> threads;
    for (const char*& answer : answers)
        threads.emplace_back([&] { answer = lib.connect(nullptr); });
    for (std::thread& t : threads)
        t.join();
    int first = 0, before = 0;
    for (const char* answer : answers) {
        ASSERT_NE(answer, nullptr);
        first += std::string(answer) == "Ruby interpreter connected!";
        before += std::string(answer) == "Ruby interpreter was connected before!";
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(before, 3);
}

// A host may read the output from another thread while an evaluation is
// still writing it: each read is whole lines of what was written so far.
TEST_F(Connected, OutputCanBeReadWhileTheCodeWrites)
{
    std::atomic<bool> done{false};
    size_t reads = 0, longest = 0;
    std::thread reader([&] {
        const std::string line = std::string(40, 'x') + "\r\n";
        do {    // at least once, however soon the writer ends
            std::string text = Output("none");
            reads++;
            if (text == "none")
                continue;
            longest = std::max(longest, text.size());
            ASSERT_EQ(text.size() % line.size(), 0u);
            for (size_t i = 0; i < text.size(); i += line.size())
                ASSERT_EQ(text.compare(i, line.size(), line), 0) << "at " << i;
        } while (!done);
    });
    for (int i = 0; i < 5; i++)
        Eval("50000.times { puts 'x' * 40 }");
    done = true;
    reader.join();
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(Output().size(), 50000u * 42);
}

TEST_F(NotConnected, ReloadingTheLibraryKeepsTheInterpreter)
{
    ASSERT_TRUE(lib.connect(nullptr));
    EXPECT_EQ(Eval("$kept = 7"), "7");
    UnloadTessary(lib);
    lib.Load();
    EXPECT_STREQ(lib.connect(nullptr), "Ruby interpreter was connected before!");
    EXPECT_EQ(Eval("$kept"), "7");
}

#ifndef _WIN32
static volatile sig_atomic_t HostGotSignal = 0;
static void HostHandler(int) { HostGotSignal = 1; }

// The host's signal dispositions are its own again after connecting, except
// those the interpreter needs.
TEST(Signals, HostDispositionsSurviveConnecting)
{
    struct sigaction handler = {};
    handler.sa_handler = HostHandler;
    sigaction(SIGINT, &handler, nullptr);
    signal(SIGUSR1, SIG_IGN);
    struct sigaction before[NSIG];
    for (int sig = 1; sig < NSIG; sig++)
        sigaction(sig, nullptr, &before[sig]);

    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    Take(lib.eval("system('true'); 1"));

    for (int sig = 1; sig < NSIG; sig++) {
        if (sig == SIGCHLD || sig == SIGVTALRM || sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGPIPE)
            continue;
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) != 0)
            continue;   // reserved by the C library
        EXPECT_EQ(now.sa_handler, before[sig].sa_handler) << strsignal(sig);
        EXPECT_EQ(now.sa_flags & SA_RESTART, before[sig].sa_flags & SA_RESTART) << strsignal(sig);
    }
    // The interpreter keeps the one that turns a broken pipe into EPIPE.
    struct sigaction pipe;
    sigaction(SIGPIPE, nullptr, &pipe);
    EXPECT_NE(pipe.sa_handler, SIG_DFL);

    // A signal to the idle host reaches the host, not a later evaluation.
    raise(SIGINT);
    EXPECT_EQ(HostGotSignal, 1);
    EXPECT_EQ(Take(lib.eval("1+1")), "2");
}

// The interpreter switches transparent huge pages off for the whole process
// when it starts; the host's own choice comes back.
TEST(Signals, HostHugePageSettingSurvivesConnecting)
{
    for (int hostSetting : {0, 1}) {
        EXPECT_EXIT(
            {
                prctl(PR_SET_THP_DISABLE, hostSetting, 0, 0, 0);
                Library lib;
                lib.Load();
                lib.connect(nullptr);
                exit(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == hostSetting ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << "host setting " << hostSetting;
    }
}

TEST(Signals, TerminationStillEndsAnIdleHost)
{
    EXPECT_EXIT(
        {
            Library lib;
            lib.Load();
            lib.connect(nullptr);
            raise(SIGTERM);
            sleep(5);
            exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
}

#endif

TEST_F(Connected, PipeToAClosedReaderRaisesInsteadOfKilling)
{
    EXPECT_EQ(Eval("r, w = IO.pipe; r.close; begin; w.write 'x'; rescue Errno::EPIPE; 'epipe'; end"), "epipe");
}

#ifndef _WIN32
// Standard input is the process's own, read through the console's rules.
class ScriptedInput : public Connected {
protected:
    void Feed(const std::string& bytes)
    {
        char path[] = "/tmp/tessary-stdin-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        lseek(fd, 0, SEEK_SET);
        dup2(fd, STDIN_FILENO);
        close(fd);
        unlink(path);
    }
};

TEST_F(ScriptedInput, GetsFollowsTheLineRules)
{
    Feed(std::string("abc\r\n\n\x04xx\nzz\na\0b\nlast", 21));
    struct {
        const char* code;
        const char* answer;
    } steps[] = {
        {"gets", "abc\n"},
        {"$_", "abc\n"},
        {"gets.inspect", "nil"},            // empty line
        {"gets.inspect", "nil"},            // Ctrl-D line, consumed whole
        {"$stdin.gets(chomp: true)", "zz"},
        {"gets.bytes.size", "2"},           // "a" and the line feed
        {"gets", "last\n"},
        {"gets.inspect", "nil"},            // end of input
        {"$_.inspect", "nil"},
        {"begin; readline; rescue EOFError => e; e.message; end", "end of file reached"},
        {"$stdin.getc", "26"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(Eval(step.code), step.answer) << step.code;
}

TEST_F(ScriptedInput, GetcGivesByteCodes)
{
    Feed(std::string("\0A\xe4", 3));
    EXPECT_EQ(Eval("$stdin.getc.inspect"), "nil");
    EXPECT_EQ(Eval("$stdin.getc"), "65");
    EXPECT_EQ(Eval("$stdin.getc"), "228");
    EXPECT_EQ(Eval("$stdin.getc"), "26");
}

TEST_F(ScriptedInput, WholeInputReaders)
{
    Feed("one\r\ntwo\n\nthree");
    EXPECT_EQ(Eval("$stdin.readlines(chomp: true).join('|')"), "one|two||three");
    Feed("x\ny\n");
    EXPECT_EQ(Eval("$stdin.read.inspect"), "\"x\\ny\\n\"");
    Feed("abc");
    EXPECT_EQ(Eval("$stdin.read(2)"), "ab");
    EXPECT_EQ(Eval("[$stdin.read(5), $stdin.read(1).inspect].join"), "cnil");
}

TEST_F(ScriptedInput, ByteAndCharacterReaders)
{
    Feed("ab\xc3\xa9z\n");
    struct {
        const char* code;
        const char* answer;
    } steps[] = {
        {"$stdin.eof?", "False"},
        {"$stdin.getbyte", "97"},
        {"$stdin.readchar", "b"},
        {"$stdin.readchar", "\xc3\xa9"},               // one character of two bytes
        {"$stdin.ungetc('xy'); $stdin.readchar + $stdin.readchar", "xy"},
        {"$stdin.ungetc(0xe9); $stdin.readbyte", "195"},
        {"$stdin.each_char.to_a.join('|')", "\xa9|z|\n"},
        {"$stdin.eof", "True"},
        {"$stdin.getbyte.inspect", "nil"},
        {"begin; $stdin.readchar; rescue EOFError; 'end'; end", "end"},
        {"begin; $stdin.readbyte; rescue EOFError; 'end'; end", "end"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(Eval(step.code), step.answer) << step.code;
    Feed("\xff" "a\x01");
    EXPECT_EQ(Eval("$stdin.readchar.bytes.inspect"), "[255]");    // no character: the byte
    EXPECT_EQ(Eval("$stdin.each_byte.to_a.inspect"), "[97, 1]");
}

// While the code waits for input, its other threads run: here the one that
// writes that input. (Were the wait to hold them off, the host's line after
// ten seconds would be the answer.)
TEST_F(Connected, OtherThreadsRunWhileInputIsAwaited)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    std::atomic<bool> answered{false};
    std::thread host([&] {
        for (int i = 0; i < 1000 && !answered; i++)
            usleep(10000);
        if (!answered) {
            EXPECT_EQ(write(fds[1], "host\n", 5), 5);
        }
    });
    std::string code = "Thread.new { sleep 0.05; IO.for_fd(" + std::to_string(fds[1])
                       + ", \"w\", autoclose: false).syswrite(\"thread\\n\") }; $stdin.gets";
    EXPECT_EQ(Eval(code.c_str()), "thread\n") << Output();
    answered = true;
    host.join();
    close(fds[1]);
}

TEST_F(Connected, AFailedReadRaisesIOErrorInsideTheCode)
{
    close(STDIN_FILENO);
    EXPECT_EQ(Eval("begin; gets; rescue IOError => e; e.class.name + ': ' + e.message; end"),
              "IOError: Bad file descriptor");
    EXPECT_EQ(Eval("1+1"), "2");
}

// Ruby buffers STDOUT (and STDERR when told to) in the process; the
// interpreter is never finalised, so each call writes its bytes out.
TEST_F(Connected, ProcessStreamsAreFlushedByEachCall)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    int out = dup(STDOUT_FILENO), err = dup(STDERR_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    std::string written[2];
    const char* codes[] = {
        "STDOUT.print 'out'; STDERR.sync = false; STDERR.print 'err'; 1",
        "STDOUT.print 'more'; raise 'failed'",
    };
    for (int i = 0; i < 2; i++) {
        Take(lib.eval(codes[i]));
        char buf[64];
        ssize_t n = read(fds[0], buf, sizeof buf);
        written[i].assign(buf, n > 0 ? n : 0);
    }
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out);
    close(err);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(written[0], "outerr");
    EXPECT_EQ(written[1], "more");
}

// After the code made SIGINT Ruby's own, a SIGINT while the host is idle
// comes as an Interrupt in the next call, and that call says so.
TEST_F(Connected, ASignalWhileIdleIsReportedByTheNextCall)
{
    EXPECT_EQ(Eval("trap('INT', 'DEFAULT'); 1"), "1");
    raise(SIGINT);
    EXPECT_EQ(Eval("2"), "Interrupt");
    EXPECT_EQ(Eval("2"), "2");
}

// Code that reaches the exports itself, through Ruby's foreign-function
// library, on the thread that is running it.
class Reentrant : public Connected {
protected:
    void SetUp() override
    {
        Connected::SetUp();
        std::string code = R"(
            require 'fiddle'
            lib = Fiddle.dlopen(')" TESSARY_LIBRARY R"(')
            text = Fiddle::TYPE_VOIDP
            $exports = {
              eval: Fiddle::Function.new(lib['EvalRuby'], [text], text),
              output: Fiddle::Function.new(lib['GetRubyOutput'], [text], text),
              error: Fiddle::Function.new(lib['GetRubyError'], [], text),
            }
            $free = Fiddle::Function.new(lib['FreeRubyText'], [text], Fiddle::TYPE_VOID)
            def host(name, *args)
              block = $exports[name].call(*args)
              return nil if block.null?
              text = block.to_s
              $free.call(block)
              text
            end
            'ready')";
        ASSERT_EQ(Eval(code.c_str()), "ready");
    }
};

TEST_F(Reentrant, NestedEvalIsRefusedAndTheOuterCaptureStays)
{
    EXPECT_EQ(Eval("puts 'before'; print 'open'; r = host(:eval, 'puts 1; 2'); why = host(:error); "
                   "puts ' after'; [r.inspect, why].join('|')"),
              "nil|EvalRuby was called from code that EvalRuby is running; evaluations cannot be nested");
    EXPECT_EQ(Output(), "before\r\nopen after\r\n");
    EXPECT_EQ(Eval("print 'next'; 2"), "2");
    EXPECT_EQ(Output(), "next\r\n");
}

// While the code runs, the output read has only the lines a line end
// closed; the open last line comes with the rest when the call is over.
TEST_F(Reentrant, OutputReadDuringTheCallHasOnlyClosedLines)
{
    EXPECT_EQ(Eval("print 'part'; host(:output, 'none')"), "none");
    EXPECT_EQ(Output(), "part\r\n");
    EXPECT_EQ(Eval("print \"one\\ntw\"; a = host(:output, ''); print \"o\\rth\"; b = host(:output, ''); a + '|' + b"),
              "one\r\n|one\r\ntwo\r\n");
    EXPECT_EQ(Output(), "one\r\ntwo\r\nth\r\n");
}

static long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return atol(line.c_str() + strlen(field));
    }
    return -1;
}

// A large output's memory is the system's again once the next call begins,
// and handing it out costs at most twice more.
TEST_F(Connected, ALargeOutputGivesItsMemoryBack)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer holds freed memory back";
#endif
    Eval("GC.start; 1");
    long before = StatusKb("VmRSS:");
    Eval("line = 'x' * 98; 1_000_000.times { puts line }; nil");
    char* text = lib.output("");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(strlen(text), 100000000u);
    lib.freeText(text);
    long peak = StatusKb("VmHWM:");
    Eval("1");
    long after = StatusKb("VmRSS:");
    EXPECT_LE(peak - before, 3 * 100000);
    EXPECT_LE(after - before, 10000);
}

// A comma locale, set before the library loads, gives comma decimals and
// that locale's date forms; the boolean words stay English.
TEST(Locale, CommaSeparatorAndLocalDates)
{
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    EXPECT_EQ(Take(lib.eval("2.5")), "2,5");
    EXPECT_EQ(Take(lib.eval("-1.5e-7")), "-1,5E-7");
    EXPECT_EQ(Take(lib.eval("true")), "True");
    EXPECT_EQ(Take(lib.eval("Time.utc(2000, 1, 2, 3, 4, 5)")), "02.01.2000 03:04:05");
    EXPECT_EQ(Take(lib.eval("'1.5'.to_f * 2")), "3");   // Ruby itself stays in the C locale
}
#endif


// ---- start-up: RubyGems on first need, YJIT on request -----------------------

TEST_F(Connected, RubyGemsWaitsUntilFirstNeeded)
{
    const char* loaded = "$LOADED_FEATURES.any? { _1.end_with?('/rubygems.rb') }";
    EXPECT_EQ(Eval(loaded), "False");
    EXPECT_EQ(Eval("Object.autoload?(:Gem)"), "rubygems");
    EXPECT_EQ(Eval("Gem::Version.new('1.10') > Gem::Version.new('1.9')"), "True");
    EXPECT_EQ(Eval(loaded), "True");
    // did_you_mean does not come with it: messages stay the exception's own.
    EXPECT_EQ(Eval("defined?(DidYouMean).inspect"), "nil");
    EXPECT_EQ(Eval("nosuch"), "undefined local variable or method `nosuch' for main:Object");
}

// Code on the load path runs when RubyGems is first needed, not at ConnectRuby.
TEST(StartupCode, RunsOnlyWhenGemIsFirstNamed)
{
    std::string file = PlantStartupCode("$planted = true; module Gem; end");
    Library lib;
    lib.Load();
    EXPECT_STREQ(lib.connect(nullptr), "Ruby interpreter connected!");
    EXPECT_EQ(Take(lib.eval("$planted.inspect")), "nil");
    EXPECT_EQ(Take(lib.eval("Gem; $planted")), "True");
    RemovePlanted(file);
}

struct JitCase {
    const char* name;
    const char* tessaryYjit;    // null: unset
    const char* other;          // another variable set to ask for YJIT
    bool on;
};

// Printed by name: the struct's padding bytes are no text (and memcheck says so).
void PrintTo(const JitCase& c, std::ostream* os) { *os << c.name; }

class Jit : public testing::TestWithParam<JitCase> {};

TEST_P(Jit, OnOnlyWhenTheHostAsks)
{
    UnsetEnvironment("TESSARY_YJIT");
    if (GetParam().tessaryYjit)
        SetEnvironment("TESSARY_YJIT", GetParam().tessaryYjit);
    if (GetParam().other)
        SetEnvironment(GetParam().other, "--yjit");
    Library lib;
    lib.Load();
    ASSERT_STREQ(lib.connect(nullptr), "Ruby interpreter connected!") << Take(lib.error());
#if defined(__x86_64__) && !defined(_WIN32)
    bool on = GetParam().on;
#else
    bool on = false;    // Ruby 3.1 has YJIT on x86-64 Linux and macOS only: asking is not an error
#endif
    EXPECT_EQ(Take(lib.eval("defined?(RubyVM::YJIT) && RubyVM::YJIT.enabled? ? 'on' : 'off'")), on ? "on" : "off");
    EXPECT_EQ(Take(lib.eval("def fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2); fib(20)")), "6765");
    EXPECT_EQ(Take(lib.eval("fib(21)")), "10946");
}

INSTANTIATE_TEST_SUITE_P(Environment, Jit, testing::Values(
    JitCase{"Unset", nullptr, nullptr, false},
    JitCase{"One", "1", nullptr, true},
    JitCase{"Zero", "0", nullptr, false},
    JitCase{"Empty", "", nullptr, false},
    JitCase{"RubysOwnVariable", nullptr, "RUBY_YJIT_ENABLE", false},
    JitCase{"RubyOptions", nullptr, "RUBYOPT", false}
), [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
namespace {

// A gem installed by hand into a fresh GEM_HOME: tessary_probe 1.2.3.
struct GemHome {
    std::string root;
    std::vector<std::string> dirs, files;

    GemHome()
    {
        char name[] = "/tmp/tessary-gems-XXXXXX";
        root = mkdtemp(name);
        std::string gem = root + "/gems/tessary_probe-1.2.3";
        for (std::string dir : {root + "/specifications", root + "/gems", gem, gem + "/lib"}) {
            mkdir(dir.c_str(), 0700);
            dirs.insert(dirs.begin(), dir);
        }
        Write(root + "/specifications/tessary_probe-1.2.3.gemspec",
              "Gem::Specification.new do |s|\n"
              "  s.name = 'tessary_probe'\n"
              "  s.version = '1.2.3'\n"
              "  s.summary = 'A gem made by a test'\n"
              "  s.authors = ['Tessary tests']\n"
              "  s.files = ['lib/tessary_probe.rb']\n"
              "end\n");
        Write(gem + "/lib/tessary_probe.rb", "module TessaryProbe; ANSWER = 42; end\n");
    }
    ~GemHome()
    {
        for (const std::string& f : files)
            unlink(f.c_str());
        for (const std::string& d : dirs)
            rmdir(d.c_str());
        rmdir(root.c_str());
    }
    void Write(const std::string& file, const char* text)
    {
        std::ofstream(file) << text;
        files.push_back(file);
    }
};

// What `ruby` itself answers: the text of the code's value, or its error's
// message (did_you_mean and error_highlight off, as in the library).
std::string RubyAnswer(const std::string& code)
{
    char name[] = "/tmp/tessary-code-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return "<no file>";
    std::ofstream(name) << code;
    close(fd);
    std::string command = std::string("ruby --disable=did_you_mean --disable=error_highlight -e '"
        "begin; print eval(File.read(ARGV[0]), TOPLEVEL_BINDING, %(eval), 1).to_s; "
        "rescue Exception => e; print e.message; end' ") + name;
    std::string answer;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
            answer.append(buf, n);
        pclose(pipe);
    }
    unlink(name);
    return answer;
}

struct GemCase {
    const char* name;
    const char* code;
};

class Gems : public testing::TestWithParam<GemCase> {};

} // namespace

// Each case in a fresh process, the library's answer against plain `ruby`'s,
// which loads RubyGems at its start.
TEST_P(Gems, AnswerAsRubyDoes)
{
    GemHome home;
    SetEnvironment("GEM_HOME", home.root.c_str());
    std::string want = RubyAnswer(GetParam().code);   // before the interpreter owns SIGCHLD
    ASSERT_NE(want, "");
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    EXPECT_EQ(Take(lib.eval(GetParam().code)), want);
    EXPECT_EQ(Take(lib.eval("nosuch")), "undefined local variable or method `nosuch' for main:Object");
}

INSTANTIATE_TEST_SUITE_P(Cases, Gems, testing::Values(
    GemCase{"DefaultGem", "require 'json'; JSON.generate('a' => [1, 2])"},
    GemCase{"DefaultGemThenGem", "require 'json'; (Gem::Version.new('1.2') <=> Gem::Version.new('1.10')).to_s"},
    GemCase{"Specification", "Gem::Specification.find_by_name('json').name"},
    GemCase{"BundledGem", "require 'matrix'; Matrix[[1, 2], [3, 4]].determinant"},
    GemCase{"BundledGemByVersion", "gem 'rake', '>= 13'; require 'rake'; Rake::VERSION"},
    GemCase{"DebianPackageGem", "require 'webrick'; WEBrick::VERSION"},
    GemCase{"DebianPackageOnLoadPath", "require 'xmlrpc/client'; XMLRPC::Client.name"},
    GemCase{"GemHome", "require 'tessary_probe'; TessaryProbe::ANSWER"},
    GemCase{"GemHomeByVersion", "gem 'tessary_probe', '~> 1.2'; Gem.loaded_specs['tessary_probe'].version.to_s"},
    GemCase{"AutoloadFromAGem", "autoload :TessaryProbe, 'tessary_probe'; TessaryProbe::ANSWER"},
    GemCase{"FailingRequirement", "gem 'json', '~> 99.0'"},
    GemCase{"FailingRequirementGemHome", "gem 'tessary_probe', '>= 2'"},
    GemCase{"UnknownGem", "gem 'tessary_no_such_gem'"},
    GemCase{"UnknownFeature", "require 'tessary_no_such_feature'"},
    GemCase{"UnknownFeatureInAFile", "require 'tessary_probe'; require 'tessary_no_such_feature'"}
), [](const auto& info) { return std::string(info.param.name); });
#endif
