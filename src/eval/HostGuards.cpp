#include "HostGuards.h"

#include "interp/RubyApi.h"

static VALUE NotInHost(int, VALUE*, VALUE)
{
    rb_raise(rb_eNotImpError, "%s() is not available inside a host program", rb_id2name(rb_frame_this_func()));
}

// Module-function style, as Ruby defines them: private on instances, public
// on the module.
static void Guard(VALUE module, const char* name)
{
    DefineRubyMethod(ModuleFunction, module, name, NotInHost);
}

void InstallHostGuards()
{
    Guard(rb_mKernel, "exit!");
    Guard(rb_mProcess, "exit!");
    Guard(rb_mKernel, "exec");
    Guard(rb_mProcess, "exec");
    Guard(rb_mKernel, "fork");
    Guard(rb_mProcess, "fork");
    Guard(rb_mProcess, "daemon");
    // Every Ruby-level fork goes through Process._fork.
    DefineRubyMethod(SingletonMethod, rb_mProcess, "_fork", NotInHost);
}
