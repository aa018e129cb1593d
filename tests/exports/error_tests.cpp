// Errors as answers, their classes, and backtraces that end where the
// code's own do.
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "ExportTest.h"

// Checks that a failed evaluation still answers with text: the exception's message, or its class
// name where the message is empty, so raise '' gives RuntimeError. The two suites supply cases to
// the Answers test defined in eval_tests.cpp. The tests after them cover what the answer alone
// cannot tell: the name given to the code, the exception kept as Tessary.last_error, and the class
// from errorClass. Those tests chain calls on one interpreter, and many checks read what the call
// before left, so their order matters.
INSTANTIATE_TEST_SUITE_P(Errors, Answers,
    testing::Values(EvalCase{"raise 'boom'", "boom"}, EvalCase{"raise \"two\\r\\nlines\"", "two\r\nlines"},
        EvalCase{"1/0", "divided by 0"},
        EvalCase{"nosuch", "undefined local variable or method `nosuch' for main:Object"},
        EvalCase{":sym", "wrong argument type"}, EvalCase{"{a: 1}", "wrong argument type"},
        EvalCase{"1..2", "wrong argument type"}, EvalCase{"String", "wrong argument type"},
        EvalCase{"BasicObject.new", "wrong argument type"},
        EvalCase{"2**64", "bignum too big to convert into `long long'"}, EvalCase{"exit", "exit"},
        EvalCase{"exit 3", "exit"}, EvalCase{"abort 'bye'", "bye"}, EvalCase{"throw :x", "uncaught throw :x"},
        EvalCase{"break", "eval:1: Can't escape from eval with break"}, EvalCase{"return 5", "unexpected return"},
        EvalCase{"def f(n) = f(n + 1); f(0)", "stack level too deep"}, EvalCase{"raise Interrupt", "Interrupt"},
        EvalCase{"raise ''", "RuntimeError"}, // an empty message: the class
        EvalCase{"raise IOError, ''", "IOError"}, EvalCase{"raise Interrupt, ''", "Interrupt"},
        EvalCase{"Class.new(StandardError) { def to_s = raise('inner') }.new.then { raise _1 }", "inner"},
        EvalCase{"$stdout.sync = true", "True"}, EvalCase{"$stdout.external_encoding", ""},
        EvalCase{"Time.utc(10000)", "<null>"},
        EvalCase{"Time.utc(99, 12, 31, 23, 59, 59)", "<null>"} // the date type begins with year 100
        ),
    [](const auto& info) { return std::to_string(info.index); });

// Backtraces end where `ruby`'s own would: no frame of the call that runs
// the code.
INSTANTIATE_TEST_SUITE_P(Backtraces, Answers,
    testing::Values(EvalCase{"caller.inspect", "[]"}, EvalCase{"caller_locations.inspect", "[]"},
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
        EvalCase{"begin; caller(-1); rescue ArgumentError => e; e.message; end", "negative level (-1)"}),
    [](const auto& info) { return std::to_string(info.index); });

// EvalRubyNamed: the host's name wherever Ruby names the code, and the code
// read as Ruby reads a file.
TEST_F(Connected, NamedCodeIsKnownByItsName)
{
    {
        // Each stream is a temporary, closed at the end of its statement, so both files are
        // complete before any code runs. They must really exist: the __dir__ and require_relative
        // cases resolve against them, while no_such_file.rb has no real directory and answers ".".
        std::ofstream("named_main.rb") << "# the file a host names\n";
        std::ofstream("named_helper.rb") << "NAMED_HELPER = 'found'\n";
    }
    // The rows share one interpreter and depend on their order. In ret.rb the return skips $r << 3
    // but runs the ensure clause, so the next row reads [1, 2]. In locals.rb it stops before the
    // 6, so the unnamed row after it reads 5, which also shows that named and unnamed code share
    // locals.
    struct {
        const char* code;
        // Null and "" both leave the code its default name, eval.
        const char* name;
        std::string answer;
    } cases[] = {
        {"def f = caller; f.inspect", "script.rb", "[\"script.rb:1:in `<main>'\"]"},
        {"def f = raise('x'); begin; f; rescue => e; e.backtrace.inspect; end", "dir/s.rb",
            "[\"dir/s.rb:1:in `f'\", \"dir/s.rb:1:in `<main>'\"]"},
        {"\n\n[__FILE__, __LINE__].inspect", "script.rb", "[\"script.rb\", 3]"},
        {"__FILE__", nullptr, "eval"},
        {"__FILE__", "", "eval"},
        {"x = )", "broken.rb", "broken.rb:1: syntax error, unexpected ')'\nx = )\n    ^\n"},
        {"raise 'named'", "r.rb", "named"},
        {"'\xc3\xa9'.encoding.name", "u.rb", "UTF-8"},
        {"# encoding: ascii-8bit\n'\xc3\xa9'.encoding.name", "b.rb", "ASCII-8BIT"},
        {"__dir__ == File.realpath(Dir.pwd)", "named_main.rb", "True"},
        {"require_relative 'named_helper'; NAMED_HELPER", "named_main.rb", "found"},
        {"__dir__", "no_such_file.rb", "."},
        // A file's top-level return ends it, its ensure clauses run; unnamed
        // code is an eval, where it is an error, as in Ruby's own eval.
        {"$r = []; begin; $r << 1; return; ensure; $r << 2; end; $r << 3", "ret.rb", ""},
        {"$r.inspect", "check.rb", "[1, 2]"},
        {"return", nullptr, "unexpected return"},
        {"kept_local = 5; return; kept_local = 6", "locals.rb", ""},
        {"kept_local", nullptr, "5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Take(lib.evalNamed(c.code, c.name)), c.answer) << c.code << " named " << (c.name ? c.name : "null");
    // A bare raise IOError has its class name as message, so the answer and the class are the same
    // text here; the second check shows that errorClass follows evalNamed too.
    EXPECT_EQ(Take(lib.evalNamed("raise IOError", "r.rb")), "IOError");
    EXPECT_EQ(Take(lib.errorClass()), "IOError");
    EXPECT_EQ(Eval("__FILE__"), "eval"); // the name was the call's alone
    // The checks above are EXPECT, which carry on after a mismatch, so this clean-up is still
    // reached. An ASSERT among them would return early and leave the files in the working
    // directory.
    std::remove("named_main.rb");
    std::remove("named_helper.rb");
}

// Tessary.last_error: the exception that ended the previous evaluation.
TEST_F(Connected, TheLastErrorIsThePreviousEvaluations)
{
    // No evaluation in this test has failed yet.
    EXPECT_EQ(Eval("Tessary.last_error.inspect"), "nil");
    EXPECT_EQ(Eval("def f = raise(ArgumentError, 'bad'); f"), "bad");
    // Reading the exception is itself an evaluation. It gives a value, so the next call finds nil
    // again.
    EXPECT_EQ(Eval("e = Tessary.last_error; [e.class, e.message, e.backtrace].inspect"),
        "[ArgumentError, \"bad\", [\"eval:1:in `f'\", \"eval:1:in `<main>'\"]]");
    EXPECT_EQ(Eval("Tessary.last_error.inspect"), "nil"); // the one before gave a value
    // equal? compares identity, so last_error has to be the very object that was raised, not one
    // rebuilt from its class and message.
    Eval("$e = RuntimeError.new('kept'); raise $e");
    EXPECT_EQ(Eval("Tessary.last_error.equal?($e)"), "True");
    // The answer to exit 3 is just "exit"; the exit status can be had from the SystemExit object.
    Eval("exit 3");
    EXPECT_EQ(Eval("Tessary.last_error.status"), "3");
}

TEST_F(Connected, SyntaxErrorIsAnAnswer)
{
    std::string answer = Eval("def (");
    // rfind with position 0 can match at the start alone, which makes this a prefix test. The
    // parser's wording after the prefix is left open.
    EXPECT_EQ(answer.rfind("eval:1: syntax error", 0), 0u) << answer;
    EXPECT_EQ(Eval("1+1"), "2");
}

// GetRubyErrorClass after each kind of evaluation: the answer alone cannot
// tell "eval:1: ..." the value from "eval:1: ..." the error.
struct ErrorClassCase {
    const char* code;
    const char* errorClass; // "" for a value
};

// Connected already brings the test base class, so the parameter comes from WithParamInterface;
// TestWithParam would add a second testing::Test base.
class ErrorClasses : public Connected, public testing::WithParamInterface<ErrorClassCase> {};

// The answer is dropped on purpose: the class must be right whatever the text says.
TEST_P(ErrorClasses, NameTheExceptionThatEndedTheEvaluation)
{
    Eval(GetParam().code);
    EXPECT_EQ(Take(lib.errorClass()), GetParam().errorClass) << GetParam().code;
    // Asking must not clear the class, so a second call has to give the same name.
    EXPECT_EQ(Take(lib.errorClass()), GetParam().errorClass) << "asking again";
}

// The first row returns text that looks like a syntax error, yet has no class because it is a
// value. A value that cannot become text counts as an error even though the code raised nothing:
// 2**70 does not fit a long long and gives RangeError. Custom's message method raises a
// RuntimeError of its own, but the class stays that of the exception which ended the code. Tests
// are named by index because code is not a valid test name.
INSTANTIATE_TEST_SUITE_P(Kinds, ErrorClasses,
    testing::Values(ErrorClassCase{"'eval:1: syntax error'", ""}, ErrorClassCase{"nil", ""},
        ErrorClassCase{"def (", "SyntaxError"}, ErrorClassCase{"undefined_name", "NameError"},
        ErrorClassCase{"nil.nope", "NoMethodError"}, ErrorClassCase{"raise 'boom'", "RuntimeError"},
        ErrorClassCase{"raise ''", "RuntimeError"}, ErrorClassCase{"exit 3", "SystemExit"},
        ErrorClassCase{"raise Interrupt", "Interrupt"},
        ErrorClassCase{"module Deep; class Failure < StandardError; end; end; raise Deep::Failure", "Deep::Failure"},
        ErrorClassCase{"class Custom < Exception; def message = raise('no'); end; raise Custom", "Custom"},
        ErrorClassCase{":symbol", "ArgumentError"},                                        // no text form
        ErrorClassCase{"2**70", "RangeError"}, ErrorClassCase{"[1, 'a', Time.at(0)]", ""}, // no text, no exception
        ErrorClassCase{"[1, :a]", "ArgumentError"}, // an element without text form
        ErrorClassCase{"[1, 2**70]", "RangeError"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(Connected, ErrorClassBelongsToTheLatestEvalOfThisThread)
{
    EXPECT_EQ(Take(lib.errorClass()), "");
    Eval("raise ArgumentError, 'x'");
    EXPECT_EQ(Take(lib.errorClass()), "ArgumentError");
    EXPECT_EQ(Take(lib.output("")), ""); // other calls leave it
    EXPECT_EQ(Take(lib.error()), "");
    EXPECT_EQ(Take(lib.errorClass()), "ArgumentError");
    std::string other, refused;
    // The thread is joined before its two strings are compared, so they need no lock.
    std::thread([&] {
        other = Take(lib.errorClass()); // never evaluated here
        Take(lib.eval("1"));            // refused: no exception
        refused = Take(lib.errorClass());
    }).join();
    EXPECT_EQ(other, "");
    EXPECT_EQ(refused, "");
    // Neither the other thread's question nor its refused evaluation may touch the class kept for
    // this thread.
    EXPECT_EQ(Take(lib.errorClass()), "ArgumentError");
    EXPECT_EQ(Take(lib.eval("[1]")), "<null>"); // no text, no exception
    EXPECT_EQ(Take(lib.errorClass()), "");
    // A value must replace the class of the failure before it with the empty text.
    Eval("raise TypeError");
    Eval("1");
    EXPECT_EQ(Take(lib.errorClass()), "");
}

TEST_F(NotConnected, ErrorClassIsEmptyBeforeConnecting)
{
    // The code never runs, so its raise leaves no class behind: the answer is a notice from the
    // library, not an exception's message.
    EXPECT_EQ(Eval("raise 'x'"), "Ruby interpreter not loaded!");
    EXPECT_EQ(Take(lib.errorClass()), "");
}
