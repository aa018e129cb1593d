#include "Evaluator.h"

#include <ruby/encoding.h>

#include <cstring>

#include "BetweenCalls.h"
#include "ChildProcesses.h"
#include "Console.h"
#include "InterpreterEntry.h"
#include "InterpreterObjects.h"
#include "Interruption.h"
#include "interp/ErrorText.h"
#include "interp/KeptValue.h"
#include "interp/TopLevelEval.h"
#include "interp/ValueToVariant.h"
#include "support/LibraryError.h"

namespace {
KeptValue LastError; // the exception that ended the previous evaluation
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
    bool named = fileName && *fileName;
    if (!named) {
        code = HostText(bytes, length);
    } else {
        // Named code is read as Ruby reads a file: UTF-8, unless a magic
        // comment says otherwise; a top-level return ends it, as in ruby's
        // main script.
        code = rb_utf8_str_new(bytes, length);
        file = rb_obj_freeze(HostText(fileName, static_cast<long>(strlen(fileName))));
        realPath = RealPathOf(file);
    }
    VALUE result = EvalAtTopLevel(TopLevelBinding(), code, file, realPath, named);
    RB_GC_GUARD(file);
    RB_GC_GUARD(realPath);
    GcStressBegin();
    ValueToVariant(result, value, items);
    GcStressEnd();
    return Qnil;
}

// Tessary.last_error
static VALUE LastErrorOf(VALUE)
{
    return LastError;
}

void InstallLastError()
{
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
    GcStressEnd(); // a raise may have skipped its own end
    return outcome;
}
