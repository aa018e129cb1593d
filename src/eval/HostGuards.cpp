#include "HostGuards.h"

#include "interp/RubyApi.h"
#include "platform/Platform.h"

static VALUE NotInHost(int, VALUE*, VALUE)
{
    rb_raise(rb_eNotImpError, "%s() is not available inside a host program", rb_id2name(rb_frame_this_func()));
}

// Module-function style, as Ruby defines them: private on instances, public
// on the module. A function Ruby itself lacks here (fork and daemon on
// Windows) stays Ruby's: it raises NotImplementedError too, and
// respond_to? answers false for it, which code checks before forking.
static void Guard(VALUE module, const char* name)
{
    if (!rb_respond_to(module, rb_intern(name)))
        return;
    DefineRubyMethod(ModuleFunction, module, name, NotInHost);
}

// Runs on each new Ruby thread before its code: the threads inherit the
// mask of the thread that made them, which is the host's.
static void OnThreadBegin(rb_event_flag_t, VALUE, VALUE, ID, VALUE)
{
    PlatformKeepHostSignalsOff();
}

void InstallHostGuards()
{
    static bool hooked = false;
    if (!hooked) {
        rb_add_event_hook(OnThreadBegin, RUBY_EVENT_THREAD_BEGIN, Qnil);
        hooked = true;
    }
    Guard(rb_mKernel, "exit!");
    Guard(rb_mProcess, "exit!");
    Guard(rb_mKernel, "exec");
    Guard(rb_mProcess, "exec");
    Guard(rb_mKernel, "fork");
    Guard(rb_mProcess, "fork");
    Guard(rb_mProcess, "daemon");
    // Every Ruby-level fork goes through Process._fork.
    if (rb_respond_to(rb_mProcess, rb_intern("_fork")))
        DefineRubyMethod(SingletonMethod, rb_mProcess, "_fork", NotInHost);
}
