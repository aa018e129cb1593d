// Values of evaluated code as texts, the console IO, and what one evaluation
// leaves for the next.
#include <string>

#include "ExportTest.h"

// Evaluates one piece of code per case, compares the text it answers, then evaluates 1+1 on the
// same interpreter to show that it survived. The cases come from the suites below and from those
// in error_tests.cpp. The last test chains calls instead, since locals, methods and constants must
// outlive the evaluation that made them.
TEST_P(Answers, EvalRubyAnswersThisText)
{
    EXPECT_EQ(Eval(GetParam().code), GetParam().answer);
    // The interpreter stays usable after whatever the code did.
    EXPECT_EQ(Eval("1+1"), "2");
}

// Floats keep 15 significant digits, so 0.1 + 0.2 reads 0.3 and 1.0/3 has fifteen 3s. -2**63 is
// the lowest integer a long long holds. The answer is a C string, so "a\0b" ends at its null byte
// and reads "a".
INSTANTIATE_TEST_SUITE_P(Values, Answers,
    testing::Values(EvalCase{"1+1", "2"}, EvalCase{"nil", ""}, EvalCase{"", ""}, EvalCase{nullptr, ""},
        EvalCase{"true", "True"}, EvalCase{"false", "False"}, EvalCase{"-42", "-42"},
        EvalCase{"2147483647", "2147483647"}, EvalCase{"2**40", "1099511627776"},
        EvalCase{"-2**63", "-9223372036854775808"}, EvalCase{"2.5", "2.5"}, EvalCase{"100.0", "100"},
        EvalCase{"0.1 + 0.2", "0.3"}, EvalCase{"1.0/3", "0.333333333333333"}, EvalCase{"10.0**15", "1E15"},
        EvalCase{"0.00001", "1E-5"}, EvalCase{"2.0**64", "1.84467440737096E19"}, EvalCase{"1.0/0", "INF"},
        EvalCase{"-1.0/0", "-INF"}, EvalCase{"0.0/0", "NAN"}, EvalCase{"-0.0", "0"}, EvalCase{"\"a\\0b\"", "a"}),
    [](const auto& info) { return std::to_string(info.index); });

// The console is an IO for code that checks, with a name; what needs a file
// descriptor says so.
INSTANTIATE_TEST_SUITE_P(Console, Answers,
    testing::Values(EvalCase{"$stdout.class.name", "Tessary::Console"},
        EvalCase{"[$stdout.is_a?(IO), $stdin.equal?($stderr)].inspect", "[true, true]"},
        EvalCase{"$stdout.inspect.start_with?('#<Tessary::Console:')", "True"},
        EvalCase{"$stdout.dup rescue $!.message", "the console is not a file descriptor: dup needs one"},
        EvalCase{"$stdout.clone rescue $!.message", "the console is not a file descriptor: clone needs one"},
        EvalCase{"IO.try_convert($stdout) rescue $!.message", "the console is not a file descriptor: to_io needs one"},
        EvalCase{"IO.select([$stdin], nil, nil, 0) rescue $!.message",
            "the console is not a file descriptor: to_io needs one"},
        EvalCase{"$stdout.stat rescue $!.message", "the console is not a file descriptor: stat needs one"},
        EvalCase{"$stdin.sysread(1) rescue $!.class.name", "IOError"},
        EvalCase{"$stdout.reopen(File::NULL) rescue $!.class.name", "IOError"},
        EvalCase{"Tessary::Console.new(1) rescue $!.class.name", "TypeError"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(Connected, DefinitionsAndLocalsPersist)
{
    EXPECT_EQ(Eval("x = 5"), "5");
    EXPECT_EQ(Eval("def twice(n) = n * 2"), "wrong argument type"); // a Symbol
    // x is 5 from the first call, so twice gives 10. The def before it answered with an error
    // text, yet the method exists: what failed was turning its Symbol into text.
    EXPECT_EQ(Eval("twice(x)"), "10");
    EXPECT_EQ(Eval("Answer = 42; nil"), "");
    EXPECT_EQ(Eval("Answer"), "42");
}
