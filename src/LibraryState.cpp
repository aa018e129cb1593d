#include "LibraryState.h"

#include <cstring>
#include <new>

#include "TextForms.h"
#include "eval/RubyEval.h"
#include "platform/Platform.h"
#include "rtl/Exception.h"

TRubyEval* Evaluator = nullptr;
TStringList* OutputLines = nullptr;

const char ConnectedText[] = "Ruby interpreter connected!";
const char ConnectedBeforeText[] = "Ruby interpreter was connected before!";
const char NotLoadedText[] = "Ruby interpreter not loaded!";

// Why the self-test failed, once it has; the state then has no OutputLines.
static std::string SelfTestFailure;

char* AllocResultString(const std::string& text)
{
    char* block = PlatformAllocBlock(text.size() + 1);
    if (!block)
        throw std::bad_alloc();
    size_t n = strnlen(text.c_str(), text.size());
    memcpy(block, text.data(), n);
    block[n] = '\0';
    return block;
}

void RunSelfTest()
{
    Variant value;
    Evaluator->Eval("1+1", value);
    bool two = (value.kind == Variant::Integer && value.integer == 2)
        || (value.kind == Variant::Double && value.number == 2.0);
    if (!two)
        throw Exception("Ruby can't calculate!");
    ClearOutput();
    TStringList code;
    code.Add("print \"Regexp\".gsub!(/e.+/, \"uby\")");
    Evaluator->SetExpression(code);
    Evaluator->Execute(value);
    if (TRubyEval::Output() != "Ruby")
        throw Exception("Ruby can't write!");
}

// The evaluator as any thread may see it while another connects.
static TRubyEval* CurrentEvaluator()
{
    std::lock_guard<std::mutex> hold(CaptureMutex);
    return Evaluator;
}

const char* Connect()
{
    // Two first calls at once: one starts the interpreter, the other waits
    // and finds it started.
    static std::mutex connecting;
    std::lock_guard<std::mutex> one(connecting);
    if (CurrentEvaluator())
        return ConnectedBeforeText;
    TRubyEval* evaluator = new TRubyEval(nullptr);
    {
        std::lock_guard<std::mutex> hold(CaptureMutex);
        Evaluator = evaluator;
    }
    try {
        RunSelfTest();
    } catch (const std::exception& e) {
        SelfTestFailure = std::string("The Ruby interpreter failed its self-test: ") + e.what();
        throw;
    }
    TStringList* lines = new TStringList;
    std::lock_guard<std::mutex> hold(CaptureMutex);
    OutputLines = lines;
    return ConnectedText;
}

static void RequireOutputLines()
{
    if (!OutputLines)
        throw Exception(SelfTestFailure);
}

char* Evaluate(const char* code)
{
    if (!CurrentEvaluator())
        return AllocResultString(NotLoadedText);
    // Ruby 3 crashes the process when entered from a thread it does not know.
    if (!OnInterpreterThread())
        throw Exception("EvalRuby was called on a thread other than the one that connected the Ruby interpreter");
    RequireOutputLines();

    BeginCapture(OutputLines);
    ClearOutput();
    struct Detach {
        ~Detach() { EndCapture(); }
    } detach;
    Variant value;
    Evaluator->Eval(code ? code : "", value);
    std::string text = ResultToText(value);
    return AllocResultString(Evaluator->Success() ? text : Evaluator->ErrorMessage());
}

char* CapturedOutput(const char* defaultText)
{
    // Any thread may ask, also while an evaluation is writing.
    std::lock_guard<std::mutex> hold(CaptureMutex);
    if (!Evaluator)
        return AllocResultString(NotLoadedText);
    RequireOutputLines();
    if (OutputLines->Count() == 0)
        return AllocResultString(defaultText ? defaultText : "");
    // Written straight into the host's block: output can be large. Lines hold
    // no zero bytes, so this is the block AllocResultString would make.
    size_t size = OutputLines->TextSize();
    char* block = PlatformAllocBlock(size + 1);
    if (!block)
        throw std::bad_alloc();
    OutputLines->WriteText(block);
    block[size] = '\0';
    return block;
}
