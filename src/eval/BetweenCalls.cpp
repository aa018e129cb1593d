#include "BetweenCalls.h"

#include "InterpreterObjects.h"

#include <ruby/thread.h>

#include "Evaluator.h"
#include "platform/Platform.h"

namespace {
VALUE KeptError = Qnil;     // registered with the garbage collector
bool KeptRegistered = false;

struct Waiting {
    void (*wait)(void*);
    void* context;
};
} // namespace

static void* RunWait(void* waiting)
{
    Waiting* w = static_cast<Waiting*>(waiting);
    w->wait(w->context);
    return nullptr;
}

static void KeepError(VALUE error)
{
    if (!KeptRegistered) {
        rb_global_variable(&KeptError);
        KeptRegistered = true;
    }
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
    Waiting waiting = {wait, context};
    Waiting* w = &waiting;
    // Trap handlers and interrupts run here when the wait returns: they are
    // the interpreter's own code.
    PlatformEnterInterpreter();
    ProtectResult r = RubyProtect([=] {
        rb_thread_call_without_gvl(RunWait, w, wake, context);
        return Qnil;
    });
    if (r.Failed())
        KeepError(r.error);
    PlatformLeaveInterpreter();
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
