#include "Evaluator.h"

#include "platform/Platform.h"

#include <ruby/encoding.h>

#include <cstring>

#include "BetweenCalls.h"
#include "ChildProcesses.h"
#include "Console.h"
#include "InterpreterObjects.h"
#include "Interruption.h"
#include "interp/TopLevelEval.h"
#include "interp/ValueToVariant.h"
#include "support/LibraryError.h"

namespace {
VALUE LastError = Qnil;     // registered with the garbage collector
} // namespace

// A host's text as Ruby takes it: in the host's encoding, or as bytes when
// it is not valid there, so that no byte is rejected.
static VALUE HostText(const char* bytes, long length)
{
    VALUE text = rb_enc_str_new(bytes, length, rb_default_external_encoding());
    if (rb_enc_str_coderange(text) == ENC_CODERANGE_BROKEN)
        rb_enc_associate(text, rb_ascii8bit_encoding());
    return text;
}

// The real path of the file that file names, as ruby takes a program's main
// file's; nil when it names no file.
static VALUE RealPathOf(VALUE file)
{
    ProtectResult real = RubyProtect([=] {
        static ID idFile = rb_intern("file?"), idRealPath = rb_intern("realpath");
        return RTEST(rb_funcall(rb_cFile, idFile, 1, file)) ? rb_funcall(rb_cFile, idRealPath, 1, file) : Qnil;
    });
    return real.Failed() ? Qnil : real.value;
}

// Evaluation and conversion, everything that can raise; run under protection.
static VALUE EvalBody(const char* bytes, long length, const char* fileName, Variant& value, ArrayItems items)
{
    RaiseErrorFromBetweenCalls();
    VALUE code, file = EvalFileName(), realPath = Qnil;
    if (!fileName || !*fileName) {
        code = HostText(bytes, length);
    } else {
        // Named code is read as Ruby reads a file: UTF-8, unless a magic
        // comment says otherwise.
        code = rb_utf8_str_new(bytes, length);
        file = rb_obj_freeze(HostText(fileName, static_cast<long>(strlen(fileName))));
        realPath = RealPathOf(file);
    }
    VALUE result = EvalAtTopLevel(TopLevelBinding(), code, file, realPath);
    RB_GC_GUARD(file);
    RB_GC_GUARD(realPath);
    GcStressBegin();
    ValueToVariant(result, value, items);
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

// A string VALUE, or nil when the protected call failed or gave none.
static VALUE TextOrNil(const ProtectResult& r)
{
    return !r.Failed() && RB_TYPE_P(r.value, T_STRING) ? r.value : Qnil;
}

// The name of the object's class, or nil.
static VALUE ClassNameOf(VALUE obj)
{
    return TextOrNil(RubyProtect([=] { return rb_class_name(CLASS_OF(obj)); }));
}

// Exception#message, as Ruby itself shows an error: some errors (RubyGems'
// among them) override it and leave to_s as the bare class name.
static ProtectResult ErrorMessageText(VALUE error)
{
    return RubyProtect([=] {
        static ID idMessage = rb_intern("message");
        GcStressBegin();
        VALUE text = rb_obj_as_string(rb_funcall(error, idMessage, 0));
        GcStressEnd();
        return text;
    });
}

// The message of an error: its message, or failing that its own text, or the
// text of the error that its text raised, or its class name. Also the name of
// its class (empty if even that cannot be had).
static void ErrorMessage(VALUE error, std::string& message, std::string& className)
{
    VALUE name = ClassNameOf(error);
    if (!NIL_P(name))
        className.assign(RSTRING_PTR(name), static_cast<size_t>(RSTRING_LEN(name)));
    ProtectResult text = ErrorMessageText(error);
    if (text.Failed())
        text = RubyProtect([=] { return ObjectText(error); });
    VALUE shown = text.value;
    if (text.Failed()) {
        VALUE second = text.error;
        ProtectResult secondText = RubyProtect([=] { return ObjectText(second); });
        shown = secondText.Failed() ? ClassNameOf(error) : secondText.value;
        RB_GC_GUARD(second);
    }
    if (RB_TYPE_P(shown, T_STRING) && RSTRING_LEN(shown) == 0) {
        // An exception without a message (the Interrupt of a signal) is
        // named by its class, so that a failure never looks like a result.
        shown = ClassNameOf(error);
    }
    if (RB_TYPE_P(shown, T_STRING))
        message.assign(RSTRING_PTR(shown), static_cast<size_t>(RSTRING_LEN(shown)));
    else
        message = "unknown error";
    RB_GC_GUARD(error);
    RB_GC_GUARD(shown);
    RB_GC_GUARD(name);
}

namespace {

// One entry into the interpreter for the whole evaluation, so that its
// protected calls inside are nested entries.
struct InterpreterEntry {
    InterpreterEntry() { PlatformEnterInterpreter(); }
    ~InterpreterEntry() { PlatformLeaveInterpreter(); }
};

} // namespace

// Tessary.last_error
static VALUE LastErrorOf(VALUE)
{
    return LastError;
}

void InstallLastError()
{
    static bool registered = false;
    if (!registered)
        rb_global_variable(&LastError);
    registered = true;
    DefineRubyMethod(SingletonMethod, rb_define_module("Tessary"), "last_error", LastErrorOf);
}

Evaluation EvaluateCode(const std::string& code, bool interruptible, ArrayItems items, const char* fileName)
{
    if (!TopLevelBinding())
        throw LibraryError("The Ruby interpreter is not running");
    InterpreterEntry entry;
    Evaluation outcome;
    const char* bytes = code.c_str();
    long length = static_cast<long>(strnlen(bytes, code.size()));
    Variant& value = outcome.value;
    // Each evaluation writes to the console, whatever an earlier one assigned
    // to $stdout or $stderr.
    rb_stdout = rb_stderr = TheConsole();
    if (interruptible)
        BeginInterruptible();
    BeginChildWatch();
    ProtectResult run = RubyProtect([=, &value] { return EvalBody(bytes, length, fileName, value, items); });
    EndChildWatch();
    if (interruptible)
        EndInterruptible();
    outcome.succeeded = !run.Failed();
    LastError = outcome.succeeded ? Qnil : run.error;
    if (!outcome.succeeded) {
        ErrorMessage(run.error, outcome.error, outcome.errorClass);
        outcome.value.Clear();
    }
    RB_GC_GUARD(run.error);
    FlushProcessStreams();
    GcStressEnd();  // a raise may have skipped its own end
    return outcome;
}

// ---- The end of the program ----

namespace {
bool ClosingBegun = false;  // CloseInterpreter has begun
Closing Outcome;
} // namespace

bool InterpreterClosing()
{
    return ClosingBegun;
}

static VALUE ExitStatusOf(VALUE error)
{
    static ID idStatus = rb_intern("status");
    static ID idSigno = rb_intern("signo");
    if (NIL_P(error))
        return INT2FIX(0);
    if (rb_obj_is_kind_of(error, rb_eSystemExit))
        return rb_attr_get(error, idStatus);
    if (rb_obj_is_kind_of(error, rb_eSignal))
        return INT2FIX(128 + NUM2INT(rb_attr_get(error, idSigno)));
    return INT2FIX(1);
}

static void StatusFromEndBlocks(VALUE error)
{
    ProtectResult status = RubyProtect([=] { return ExitStatusOf(error); });
    Outcome.status = !status.Failed() && FIXNUM_P(status.value) ? FIX2INT(status.value) : 1;
    if (!NIL_P(error))
        ErrorMessage(error, Outcome.error, Outcome.errorClass);
}

// The last of the end-of-program blocks (the first registered). Ruby hands
// it the error of the latest block that failed, and would make the exit
// status of that error, ending the process with the signal after a
// SignalException. A SystemExit with the status instead lets the host go on.
static void EndCheck(VALUE) noexcept
{
    if (!ClosingBegun)
        return;
    VALUE error = rb_errinfo();
    try {
        StatusFromEndBlocks(error);     // raises nothing: its calls into Ruby are protected
    } catch (...) {
        Outcome.status = 1;
    }
    VALUE status = INT2FIX(Outcome.status);
    rb_exc_raise(rb_class_new_instance(1, &status, rb_eSystemExit));
}

void InstallEndCheck()
{
    static bool installed = false;
    if (!installed)
        rb_set_end_proc(EndCheck, Qnil);
    installed = true;
}

Closing CloseInterpreter(bool toProcessStreams)
{
    if (!TopLevelBinding() || ClosingBegun)
        throw LibraryError("The Ruby interpreter is not running");
    InterpreterEntry entry;
    rb_stdout = toProcessStreams ? ProcessStream(0) : TheConsole();
    rb_stderr = toProcessStreams ? ProcessStream(1) : TheConsole();
    rb_set_errinfo(Qnil);
    ClosingBegun = true;
    EndWatcher();
    // Catches whatever the blocks raise, and returns.
    int status = ruby_cleanup(0);
    PlatformInterpreterClosed();
    if (Outcome.status == 0 && Outcome.errorClass.empty())
        Outcome.status = status;
    return Outcome;
}
