#include "HostGuards.h"

#include "interp/RubyApi.h"
#include "platform/Platform.h"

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

// Runs on each new Ruby thread before its code: the threads inherit the
// mask of the thread that made them, which is the host's.
static void OnThreadBegin(rb_event_flag_t, VALUE, VALUE, ID, VALUE)
{
    PlatformKeepHostSignalsOff();
}

// Starting a child makes pipes before the objects that own them, and calls
// the console's flush in between (Ruby flushes $stdout before it forks): an
// interrupt raised at that call would leave the pipes open for good. So
// interrupts wait while a child is started, and come at once after (the
// wait for its output or its end stays interruptible): a backtick command is
// started as IO.popen is, then read.
static const char ChildStartCode[] = R"(
module Kernel
  def `(command)
    io = IO.popen(command)
    output = io.read
    io.close
    output
  end
  private :`
end

module Kernel
  original_spawn = instance_method(:spawn)
  define_method(:spawn) do |*args, **options|
    Thread.handle_interrupt(Object => :on_blocking) { original_spawn.bind_call(self, *args, **options) }
  end
  private :spawn
end

class << Process
  original_spawn = instance_method(:spawn)
  define_method(:spawn) do |*args, **options|
    Thread.handle_interrupt(Object => :on_blocking) { original_spawn.bind_call(self, *args, **options) }
  end
end

class << IO
  original_popen = instance_method(:popen)
  define_method(:popen) do |*args, **options, &block|
    io = Thread.handle_interrupt(Object => :on_blocking) { original_popen.bind_call(self, *args, **options) }
    return io unless block && io
    begin
      block.call(io)
    ensure
      io.close unless io.closed?
    end
  end
end
)";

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
    DefineRubyMethod(SingletonMethod, rb_mProcess, "_fork", NotInHost);
    EvalLibraryRuby(ChildStartCode, "<internal:tessary/child_start>");
}
