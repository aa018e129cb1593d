#include "Evaluator.h"

#include "platform/Platform.h"

#include <ruby/encoding.h>

#include <cstring>

#include "ChildProcesses.h"
#include "Console.h"
#include "InterpreterObjects.h"
#include "Interruption.h"
#include "interp/ValueToVariant.h"
#include "support/LibraryError.h"

// Evaluation and conversion, everything that can raise; run under protection.
static VALUE EvalBody(const char* bytes, long length, Variant& value, ArrayItems items)
{
    static ID idEval = rb_intern("eval");
    VALUE code = rb_enc_str_new(bytes, length, rb_default_external_encoding());
    // Code that is not valid in the host's encoding is taken as bytes, so no
    // byte is rejected.
    if (rb_enc_str_coderange(code) == ENC_CODERANGE_BROKEN)
        rb_enc_associate(code, rb_ascii8bit_encoding());
    VALUE result = rb_funcall(TopLevelBinding(), idEval, 3, code, EvalFileName(), INT2FIX(1));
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

Evaluation EvaluateCode(const std::string& code, bool interruptible, ArrayItems items)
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
    ProtectResult run = RubyProtect([=, &value] { return EvalBody(bytes, length, value, items); });
    EndChildWatch();
    if (interruptible)
        EndInterruptible();
    outcome.succeeded = !run.Failed();
    if (!outcome.succeeded) {
        ErrorMessage(run.error, outcome.error, outcome.errorClass);
        outcome.value.Clear();
    }
    RB_GC_GUARD(run.error);
    FlushProcessStreams();
    GcStressEnd();  // a raise may have skipped its own end
    return outcome;
}
