// What GetRubyOutput gives back: the lines of the latest evaluation, whole,
// also while that evaluation still writes them.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "ExportTest.h"

struct OutputCase {
    const char* code;
    std::string output; // GetRubyOutput("DEF")
};

void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.code;
}

class Outputs : public Connected, public testing::WithParamInterface<OutputCase> {};

TEST_P(Outputs, GetRubyOutputFollowsTheLineRules)
{
    Take(lib.eval(GetParam().code));
    EXPECT_EQ(Output("DEF"), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Lines, Outputs,
    testing::Values(OutputCase{"print 'word'", "word\r\n"}, OutputCase{"puts 'a', 'b'", "a\r\nb\r\n"},
        OutputCase{"print \"a\\rb\"", "a\r\nb\r\n"}, OutputCase{"print \"a\\n\\nb\"", "a\r\n\r\nb\r\n"},
        OutputCase{"print \"a\\n\\rb\"", "a\r\n\r\nb\r\n"}, OutputCase{"print \"a\\r\\n\"", "a\r\n"},
        OutputCase{"print \"a\\0b\\nc\"", "ab\r\nc\r\n"},
        OutputCase{"$stderr.print \"\\0e\"; print 'hi'.encode('UTF-16LE')", "ehi\r\n"},
        OutputCase{"print \"\\n\"", "\r\n"}, OutputCase{"nil", "DEF"}, OutputCase{"print ''", "DEF"},
        OutputCase{"$stderr.print 'e'; print 'o'", "eo\r\n"}, OutputCase{"print 42", "42\r\n"},
        OutputCase{"p 1, :a", "1\r\n:a\r\n"}, OutputCase{"pp({a: 1})", "{:a=>1}\r\n"}, OutputCase{"warn 'w'", "w\r\n"},
        OutputCase{"print 'before'; raise 'after'", "before\r\n"}, OutputCase{"print 'arr'; [1]", "arr\r\n"}),
    [](const auto& info) { return std::to_string(info.index); });

// A reassigned $stdout or $stderr holds within its call; the next call
// writes to the console again.
TEST_F(Connected, EachEvaluationStartsWithTheConsole)
{
    struct {
        const char* code;
        const char* output; // of that call, which prints "o" and "e"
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
    EXPECT_EQ(Error(), ""); // that call had a result
    EXPECT_EQ(Eval("2"), "2");
}

// An array's elements are checked as they would be converted, so an element
// without a result form is an error, as it always was.
TEST_F(Connected, ArrayResultsAreCheckedElementByElement)
{
    struct {
        const char* code;
        const char* answer;
        const char* error;
    } cases[] = {
        {"Array.new(100_000, 'x')", "<null>", "Invalid variant type conversion"},
        {"[1, 'a', nil, 2.5, true, Time.at(0), 2**62]", "<null>", "Invalid variant type conversion"},
        {"[1, :a]", "wrong argument type", ""},
        {"[1, [2]]", "wrong argument type", ""},
        {"[1, 2**70]", "bignum too big to convert into `long long'", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Eval(c.code), c.answer) << c.code;
        EXPECT_EQ(Error(), c.error) << c.code;
    }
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

// A host may read the output from another thread while an evaluation is
// still writing it: each read is whole lines of what was written so far.
TEST_F(Connected, OutputCanBeReadWhileTheCodeWrites)
{
    std::atomic<bool> done{false};
    size_t reads = 0, longest = 0;
    std::thread reader([&] {
        const std::string line = std::string(40, 'x') + "\r\n";
        do { // at least once, however soon the writer ends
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

TEST_F(Connected, PipeToAClosedReaderRaisesInsteadOfKilling)
{
    EXPECT_EQ(Eval("r, w = IO.pipe; r.close; begin; w.write 'x'; rescue Errno::EPIPE; 'epipe'; end"), "epipe");
}
