#include "BetweenCalls.h"

#include "InterpreterEntry.h"
#include "InterpreterObjects.h"
#include "ProgramEnd.h"
#include "interp/KeptValue.h"

namespace {
KeptValue KeptError; // raised into the thread between calls, for the next evaluation
} // namespace

static void KeepError(VALUE error)
{
    if (NIL_P(KeptError)) {
        KeptError = error;
        return;
    }
    RubyProtect([=] {
        static ID idFullMessage = rb_intern("full_message");
        static ID idWrite = rb_intern("write");
        return rb_funcall(TheConsole(), idWrite, 1, rb_funcall(error, idFullMessage, 0));
    });
}

void WaitBetweenCalls(void (*wait)(void*), void (*wake)(void*), void* context)
{
    if (!TheConsole() || InterpreterClosing()) {
        wait(context);
        return;
    }
    // Trap handlers and interrupts run here when the wait returns: they are
    // the interpreter's own code.
    InterpreterEntry entry;
    ProtectResult r = RubyProtect([=] {
        CallWithoutRubyLock(
            TakeInterrupts, [=] { wait(context); }, [=] { wake(context); });
    });
    if (r.Failed())
        KeepError(r.error);
    RB_GC_GUARD(r.error);
}

void RaiseErrorFromBetweenCalls()
{
    if (NIL_P(KeptError))
        return;
    VALUE error = KeptError;
    KeptError = Qnil;
    rb_exc_raise(error);
}
