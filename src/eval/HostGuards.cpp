#include "HostGuards.h"

#include "interp/RubyApi.h"

static VALUE NotInHost(int, VALUE*, VALUE)
{
    rb_raise(rb_eNotImpError, "%s() is not available inside a host program", rb_id2name(rb_frame_this_func()));
}

// Module-function style, as Ruby defines them: private on instances, public
// on the module. (The parentheses bypass the C++ arity-checking macro.)
static void Guard(VALUE module, const char* name)
{
    (rb_define_module_function)(module, name, reinterpret_cast<VALUE (*)(ANYARGS)>(NotInHost), -1);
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
    rb_define_singleton_method(rb_mProcess, "_fork", reinterpret_cast<VALUE (*)(ANYARGS)>(NotInHost), -1);
}
