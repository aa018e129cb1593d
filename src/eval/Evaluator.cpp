#include "Evaluator.h"

#include "platform/Platform.h"

#include <ruby/encoding.h>

#include <cstring>

#include "Console.h"
#include "InterpreterStartup.h"
#include "Interruption.h"
#include "interp/ValueToVariant.h"
#include "support/LibraryError.h"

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
    VALUE code = rb_enc_str_new(call->code, call->length, rb_default_external_encoding());
    // Code that is not valid in the host's encoding is taken as bytes, so no
    // byte is rejected.
    if (rb_enc_str_coderange(code) == ENC_CODERANGE_BROKEN)
        rb_enc_associate(code, rb_ascii8bit_encoding());
    VALUE result = rb_funcall(TopLevelBinding(), idEval, 3, code, EvalFileName(), INT2FIX(1));
    GcStressBegin();
    ValueToVariant(result, *call->value);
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

// Exception#message, as Ruby itself shows an error: some errors (RubyGems'
// among them) override it and leave to_s as the bare class name.
static VALUE ErrorMessageText(VALUE error)
{
    static ID idMessage = rb_intern("message");
    GcStressBegin();
    VALUE text = rb_obj_as_string(rb_funcall(error, idMessage, 0));
    GcStressEnd();
    return text;
}

// Takes and clears the pending error; its message, or failing that its own
// text, or the text of the error that its text raised, or its class name.
// Also the name of its class (empty if even that cannot be had).
static void PendingErrorMessage(std::string& message, std::string& className)
{
    VALUE error = rb_errinfo();
    rb_set_errinfo(Qnil);
    int state = 0;
    VALUE name = RubyProtect(ObjectClassName, error, &state);
    if (state || !RB_TYPE_P(name, T_STRING)) {
        rb_set_errinfo(Qnil);
        name = Qnil;
    } else {
        className.assign(RSTRING_PTR(name), static_cast<size_t>(RSTRING_LEN(name)));
    }
    VALUE text = RubyProtect(ErrorMessageText, error, &state);
    if (state) {
        rb_set_errinfo(Qnil);
        text = RubyProtect(ObjectText, error, &state);
    }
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
    if (RB_TYPE_P(text, T_STRING) && RSTRING_LEN(text) == 0) {
        // An exception without a message (the Interrupt of a signal) is
        // named by its class, so that a failure never looks like a result.
        text = RubyProtect(ObjectClassName, error, &state);
        if (state) {
            rb_set_errinfo(Qnil);
            text = Qnil;
        }
    }
    if (RB_TYPE_P(text, T_STRING))
        message.assign(RSTRING_PTR(text), static_cast<size_t>(RSTRING_LEN(text)));
    else
        message = "unknown error";
    RB_GC_GUARD(error);
    RB_GC_GUARD(text);
    RB_GC_GUARD(name);
}

namespace {

// One entry into the interpreter for the whole evaluation, so that its
// protected calls inside are nested entries and check the host's signal
// state once, not each.
struct InterpreterEntry {
    InterpreterEntry() { PlatformEnterInterpreter(); }
    ~InterpreterEntry() { PlatformLeaveInterpreter(); }
};

} // namespace

Evaluation EvaluateCode(const std::string& code, bool interruptible)
{
    if (!OnInterpreterThread())
        throw LibraryError("The Ruby interpreter can only be called from the thread that connected it");
    if (!TopLevelBinding())
        throw LibraryError("The Ruby interpreter is not running");
    InterpreterEntry entry;
    Evaluation outcome;
    EvalCall call = { code.c_str(), static_cast<long>(strnlen(code.c_str(), code.size())), &outcome.value };
    // Each evaluation writes to the console, whatever an earlier one assigned
    // to $stdout or $stderr.
    rb_stdout = rb_stderr = TheConsole();
    int state = 0;
    if (interruptible)
        BeginInterruptible();
    RubyProtect(EvalBody, reinterpret_cast<VALUE>(&call), &state);
    if (interruptible)
        EndInterruptible();
    outcome.succeeded = state == 0;
    if (!outcome.succeeded) {
        PendingErrorMessage(outcome.error, outcome.errorClass);
        outcome.value.Clear();
    }
    FlushProcessStreams();
    GcStressEnd();  // a raise may have skipped its own end
    return outcome;
}
