#include "ProgramEnd.h"

#include "Console.h"
#include "InterpreterEntry.h"
#include "InterpreterObjects.h"
#include "Interruption.h"
#include "interp/ErrorText.h"
#include "support/LibraryError.h"

namespace {
bool ClosingBegun = false;       // CloseInterpreter has begun
Closing& Outcome = *new Closing; // never destroyed: read at the process's end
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
        StatusFromEndBlocks(error); // raises nothing: its calls into Ruby are protected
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
