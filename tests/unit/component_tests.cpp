// The evaluator component, its console and the value conversion, linked in
// directly. Each test runs in a fresh process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/Evaluator.h"
#include "eval/InterpreterStartup.h"
#include "eval/OutputCapture.h"
#include "interp/RubyApi.h"
#include "state/ResultBlock.h"
#include "support/LibraryError.h"

// The captured lines, as the host would receive them.
static std::vector<std::string> Lines()
{
    char* block = CapturedOutputBlock(AllocResultBlock);
    std::string text(block ? block : "");
    FreeResultString(block);
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class Evaluator : public testing::Test {
protected:
    void SetUp() override { StartInterpreter(); }

    Variant Run(const std::string& code)
    {
        Evaluation e = EvaluateCode(code);
        EXPECT_TRUE(e.succeeded) << code << ": " << e.error;
        return e.value;
    }
};

TEST_F(Evaluator, FailureThenSuccess)
{
    Evaluation e = EvaluateCode("raise 'boom'");
    EXPECT_FALSE(e.succeeded);
    EXPECT_EQ(e.error, "boom");
    EXPECT_EQ(e.value.kind, Variant::Empty);

    e = EvaluateCode("1+1");
    EXPECT_TRUE(e.succeeded);
    EXPECT_EQ(e.error, "");
    EXPECT_EQ(e.value.kind, Variant::Integer);
    EXPECT_EQ(e.value.integer, 2);
}

TEST_F(Evaluator, CodeEndsAtItsFirstNul)
{
    EXPECT_EQ(Run(std::string("6*7\0raise 'not evaluated'", 25)).integer, 42);
}

TEST_F(Evaluator, TopLevelLocalsStayDefined)
{
    Run("x = 5");
    EXPECT_EQ(Run("x").integer, 5);
    EXPECT_EQ(Run("x += 1; x").integer, 6);
}

TEST_F(Evaluator, ConvertsEachKind)
{
    struct Case {
        const char* code;
        Variant::Kind kind;
        std::string text; // VariantToText-independent view of the value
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
    ASSERT_EQ(v.items.size(), 5u);
    EXPECT_EQ(v.items[0].kind, Variant::Integer);
    EXPECT_EQ(v.items[1].text, "a");
    EXPECT_EQ(v.items[2].kind, Variant::Empty);
    EXPECT_EQ(v.items[3].number, 2.5);
    EXPECT_TRUE(v.items[4].boolean);

    v = Run("[]");
    EXPECT_EQ(v.kind, Variant::Array);
    EXPECT_TRUE(v.items.empty());

    // Checked only, as for the host, which gets no text for an array.
    Evaluation e = EvaluateCode("Array.new(1000, 'x') + [Time.at(0), 2.5]", false, ArrayItems::Checked);
    EXPECT_TRUE(e.succeeded);
    EXPECT_EQ(e.value.kind, Variant::Array);
    EXPECT_TRUE(e.value.items.empty());
}

TEST_F(Evaluator, RefusesValuesWithoutAResultForm)
{
    const char* codes[] = {
        ":sym",
        "{a: 1}",
        "(1..2)",
        "String",
        "Object.new",
        "BasicObject.new",
        "[1, [2]]",
        "[1, :a]",
        "Struct.new(:a).new(1)",
        "require 'date'; DateTime.now",
        "Class.new(Time).now",
    };
    for (ArrayItems items : {ArrayItems::Kept, ArrayItems::Checked}) {
        for (const char* code : codes) {
            Evaluation e = EvaluateCode(code, false, items);
            EXPECT_FALSE(e.succeeded) << code;
            EXPECT_EQ(e.error, "wrong argument type") << code;
            EXPECT_EQ(e.value.kind, Variant::Empty) << code;
        }
        EXPECT_EQ(EvaluateCode("[2**64]", false, items).error, "bignum too big to convert into `long long'");
    }
    EXPECT_EQ(EvaluateCode("2**64").error, "bignum too big to convert into `long long'");
}

// Under GC.stress every allocation collects: a VALUE the collector does not
// know about is freed at once.
TEST_F(Evaluator, ConversionsSurviveGCStress)
{
    Run("GC.stress = true");
    for (int i = 0; i < 3; i++) {
        Variant v = Run("['x' * 100, 'y' + 'z', 2.5, 2**61, Time.at(0).utc]");
        ASSERT_EQ(v.items.size(), 5u);
        EXPECT_EQ(v.items[0].text, std::string(100, 'x'));
        EXPECT_EQ(v.items[1].text, "yz");
        EXPECT_EQ(v.items[4].number, 25569.0);
        EXPECT_EQ(EvaluateCode("raise ArgumentError, 'a' * 50").error, std::string(50, 'a'));
        Run("print 'p' * 10, 42; $stderr.puts :e");
    }
    Run("GC.stress = false");
}

class Console : public Evaluator {
protected:
    void SetUp() override
    {
        Evaluator::SetUp();
        BeginCapture();
    }
    void TearDown() override { EndCapture(); }
};

// During an evaluation the line list is the record; the raw buffer stays
// empty. The host sees only closed lines until the evaluation ends.
TEST_F(Console, WriteAppendsTextAndKeepsTheListInStep)
{
    EXPECT_EQ(Run("$stdout.write(42)").integer, 2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{}));
    EXPECT_EQ(Run("$stdout.write('')").integer, 0);
    EXPECT_EQ(Run("$stdout.write('a', :b, \"\\r\\nc\")").integer, 5);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"42ab"}));
    EXPECT_EQ(RawOutput(), "");
    EndCapture();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"42ab", "c"}));
}

TEST_F(Console, NulReachesTheBufferButIsLeftOutOfTheLines)
{
    Run("print \"a\\nb\\0c\\nd\\n\"");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"a", "bc", "d"}));
    EndCapture();
    Run("print \"a\\nb\\0c\\nd\"");
    EXPECT_EQ(RawOutput(), std::string("a\nb\0c\nd", 7));
}

// The lines of one evaluation stay for the host until the next one begins;
// what was printed between the two (by Ruby threads that run meanwhile)
// begins the next one's output.
TEST_F(Console, LinesLastUntilTheNextCapture)
{
    Run("print 'old'");
    EndCapture();
    Run("print 'raw'");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"old"}));
    BeginCapture();
    EXPECT_EQ(Lines(), (std::vector<std::string>{}));
    Run("puts 'new'");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"rawnew"}));
}

TEST_F(Console, CaptureOperations)
{
    Run("print 'a'");
    ClearOutput();
    EXPECT_EQ(RawOutput(), "");
    EXPECT_EQ(Lines().size(), 0u);

    Run("print 'b'");
    EndCapture();
    Run("print 'c'"); // collects raw outside an evaluation
    EXPECT_EQ(RawOutput(), "c");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"b"}));

    BeginCapture();
    EXPECT_EQ(RawOutput(), "");
    EndCapture();
    Run("print 'd'");
    EXPECT_EQ(RawOutput(), "d");
}

// Outside an evaluation at most OutsideOutputLimit bytes wait: what is kept
// is the beginning of what was printed, never a middle part, and the next
// evaluation's output says how many bytes were left out.
TEST_F(Console, OutputBetweenCallsKeepsItsBeginningAndSaysWhatWasLeftOut)
{
    struct Case {
        const char* name;
        std::vector<size_t> writes; // sizes; each write is one letter, the next write the next
        std::string end;            // what the text kept ends with, before the notice
        size_t leftOut;
    } cases[] = {
        {"within the limit", {10, 20}, std::string(20, 'b'), 0},
        {"a write that crosses it", {OutsideOutputLimit - 5, 10, 7}, "aaaaabbbbb", 12},
        {"one write beyond it", {OutsideOutputLimit + 80}, "aaaaa", 80},
    };
    for (const Case& c : cases) {
        ClearOutput();
        EndCapture();
        char letter = 'a';
        for (size_t size : c.writes) {
            std::string text(size, letter++);
            ASSERT_TRUE(CaptureWrite(text.data(), text.size()));
        }
        BeginCapture();
        EndCapture(); // the last line is closed, and handed out, once the evaluation ends
        std::vector<std::string> lines = Lines();
        ASSERT_FALSE(lines.empty()) << c.name;
        size_t total = 0;
        for (size_t size : c.writes)
            total += size;
        if (c.leftOut == 0) {
            EXPECT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines[0].size(), total) << c.name;
            continue;
        }
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[0].size(), OutsideOutputLimit) << c.name;
        EXPECT_EQ(lines[0].substr(OutsideOutputLimit - c.end.size()), c.end) << c.name;
        EXPECT_EQ(lines[1] + "\n", LeftOutNotice(c.leftOut)) << c.name;
        EXPECT_NE(lines[1].find(std::to_string(c.leftOut) + " more bytes"), std::string::npos) << lines[1];
    }
    ClearOutput();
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
        {"system('exit 0'); print $?.success?", "true"},
        {"require 'io/console'; pp 1", "1\n"},
    };
    EndCapture(); // the raw buffer shows every byte
    for (const Case& c : cases) {
        ClearOutput();
        Run(std::string(c.code) + "; nil");
        EXPECT_EQ(RawOutput(), c.output) << c.code;
    }
}

TEST_F(Console, SyntaxErrorsAreMessagesNotRecursion)
{
    Evaluation e = EvaluateCode("def (");
    EXPECT_FALSE(e.succeeded);
    EXPECT_EQ(e.error.rfind("eval:1: syntax error", 0), 0u) << e.error;
}

// A Ruby callback's C++ failure reaches Ruby as an exception it can rescue,
// raised only after every C++ object of the failing work was destroyed.
static int LiveObjects = 0;
struct Counted {
    Counted() { LiveObjects++; }
    ~Counted() { LiveObjects--; }
};

static VALUE FailingCallback(VALUE, VALUE kind)
{
    int k = NUM2INT(kind);
    RubyCallCpp(rb_eIOError, [k] {
        Counted alive;
        std::string text(1000, 'x'); // longer than the kept message
        if (k == 1)
            throw LibraryError("failed: " + text);
        if (k == 2)
            throw std::bad_alloc();
        if (k == 3)
            throw 42;
    });
    return INT2FIX(LiveObjects);
}

TEST_F(Evaluator, CallbackFailuresBecomeRubyErrorsAfterTheirScope)
{
    DefineRubyMethod(ModuleFunction, rb_mKernel, "failing_callback", FailingCallback);
    struct Case {
        int kind;
        const char* code;
        const char* answer;
    } cases[] = {
        {0, "failing_callback(0)", "0"},
        {1, "begin; failing_callback(1); rescue IOError => e; [e.message.size, e.message[0, 10]].join(' '); end",
            "511 failed: xx"},
        {2, "begin; failing_callback(2); rescue NoMemoryError; 'no memory'; end", "no memory"},
        {3, "begin; failing_callback(3); rescue IOError => e; e.message; end", "unknown error"},
        {1, "x = 0; begin; failing_callback(1); ensure; x = 1; end", ""},
    };
    for (const Case& c : cases) {
        Evaluation e = EvaluateCode(c.code);
        if (std::string(c.answer).empty()) {
            EXPECT_FALSE(e.succeeded) << c.code;
            EXPECT_EQ(Run("x").integer, 1) << c.code; // ensure ran
        } else {
            ASSERT_TRUE(e.succeeded) << c.code << ": " << e.error;
            std::string text = e.value.kind == Variant::Integer ? std::to_string(e.value.integer) : e.value.text;
            EXPECT_EQ(text, c.answer) << c.code;
        }
        EXPECT_EQ(LiveObjects, 0) << c.code;
    }
}

// The other way across: C++ calling Ruby gets the value or the error, and
// the interpreter is left with no pending error either way.
TEST_F(Evaluator, ProtectedCallsGiveTheValueOrTheError)
{
    ProtectResult ok = RubyProtect([] { return rb_eval_string("6*7"); });
    EXPECT_FALSE(ok.Failed());
    EXPECT_EQ(ok.value, INT2FIX(42));
    EXPECT_EQ(ok.error, Qnil);

    bool ran = false;
    ProtectResult nothing = RubyProtect([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(nothing.Failed());
    EXPECT_EQ(nothing.value, Qnil);

    struct Case {
        const char* code;
        VALUE errorClass;
    } failures[] = {
        {"raise ArgumentError, 'bad'", rb_eArgError},
        {"throw :nowhere", rb_path2class("UncaughtThrowError")},
        {"exit 3", rb_eSystemExit},
    };
    for (const Case& c : failures) {
        ProtectResult r = RubyProtect([&] { return rb_eval_string(c.code); });
        EXPECT_TRUE(r.Failed()) << c.code;
        EXPECT_EQ(r.value, Qnil) << c.code;
        EXPECT_EQ(CLASS_OF(r.error), c.errorClass) << c.code;
        EXPECT_EQ(rb_errinfo(), Qnil) << c.code;
    }
}

// Argument counts come from the function's signature.
static_assert(RubyArity<VALUE>::value == 0);
static_assert(RubyArity<VALUE, VALUE, VALUE>::value == 2);
static_assert(RubyArity<int, VALUE*, VALUE>::value == -1);
