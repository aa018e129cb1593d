// The evaluator component, its console and the value conversion, linked in
// directly. Each test runs in a fresh process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/RubyEval.h"
#include "rtl/Exception.h"

// Copied into a vector so that one comparison checks the count, order and text of the lines, and a
// mismatch prints both sides.
static std::vector<std::string> Lines(const TStringList& list)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < list.Count(); i++)
        lines.push_back(list[i]);
    return lines;
}

// Tests that expect a failure call eval directly and look at value; code that has to succeed goes
// through Run.
class Evaluator : public testing::Test {
protected:
    TRubyEval eval{nullptr};
    Variant value;

    // Takes a fresh Variant for each call, so no earlier result can pass for this one. A failure
    // is recorded with the code and its message, but the test goes on with whatever Eval left in
    // v.
    Variant Run(const std::string& code)
    {
        Variant v;
        eval.Eval(code, v);
        EXPECT_TRUE(eval.Success()) << code << ": " << eval.ErrorMessage();
        return v;
    }
};

TEST_F(Evaluator, FailureThenSuccess)
{
    // Filled beforehand: Empty afterwards then shows that the failed Eval cleared it, not that it
    // was never set.
    value = Variant::FromInteger(7);
    eval.Eval("raise 'boom'", value);
    EXPECT_FALSE(eval.Success());
    EXPECT_EQ(eval.ErrorMessage(), "boom");
    EXPECT_EQ(value.kind, Variant::Empty);

    eval.Eval("1+1", value);
    EXPECT_TRUE(eval.Success());
    EXPECT_EQ(eval.ErrorMessage(), "");
    EXPECT_EQ(value.kind, Variant::Integer);
    EXPECT_EQ(value.integer, 2);
}

TEST_F(Evaluator, ExceptionsRaiseAndKeepTheResult)
{
    eval.SetExceptions(true);
    value = Variant::FromInteger(7);
    try {
        eval.Eval("raise 'boom'", value);
        // FAIL returns from the test, so the checks below the catch run only when Eval threw.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
    EXPECT_FALSE(eval.Success());
    // Unlike a failure without exceptions, which empties the result, a throwing Eval leaves the
    // caller's 7 in place.
    EXPECT_EQ(value.integer, 7);
}

TEST_F(Evaluator, SecondEvaluatorSharesInterpreterAndOutput)
{
    TRubyEval second(nullptr);
    // The closing nil is needed: a def's own value is a Symbol, which has no result form, and Run
    // would report a failure.
    Run("def shared = 41; nil");
    eval.Eval("raise 'first'", value);
    EXPECT_EQ(second.Success(), true);
    EXPECT_EQ(second.ErrorMessage(), "");

    second.Eval("print shared + 1", value);
    EXPECT_TRUE(second.Success());
    EXPECT_EQ(eval.ErrorMessage(), "first");
    // The method defined through eval gives 41 + 1 here. Only the last two bytes are compared,
    // whatever the shared output holds before them.
    EXPECT_EQ(TRubyEval::Output().substr(TRubyEval::Output().size() - 2), "42");

    second.SetExceptions(true);
    EXPECT_FALSE(eval.Exceptions());
}

TEST_F(Evaluator, ExecuteRunsACopyOfExpression)
{
    eval.Execute(value);        // empty text: nil
    EXPECT_TRUE(eval.Success());
    EXPECT_EQ(value.kind, Variant::Empty);

    TStringList lines;
    lines.Add("a = 20");
    lines.Add("a + 1");
    eval.SetExpression(lines);
    // Added after SetExpression: had the evaluator kept a reference to the list, Execute would
    // raise instead of giving 20 + 1 = 21.
    lines.Add("raise 'changed later'");
    eval.Execute(value);
    EXPECT_TRUE(eval.Success());
    EXPECT_EQ(value.integer, 21);
}

TEST_F(Evaluator, CodeEndsAtItsFirstNul)
{
    // The explicit length carries the text past its NUL: 3 bytes of "6*7", the NUL and 21 bytes of
    // raise make 25. Without it the string would already end at the NUL, and the test would show
    // nothing.
    value = Run(std::string("6*7\0raise 'not evaluated'", 25));
    EXPECT_EQ(value.integer, 42);
}

TEST_F(Evaluator, TopLevelLocalsStayDefined)
{
    Run("x = 5");
    EXPECT_EQ(Run("x").integer, 5);
    EXPECT_EQ(Run("x += 1; x").integer, 6);
}

TEST_F(Evaluator, ConvertsEachKind)
{
    // Dates are days since 1899-12-30, which is Julian day 2415019 and so 0; 1970-01-01 is 25569.
    // A time counts by its own zone's clock: 09:00 at +09:00 adds 9/24 = 0.375. The integers
    // include -2**63, the lowest that 64 bits hold. std::to_string gives the numbers their six
    // decimals.
    struct Case {
        const char* code;
        Variant::Kind kind;
        std::string text;       // ResultToText-independent view of the value
    } cases[] = {
        {"nil", Variant::Empty, ""},
        {"2**62", Variant::Integer, "4611686018427387904"},
        {"-2**63", Variant::Integer, "-9223372036854775808"},
        {"2.5", Variant::Double, "2.500000"},
        {"\"a\\0b\"", Variant::String, std::string("a\0b", 3)},
        {"true", Variant::Boolean, "1"},
        {"false", Variant::Boolean, "0"},
        {"Time.at(0).utc", Variant::DateTime, "25569.000000"},
        {"Time.at(0).getlocal('+09:00')", Variant::DateTime, "25569.375000"},
        {"Time.at(-86400).utc", Variant::DateTime, "25568.000000"},
        {"require 'date'; Date.jd(2415019)", Variant::DateTime, "0.000000"},
        {"require 'date'; Date.jd(2451545)", Variant::DateTime, "36526.000000"},
    };
    for (const Case& c : cases) {
        Variant v = Run(c.code);
        EXPECT_EQ(v.kind, c.kind) << c.code;
        std::string text;
        // Chosen by the kind that came back, not the expected one, so only the member belonging to
        // that kind is read. Empty falls to default and compares as "".
        switch (v.kind) {
        case Variant::Integer: text = std::to_string(v.integer); break;
        case Variant::Double:
        case Variant::DateTime: text = std::to_string(v.number); break;
        case Variant::Boolean: text = v.boolean ? "1" : "0"; break;
        case Variant::String: text = v.text; break;
        default: break;
        }
        EXPECT_EQ(text, c.text) << c.code;
    }
}

TEST_F(Evaluator, ConvertsFlatArrays)
{
    Variant v = Run("[1, 'a', nil, 2.5, true]");
    ASSERT_EQ(v.kind, Variant::Array);
    // Asserted, not expected: the indexing below would read past the end of a shorter array.
    ASSERT_EQ(v.items.size(), 5u);
    EXPECT_EQ(v.items[0].kind, Variant::Integer);
    EXPECT_EQ(v.items[1].text, "a");
    EXPECT_EQ(v.items[2].kind, Variant::Empty);
    EXPECT_EQ(v.items[3].number, 2.5);
    EXPECT_TRUE(v.items[4].boolean);

    v = Run("[]");
    EXPECT_EQ(v.kind, Variant::Array);
    EXPECT_TRUE(v.items.empty());
}

TEST_F(Evaluator, RefusesValuesWithoutAResultForm)
{
    // One element without a form refuses the whole array, as does a nested array. DateTime and the
    // class made from Time are refused although the Date and Time they derive from convert.
    const char* codes[] = {
        ":sym", "{a: 1}", "(1..2)", "String", "Object.new", "BasicObject.new", "[1, [2]]",
        "[1, :a]", "Struct.new(:a).new(1)", "require 'date'; DateTime.now", "Class.new(Time).now",
    };
    for (const char* code : codes) {
        // Set anew each round, so that Empty comes from this evaluation and not from the one
        // before.
        value = Variant::FromInteger(1);
        eval.Eval(code, value);
        EXPECT_FALSE(eval.Success()) << code;
        EXPECT_EQ(eval.ErrorMessage(), "wrong argument type") << code;
        EXPECT_EQ(value.kind, Variant::Empty) << code;
    }
    // An Integer is the right type but 2**64 is out of range, so Ruby's own range message comes
    // through instead.
    eval.Eval("2**64", value);
    EXPECT_EQ(eval.ErrorMessage(), "bignum too big to convert into `long long'");
}

// Under GC.stress every allocation collects: a VALUE the collector does not
// know about is freed at once.
TEST_F(Evaluator, ConversionsSurviveGCStress)
{
    Run("GC.stress = true");
    for (int i = 0; i < 3; i++) {
        // Strings built at run time and a Time are fresh objects, and each must outlive the
        // allocations made while its neighbours are created and converted.
        Variant v = Run("['x' * 100, 'y' + 'z', 2.5, 2**61, Time.at(0).utc]");
        ASSERT_EQ(v.items.size(), 5u);
        EXPECT_EQ(v.items[0].text, std::string(100, 'x'));
        EXPECT_EQ(v.items[1].text, "yz");
        EXPECT_EQ(v.items[4].number, 25569.0);
        eval.Eval("raise ArgumentError, 'a' * 50", value);
        EXPECT_EQ(eval.ErrorMessage(), std::string(50, 'a'));
        Run("print 'p' * 10, 42; $stderr.puts :e");
    }
    Run("GC.stress = false");
}

// The capture is given the address of lines, so TearDown ends it before the fixture and its list
// are destroyed. Tests that call EndCapture themselves have it called a second time here.
class Console : public Evaluator {
protected:
    TStringList lines;
    void SetUp() override { BeginCapture(&lines); }
    void TearDown() override { EndCapture(); }
};

// With a list attached the list is the record; the raw buffer stays empty.
TEST_F(Console, WriteAppendsTextAndKeepsTheListInStep)
{
    EXPECT_EQ(Run("$stdout.write(42)").integer, 2);
    EXPECT_EQ(Lines(lines), (std::vector<std::string>{"42"}));
    EXPECT_EQ(Run("$stdout.write('')").integer, 0);
    // 1 + 1 + 3 bytes make 5. The line "42" was still open, so "ab" joins it, and the CR LF counts
    // as one line end before "c".
    EXPECT_EQ(Run("$stdout.write('a', :b, \"\\r\\nc\")").integer, 5);
    EXPECT_EQ(Lines(lines), (std::vector<std::string>{"42ab", "c"}));
    EXPECT_EQ(TRubyEval::Output(), "");
}

TEST_F(Console, NulReachesTheBufferButEndsTheLines)
{
    Run("print \"a\\nb\\0c\\nd\"");
    EXPECT_EQ(Lines(lines), (std::vector<std::string>{"a", "b"}));
    EndCapture();
    // The same code with no list attached: all 7 bytes arrive, the NUL and what follows it
    // included.
    Run("print \"a\\nb\\0c\\nd\"");
    EXPECT_EQ(TRubyEval::Output(), std::string("a\nb\0c\nd", 7));
}

TEST_F(Console, AttachedListIsReplacedAtTheFirstWrite)
{
    // SetUp has already attached the list; it is detached to be given old text, then attached
    // again.
    EndCapture();
    lines.SetText("old\n");
    BeginCapture(&lines);
    EXPECT_EQ(Lines(lines), (std::vector<std::string>{"old"}));
    // An empty print does not count as the first write, so the old text stays until 'new' comes.
    Run("print ''");
    EXPECT_EQ(Lines(lines), (std::vector<std::string>{"old"}));
    Run("print 'new'");
    EXPECT_EQ(Lines(lines), (std::vector<std::string>{"new"}));
}

TEST_F(Console, CaptureOperations)
{
    Run("print 'a'");
    ClearOutput();
    EXPECT_EQ(TRubyEval::Output(), "");
    EXPECT_EQ(lines.Count(), 0u);

    Run("print 'b'");
    EndCapture();
    Run("print 'c'");       // collects with no list attached
    EXPECT_EQ(TRubyEval::Output(), "c");
    EXPECT_EQ(Lines(lines), (std::vector<std::string>{"b"}));

    // Starting a capture without a list empties the buffer: "c" is gone, and "d" then stands
    // alone.
    BeginCapture(nullptr);
    EXPECT_EQ(TRubyEval::Output(), "");
    Run("print 'd'");
    EXPECT_EQ(TRubyEval::Output(), "d");
}

// What Ruby 3's own code calls on $stdout and $stderr answers sensibly.
TEST_F(Console, IoIdiomsWork)
{
    struct Case {
        const char* code;
        const char* output;
    } cases[] = {
        {"$stdout.sync = true; print $stdout.sync", "true"},
        {"pp({a: 1})", "{:a=>1}\n"},
        {"require 'pp'; pp [1] * 3", "[1, 1, 1]\n"},
        {"$stdout.flush; $stdout.fsync; print $stdout.fileno.inspect", "nil"},
        {"print $stdout.tty?, $stdout.isatty, $stdout.closed?", "falsefalsefalse"},
        {"print $stdout.external_encoding.inspect", "nil"},
        {"$stdout.binmode.set_encoding('UTF-8'); print 1", "1"},
        {"$stdout << 'a' << 2; printf('%03d', 7); putc ?z", "a2007z"},
        {"warn 'w'; $stderr.puts 'e'", "w\ne\n"},
        {"require 'logger'; Logger.new($stdout, formatter: ->(*, m) { m }).info('log')", "log"},
        {"print 'x', 'y'", "xy"},
        {"system('true'); print $?.success?", "true"},
        {"require 'io/console'; pp 1", "1\n"},
    };
    EndCapture();   // the raw buffer shows every byte
    for (const Case& c : cases) {
        ClearOutput();
        // The added nil replaces the code's own value, which may have no result form: pp({a: 1})
        // returns its hash, and Run would report a failure.
        Run(std::string(c.code) + "; nil");
        EXPECT_EQ(TRubyEval::Output(), c.output) << c.code;
    }
}

TEST_F(Console, SyntaxErrorsAreMessagesNotRecursion)
{
    eval.Eval("def (", value);
    EXPECT_FALSE(eval.Success());
    // rfind from position 0 is a test for the prefix only; the parser's wording after it is left
    // open.
    EXPECT_EQ(eval.ErrorMessage().rfind("eval:1: syntax error", 0), 0u) << eval.ErrorMessage();
}
