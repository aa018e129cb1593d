#include "RubyEval.h"

#include <cstring>

#include "HostGuards.h"
#include "interp/RubyWrapper.h"
#include "interp/uConv.h"
#include "platform/Platform.h"
#include "rtl/Exception.h"
#include "rtl/TextReader.h"

namespace {

// Interpreter state; each VALUE is registered with the garbage collector.
VALUE ConsoleObject = 0;    // 0 until the interpreter runs
VALUE TopLevelBinding = 0;
VALUE EvalFileName = 0;

bool SetupDone = false;
bool OptionsDone = false;
bool HaveOwner = false;
PlatformThread Owner;

// Capture state.
std::string OutputBuffer;       // collects while no list is attached
TStringList* CaptureLines = nullptr;
bool CaptureInSync = false;     // the attached list holds this capture's lines

// Standard input. The last line and error live here, not in console frames,
// so that no Ruby raise jumps over their destructors.
TextReader StdinReader(PlatformReadStdin);
std::string InputLine;
std::string InputError;

} // namespace

std::mutex CaptureMutex;

// ---- console output ---------------------------------------------------------

// With a line list attached, the list alone is the record: keeping the raw
// text beside it would hold (and touch) every byte of a large output twice.
static bool CaptureAppend(const char* bytes, size_t size) noexcept
{
    try {
        if (!CaptureLines) {
            OutputBuffer.append(bytes, size);
        } else {
            std::lock_guard<std::mutex> hold(CaptureMutex);
            if (!CaptureInSync) {
                CaptureLines->Clear();
                CaptureInSync = true;
            }
            CaptureLines->AppendText(bytes, size);  // all of it or, failing, none
        }
        return true;
    } catch (...) {
        return false;
    }
}

// write(obj, ...): appends each object's text; returns the bytes written.
static VALUE ConsoleWrite(int argc, VALUE* argv, VALUE)
{
    GcStressBegin();
    long total = 0;
    for (int i = 0; i < argc; i++) {
        VALUE text = argv[i];
        if (!RB_TYPE_P(text, T_STRING))
            text = rb_obj_as_string(text);
        long n = RSTRING_LEN(text);
        if (n != 0 && !CaptureAppend(RSTRING_PTR(text), static_cast<size_t>(n)))
            rb_memerror();
        RB_GC_GUARD(text);
        total += n;
    }
    GcStressEnd();
    return LONG2NUM(total);
}

// ---- console input ----------------------------------------------------------

enum InputResult { InputOk, InputEnd, InputFailed, InputNoMemory };

// Reads one line into InputLine and moves past its end.
static InputResult ReadInputLine() noexcept
{
    try {
        if (!StdinReader.ReadLine(InputLine, InputError) || !StdinReader.SkipLine(InputError))
            return InputFailed;
        return InputLine.empty() && StdinReader.AtEnd() ? InputEnd : InputOk;
    } catch (...) {
        return InputNoMemory;
    }
}

static void RaiseInputFailure(InputResult r)
{
    if (r == InputNoMemory)
        rb_memerror();
    rb_raise(rb_eIOError, "%s", InputError.c_str());
}

// The console's line rule: an empty line, a line starting with Ctrl-D and the
// end of input give nil; any other line its text (up to a NUL) and one LF.
static VALUE NextConsoleLine(bool chomp)
{
    GcStressBegin();
    InputResult r = ReadInputLine();
    if (r == InputFailed || r == InputNoMemory)
        RaiseInputFailure(r);
    const char* text = InputLine.c_str();
    VALUE line = Qnil;
    if (r != InputEnd && text[0] != '\0' && text[0] != 4) {
        line = rb_str_new_cstr(text);
        if (!chomp)
            rb_str_cat(line, "\n", 1);
    }
    GcStressEnd();
    return line;
}

// The raw line rule of read, readlines and each_line: every line of the input
// with one LF, until the end of input (nil there).
static VALUE NextRawLine(bool chomp)
{
    GcStressBegin();
    InputResult r = ReadInputLine();
    if (r == InputFailed || r == InputNoMemory)
        RaiseInputFailure(r);
    VALUE line = Qnil;
    if (r != InputEnd) {
        line = rb_str_new(InputLine.data(), static_cast<long>(InputLine.size()));
        if (!chomp)
            rb_str_cat(line, "\n", 1);
    }
    GcStressEnd();
    return line;
}

// Accepts (separator = $/, limit = nil, chomp: false) as IO#gets does; only
// line input is offered, so separator and limit are read but not used.
static bool ChompOption(int argc, VALUE* argv)
{
    VALUE separator, limit, options;
    rb_scan_args(argc, argv, "02:", &separator, &limit, &options);
    if (NIL_P(options))
        return false;
    return RTEST(rb_hash_aref(options, ID2SYM(rb_intern("chomp"))));
}

static VALUE ConsoleGets(int argc, VALUE* argv, VALUE)
{
    VALUE line = NextConsoleLine(ChompOption(argc, argv));
    rb_lastline_set(line);
    return line;
}

static VALUE ConsoleReadline(int argc, VALUE* argv, VALUE self)
{
    VALUE line = ConsoleGets(argc, argv, self);
    if (NIL_P(line))
        rb_raise(rb_eEOFError, "end of file reached");
    return line;
}

static VALUE ConsoleReadlines(int argc, VALUE* argv, VALUE)
{
    bool chomp = ChompOption(argc, argv);
    VALUE lines = rb_ary_new();
    for (VALUE line; !NIL_P(line = NextRawLine(chomp));)
        rb_ary_push(lines, line);
    return lines;
}

static VALUE ConsoleEachLine(int argc, VALUE* argv, VALUE self)
{
    RETURN_ENUMERATOR(self, argc, argv);
    bool chomp = ChompOption(argc, argv);
    for (VALUE line; !NIL_P(line = NextRawLine(chomp));)
        rb_yield(line);
    return self;
}

// getc: the next byte as its code 0..255 (26 at the end of input), nil for NUL.
static VALUE ConsoleGetc(VALUE)
{
    char c = 0;
    bool ok = StdinReader.ReadChar(c, InputError);
    if (!ok)
        RaiseInputFailure(InputFailed);
    if (c == '\0')
        return Qnil;
    return INT2FIX(static_cast<unsigned char>(c));
}

// read: the rest of the input by the raw line rule; read(n): up to n bytes,
// nil when the input has ended.
static VALUE ConsoleRead(int argc, VALUE* argv, VALUE)
{
    VALUE length;
    rb_scan_args(argc, argv, "01", &length);
    VALUE data = rb_str_new(nullptr, 0);
    if (NIL_P(length)) {
        for (VALUE line; !NIL_P(line = NextRawLine(false));)
            rb_str_append(data, line);
        return data;
    }
    long n = NUM2LONG(length);
    if (n < 0)
        rb_raise(rb_eArgError, "negative length %ld given", n);
    for (long i = 0; i < n; i++) {
        char c = 0;
        if (!StdinReader.ReadChar(c, InputError))
            RaiseInputFailure(InputFailed);
        if (StdinReader.AtEnd() && c == 26)
            break;
        rb_str_cat(data, &c, 1);
    }
    if (n > 0 && RSTRING_LEN(data) == 0)
        return Qnil;
    return data;
}

// ---- the rest of the IO interface that Ruby's own code calls on $stdout ----

static VALUE ConsoleSelf(VALUE self) { return self; }
static VALUE ConsoleSelfArgs(int, VALUE*, VALUE self) { return self; }
static VALUE ConsoleTrue(VALUE) { return Qtrue; }
static VALUE ConsoleFalse(VALUE) { return Qfalse; }
static VALUE ConsoleNil(VALUE) { return Qnil; }
static VALUE ConsoleZero(VALUE) { return INT2FIX(0); }
static VALUE ConsoleSetSync(VALUE, VALUE value) { return value; }

// (The parentheses bypass the C++ arity-checking macros, which need a
// constant argument count.)
// Each console method is public on the class itself (module-function style)
// and on its instance: Ruby 3 reaches $stdin and $stdout with public calls.
static void DefineConsoleMethod(VALUE klass, const char* name, VALUE (*func)(ANYARGS), int argc)
{
    (rb_define_singleton_method)(klass, name, func, argc);
    (rb_define_method)(klass, name, func, argc);
}

#define CONSOLE_FUNC(f) reinterpret_cast<VALUE (*)(ANYARGS)>(f)

static VALUE MakeConsole()
{
    VALUE klass = rb_class_new(rb_cIO);
    DefineConsoleMethod(klass, "write", CONSOLE_FUNC(ConsoleWrite), -1);
    DefineConsoleMethod(klass, "gets", CONSOLE_FUNC(ConsoleGets), -1);
    DefineConsoleMethod(klass, "getc", CONSOLE_FUNC(ConsoleGetc), 0);
    DefineConsoleMethod(klass, "readline", CONSOLE_FUNC(ConsoleReadline), -1);
    DefineConsoleMethod(klass, "readlines", CONSOLE_FUNC(ConsoleReadlines), -1);
    DefineConsoleMethod(klass, "each_line", CONSOLE_FUNC(ConsoleEachLine), -1);
    DefineConsoleMethod(klass, "read", CONSOLE_FUNC(ConsoleRead), -1);
    DefineConsoleMethod(klass, "flush", CONSOLE_FUNC(ConsoleSelf), 0);
    DefineConsoleMethod(klass, "sync", CONSOLE_FUNC(ConsoleTrue), 0);
    DefineConsoleMethod(klass, "sync=", CONSOLE_FUNC(ConsoleSetSync), 1);
    DefineConsoleMethod(klass, "fsync", CONSOLE_FUNC(ConsoleZero), 0);
    DefineConsoleMethod(klass, "fdatasync", CONSOLE_FUNC(ConsoleZero), 0);
    DefineConsoleMethod(klass, "fileno", CONSOLE_FUNC(ConsoleNil), 0);
    DefineConsoleMethod(klass, "to_i", CONSOLE_FUNC(ConsoleNil), 0);
    DefineConsoleMethod(klass, "tty?", CONSOLE_FUNC(ConsoleFalse), 0);
    DefineConsoleMethod(klass, "isatty", CONSOLE_FUNC(ConsoleFalse), 0);
    DefineConsoleMethod(klass, "closed?", CONSOLE_FUNC(ConsoleFalse), 0);
    DefineConsoleMethod(klass, "close", CONSOLE_FUNC(ConsoleNil), 0);
    DefineConsoleMethod(klass, "binmode", CONSOLE_FUNC(ConsoleSelf), 0);
    DefineConsoleMethod(klass, "set_encoding", CONSOLE_FUNC(ConsoleSelfArgs), -1);
    DefineConsoleMethod(klass, "external_encoding", CONSOLE_FUNC(ConsoleNil), 0);
    DefineConsoleMethod(klass, "internal_encoding", CONSOLE_FUNC(ConsoleNil), 0);
    // Without winsize, pp falls back to its default width.
    rb_undef_method(klass, "winsize");
    // No mark function: IO's own methods then find no stream here and raise
    // "uninitialized stream" instead of reading our data as one.
    return rb_data_object_wrap(klass, nullptr, nullptr, nullptr);
}

// ---- start-up -----------------------------------------------------------------

static VALUE RequireRubygems(VALUE)
{
    return rb_require("rubygems");
}

static VALUE InstallConsole(VALUE)
{
    static bool registered = false;
    if (!registered) {
        rb_global_variable(&ConsoleObject);
        rb_global_variable(&TopLevelBinding);
        rb_global_variable(&EvalFileName);
        registered = true;
    }
    ruby_script("ruby");
    TopLevelBinding = rb_const_get(rb_cObject, rb_intern("TOPLEVEL_BINDING"));
    EvalFileName = rb_obj_freeze(rb_str_new_cstr("eval"));
    InstallHostGuards();
    VALUE console = MakeConsole();
    rb_stdin = console;
    rb_stdout = console;
    rb_stderr = console;
    ConsoleObject = console;
    return Qnil;
}

// Argument vector for the interpreter's options. It stays on the heap for the
// life of the process: Ruby later writes into argv[0] for `$0 =`.
static char** InterpreterArguments(int& argc)
{
    static const char* const args[] = {
        "ruby",
        "--disable=rubyopt",    // RUBYOPT would inject options and code into the host
        "--disable=gems",       // no did_you_mean: messages stay the exception's own
        "--disable=yjit",
        "-EUTF-8",
        "-e", "",
    };
    argc = static_cast<int>(sizeof args / sizeof args[0]);
    char** argv = static_cast<char**>(calloc(argc + 1, sizeof(char*)));
    for (int i = 0; argv && i < argc; i++)
        argv[i] = strdup(args[i]);
    return argv;
}

// Each stage runs once; a failed stage is tried again by the next start.
static std::string StartStages()
{
    if (!SetupDone) {
        Owner = PlatformCurrentThread();
        HaveOwner = true;
        int rc = ruby_setup();
        if (rc != 0)
            return "The Ruby interpreter could not be started (error " + std::to_string(rc) + ")";
        SetupDone = true;
    }
    if (!OptionsDone) {
        int argc = 0;
        char** argv = InterpreterArguments(argc);
        if (!argv)
            return "Out of memory";
        int status = 0;
        if (!ruby_executable_node(ruby_options(argc, argv), &status))
            return "The Ruby interpreter could not be initialised (status " + std::to_string(status) + ")";
        OptionsDone = true;
        int state = 0;
        RubyProtect(RequireRubygems, Qnil, &state);   // without it installed gems cannot be required
        if (state)
            rb_set_errinfo(Qnil);
    }
    int state = 0;
    RubyProtect(InstallConsole, Qnil, &state);
    if (state) {
        rb_set_errinfo(Qnil);
        return "The Ruby interpreter's console could not be installed";
    }
    GcCompactCheck();
    return std::string();
}

static void StartInterpreter()
{
    if (ConsoleObject)
        return;
    if (!OnInterpreterThread())
        throw Exception("The Ruby interpreter can only be started again on the thread that first started it");
    PlatformHostState* hostState = PlatformSaveHostState();
    std::string failure = StartStages();
    PlatformRestoreHostState(hostState);
    PlatformFreeHostState(hostState);
    if (!failure.empty())
        throw Exception(failure);
}

bool OnInterpreterThread()
{
    return !HaveOwner || PlatformSameThread(Owner, PlatformCurrentThread());
}

// ---- evaluation ---------------------------------------------------------------

TRubyEval::TRubyEval(TComponent* owner) : TComponent(owner)
{
    StartInterpreter();
}

namespace {
struct EvalCall {
    const char* code;
    long length;
    Variant* value;
};
}

// Runs under rb_protect: evaluation and conversion, everything that can raise.
static VALUE EvalBody(VALUE arg)
{
    static ID idEval = rb_intern("eval");
    EvalCall* call = reinterpret_cast<EvalCall*>(arg);
    VALUE code = rb_utf8_str_new(call->code, call->length);
    // Code that is not valid UTF-8 is taken as bytes, so no byte is rejected.
    if (rb_enc_str_coderange(code) == ENC_CODERANGE_BROKEN)
        rb_enc_associate(code, rb_ascii8bit_encoding());
    VALUE result = rb_funcall(TopLevelBinding, idEval, 3, code, EvalFileName, INT2FIX(1));
    GcStressBegin();
    RubyToVariant(result, *call->value);
    GcStressEnd();
    return Qnil;
}

static VALUE ObjectText(VALUE obj)
{
    GcStressBegin();
    VALUE text = rb_obj_as_string(obj);
    GcStressEnd();
    return text;
}

static VALUE ObjectClassName(VALUE obj)
{
    return rb_class_name(CLASS_OF(obj));
}

// Takes and clears the pending error; its message, or failing that the
// message of the error that its message raised, or its class name.
static void PendingErrorMessage(std::string& message)
{
    VALUE error = rb_errinfo();
    rb_set_errinfo(Qnil);
    int state = 0;
    VALUE text = RubyProtect(ObjectText, error, &state);
    if (state) {
        VALUE second = rb_errinfo();
        rb_set_errinfo(Qnil);
        text = RubyProtect(ObjectText, second, &state);
        if (state) {
            rb_set_errinfo(Qnil);
            text = RubyProtect(ObjectClassName, error, &state);
            if (state) {
                rb_set_errinfo(Qnil);
                text = Qnil;
            }
        }
    }
    if (RB_TYPE_P(text, T_STRING))
        message.assign(RSTRING_PTR(text), static_cast<size_t>(RSTRING_LEN(text)));
    else
        message = "unknown error";
    RB_GC_GUARD(error);
    RB_GC_GUARD(text);
}

void TRubyEval::Eval(const std::string& code, Variant& result)
{
    if (!OnInterpreterThread())
        throw Exception("The Ruby interpreter can only be called from the thread that connected it");
    Variant value;
    EvalCall call = { code.c_str(), static_cast<long>(strnlen(code.c_str(), code.size())), &value };
    int state = 0;
    RubyProtect(EvalBody, reinterpret_cast<VALUE>(&call), &state);
    state_ = state;
    std::string message;
    if (state)
        PendingErrorMessage(message);
    GcStressEnd();  // a raise may have skipped its own end
    if (!CheckError(message)) {
        result.Clear();
        return;
    }
    result = std::move(value);
}

bool TRubyEval::CheckError(const std::string& message)
{
    if (state_ == 0) {
        errorMessage_.clear();
        return true;
    }
    errorMessage_ = message;
    if (exceptions_)
        throw Exception(errorMessage_);
    return false;
}

const std::string& TRubyEval::Output()
{
    return OutputBuffer;
}

// ---- capture --------------------------------------------------------------------

void BeginCapture(TStringList* lines)
{
    std::lock_guard<std::mutex> hold(CaptureMutex);
    OutputBuffer.clear();
    CaptureLines = lines;
    CaptureInSync = false;
}

void ClearOutput()
{
    std::lock_guard<std::mutex> hold(CaptureMutex);
    OutputBuffer.clear();
    if (CaptureLines) {
        CaptureLines->Clear();
        CaptureInSync = true;
    }
}

void EndCapture()
{
    std::lock_guard<std::mutex> hold(CaptureMutex);
    CaptureLines = nullptr;
    CaptureInSync = false;
}
