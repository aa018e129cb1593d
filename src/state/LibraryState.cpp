#include "LibraryState.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "InterpreterThread.h"
#include "ResultBlock.h"
#include "VariantToText.h"
#include "eval/Evaluator.h"
#include "eval/InterpreterStartup.h"
#include "eval/Interruption.h"
#include "eval/OutputCapture.h"
#include "eval/ProgramEnd.h"
#include "interp/RubyVersion.h"
#include "platform/Platform.h"
#include "support/LibraryError.h"
#include "support/LineList.h"
#include "support/PerThread.h"
#include "tessary.h"

const char ConnectedText[] = "Ruby interpreter connected!";
const char ConnectedBeforeText[] = "Ruby interpreter was connected before!";
const char NotLoadedText[] = "Ruby interpreter not loaded!";
const char ClosedText[] = "Ruby interpreter was closed!";
const char CannotRestartText[] = "Ruby interpreter was closed and cannot start again in this process!";

namespace {

enum Status { NotConnected, Connected, SelfTestFailed, Closed };

// Written only while ConnectLock is held; read by any thread without it.
// SelfTestFailure and OwnThread are set before Status says so and never
// change after.
std::mutex ConnectLock;
std::atomic<Status> CurrentStatus{NotConnected};
std::string& SelfTestFailure = *new std::string; // never destroyed: any thread reads it, also at the end
bool OwnThread = false;                          // the interpreter runs on a thread of the library's

// Set in a child of the host's fork() after connecting (by the system's fork
// handler, which may do no more). The child's interpreter is a copy that
// cannot run: its other threads stayed in the parent, and Ruby keeps its
// signal handling (children's ends, traps, waking its threads) for the
// process that started it, so code there could wait for ever.
std::atomic<bool> ForkedChild{false};
const char ForkedChildText[] =
    "The Ruby interpreter stays in the process that started it: "
    "a child that the host forked cannot use it";

// With the interpreter on its own thread, each host thread's output is the
// output of its own latest call, kept here once the call is over.
struct ThreadOutput {
    LineList lines;
    bool kept = false;
};

// The status for a call that needs the interpreter: throws after a failed
// self-test.
Status StatusForUse()
{
    Status status = CurrentStatus.load(std::memory_order_acquire);
    if (status == SelfTestFailed)
        throw LibraryError(SelfTestFailure);
    return status;
}

void NoteForkedChild()
{
    ForkedChild.store(true, std::memory_order_relaxed);
}

// The answer of a call made while the interpreter is not connected.
const char* StatusText(Status status)
{
    return status == Closed ? ClosedText : NotLoadedText;
}

} // namespace

void RunSelfTest()
{
    Evaluation sum = EvaluateCode("1+1");
    const Variant& value = sum.value;
    bool two = (value.kind == Variant::Integer && value.integer == 2)
        || (value.kind == Variant::Double && value.number == 2.0);
    if (!two)
        throw LibraryError("Ruby can't calculate!");
    ClearOutput();
    EvaluateCode("print \"Regexp\".gsub!(/e.+/, \"uby\")\r\n");
    if (RawOutput() != "Ruby")
        throw LibraryError("Ruby can't write!");
}

// The start and the self-test, on the thread the interpreter runs on.
static void StartAndTest()
{
    StartInterpreter();
    try {
        RunSelfTest();
    } catch (const std::exception& e) {
        SelfTestFailure = std::string("The Ruby interpreter failed its self-test: ") + e.what();
        CurrentStatus.store(SelfTestFailed, std::memory_order_release);
        throw;
    }
    ClearOutput(); // the next evaluation's output begins with what comes after
}

const char* ConnectInterpreter()
{
    // Two first calls at once: one starts the interpreter, the other waits
    // and finds it started.
    std::lock_guard<std::mutex> hold(ConnectLock);
    if (CurrentStatus.load() == Closed)
        throw LibraryError(CannotRestartText);
    if (CurrentStatus.load() != NotConnected)
        return ConnectedBeforeText;
    // Chosen once: the first start decides where the interpreter lives.
    static const bool ownWanted = PlatformEnvironment("TESSARY_THREAD") == "own";
    OwnThread = ownWanted;
    if (OwnThread)
        RunOnInterpreterThread([](void*) { StartAndTest(); }, nullptr);
    else
        StartAndTest();
    CurrentStatus.store(Connected, std::memory_order_release);
    static bool exitHookSet = false;
    if (!exitHookSet) {
        PlatformAtProcessExit(CloseAtProcessExit);
        PlatformAtFork(NoteForkedChild);
    }
    exitHookSet = true;
    return ConnectedText;
}

// Runs a call on the interpreter's own thread for this host thread, and keeps
// the output the call made as this thread's, also when the call failed.
template <class F> static void RunForThisThread(F& call)
{
    LineList output;
    auto work = [&] {
        struct TakeOutput {
            LineList& into;
            ~TakeOutput() { TakeCapturedLines(into); }
        } take{output};
        call();
    };
    ThreadOutput& own = PerThread<ThreadOutput>::Mine();
    if (own.lines.Clear())
        PlatformTrimHeap(); // a large output of this thread's goes back
    own.kept = false;
    struct Keep {
        LineList& from;
        ThreadOutput& into;
        ~Keep()
        {
            into.lines = std::move(from);
            into.kept = true;
        }
    } keep{output, own};
    RunOnInterpreterThread(work);
}

namespace {

// The calls that pass the gate, and what they need of it.
enum class GateCall { Evaluate, Close };

const char* GateCallName(GateCall call)
{
    return call == GateCall::Evaluate ? "EvalRuby" : "CloseRuby";
}

std::string NestedText(GateCall call)
{
    return std::string(GateCallName(call)) + " was called from code that EvalRuby is running"
        + (call == GateCall::Evaluate ? "; evaluations cannot be nested" : "");
}

} // namespace

// The gate's checks on the interpreter's thread, then the step, with the
// capture held for it. A close turns the status to closed before its step,
// under ConnectLock: the end-of-program blocks it runs may call ConnectRuby
// (through Fiddle), which must find it closed rather than wait.
template <class Step> static const char* EnterHere(GateCall call, Step& step)
{
    {
        std::unique_lock<std::mutex> hold(ConnectLock, std::defer_lock);
        if (call == GateCall::Close)
            hold.lock();
        Status status = StatusForUse();
        if (status != Connected)
            return StatusText(status);
        // Ruby 3 crashes the process when entered from a thread it does not know.
        if (!OnInterpreterThread())
            throw LibraryError(std::string(GateCallName(call))
                + " was called on a thread other than the one that connected the Ruby interpreter");
        // Code that calls EvalRuby (through a foreign-function library) would
        // otherwise take over the capture of the call that runs it.
        if (!BeginCapture())
            throw LibraryError(NestedText(call));
        if (call == GateCall::Close)
            CurrentStatus.store(Closed, std::memory_order_release);
    }
    struct Detach {
        ~Detach() { EndCapture(); }
    } detach;
    step();
    return nullptr;
}

// The one way into the interpreter for an export: the status must say
// connected (after a failed self-test it throws its failure), the call must
// come from the interpreter's thread, or with the interpreter on a thread of
// its own be handed over to it (the call's output is then kept as this
// thread's), and no evaluation may be running on that thread (code that an
// evaluation runs called back). Null once step ran; the status's text, and
// nothing run, when the interpreter is not connected. Throws LibraryError
// with the reason of any other refusal.
template <class Step> static const char* PassGate(GateCall call, Step& step)
{
    Status status = StatusForUse();
    if (status != Connected)
        return StatusText(status);
    if (ForkedChild.load(std::memory_order_relaxed))
        throw LibraryError(ForkedChildText);
    if (!OwnThread || OnOwnInterpreterThread())
        return EnterHere(call, step);
    // A Ruby thread waiting for the interpreter's own thread would hold the
    // lock that thread needs.
    if (OnRubyThread())
        throw LibraryError(NestedText(call));
    const char* refused = nullptr;
    auto handed = [&] { refused = EnterHere(call, step); };
    RunForThisThread(handed);
    return refused;
}

char* EvaluateForHost(const char* code, const char* fileName, std::string& errorClass)
{
    errorClass.clear();
    // The host's block is made on the host's thread, which frees it: a short
    // answer then crosses threads without an allocation on either side. The
    // interpreter's thread writes only these two, side by side on this stack.
    struct {
        std::string answer, errorClass;
    } result;
    auto evaluate = [&] {
        // An array has no text: its elements are checked, not copied.
        Evaluation outcome = EvaluateCode(code ? code : "", true, ArrayItems::Checked, fileName);
        if (outcome.succeeded) {
            result.answer = VariantToText(outcome.value);
        } else {
            result.answer = std::move(outcome.error);
            result.errorClass = std::move(outcome.errorClass);
        }
    };
    if (const char* refused = PassGate(GateCall::Evaluate, evaluate))
        return AllocResultString(refused);
    errorClass = std::move(result.errorClass);
    return AllocResultString(result.answer);
}

int CloseForHost(std::string& error, std::string& errorClass)
{
    error.clear();
    errorClass.clear();
    int exitStatus = -1;
    auto close = [&] {
        Closing outcome = CloseInterpreter(false);
        error = outcome.error;
        errorClass = outcome.errorClass;
        exitStatus = outcome.status;
    };
    if (const char* refused = PassGate(GateCall::Close, close))
        throw LibraryError(refused);
    return exitStatus;
}

// At the process's normal end, on the interpreter's thread with no
// evaluation running: ruby's end of program, printing to the process's own
// streams. Anywhere else the interpreter is left as it is (another thread
// may be inside it, or the exit came from code it runs).
static void CloseAtExitHere()
{
    try {
        {
            std::unique_lock<std::mutex> hold(ConnectLock, std::try_to_lock);
            if (!hold.owns_lock() || CurrentStatus.load() != Connected || !OnInterpreterThread())
                return;
            if (!BeginCapture())
                return; // exit() from code that an evaluation runs
            EndCapture();
            CurrentStatus.store(Closed, std::memory_order_release);
        }
        CloseInterpreter(true);
    } catch (...) {
    }
}

// On the interpreter's own thread it is done only when no call runs or waits
// (and never from a Ruby thread: the exit came from code the interpreter
// runs), and only when that thread takes it up in time: a Ruby thread that
// keeps Ruby's lock from it must not keep the process from ending.
const int ExitTakeUpMs = 5000;

void CloseAtProcessExit()
{
    if (ForkedChild.load(std::memory_order_relaxed))
        return; // a child the host forked: the parent ends the interpreter
    if (!OwnThread || OnOwnInterpreterThread()) {
        CloseAtExitHere();
        return;
    }
    try {
        if (OnRubyThread() || CurrentStatus.load() != Connected)
            return;
        RunOnIdleInterpreterThread([](void*) { CloseAtExitHere(); }, nullptr, ExitTakeUpMs);
    } catch (...) {
    }
}

void InterruptForHost() noexcept
{
    RequestInterrupt();
}

char* OutputForHost(const char* defaultText)
{
    if (StatusForUse() == NotConnected)
        return AllocResultString(StatusText(NotConnected));
    ThreadOutput* own = OwnThread ? &PerThread<ThreadOutput>::Mine() : nullptr;
    char* block = own && own->kept ? LinesBlock(own->lines, AllocResultBlock) : CapturedOutputBlock(AllocResultBlock);
    return block ? block : AllocResultString(defaultText ? defaultText : "");
}

const char* VersionText()
{
    // Never destroyed: a host thread may ask while the process ends.
    static const std::string& text =
        *new std::string(std::string(TESSARY_VERSION) + " (ruby " + RubyVersionText() + ")");
    return text.c_str();
}
