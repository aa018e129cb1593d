#include "Backtraces.h"

#include "interp/RubyApi.h"

// Ruby's C interface has no way to evaluate in a binding without a method
// frame, so the frame is taken off where backtraces are handed to code. The
// wrappers of caller and caller_locations are one frame themselves, hence
// the level one further up.
static const char HideFrameCode[] = R"(
module Tessary
  module HostFrame
    def self.drop(trace)
      last = trace&.last
      foreign = case last
                when String then last == "#{$0}:in `eval'"
                when Thread::Backtrace::Location then last.path.nil? && last.label == 'eval'
                end
      foreign ? trace[0...-1] : trace
    end

    def self.up(start, length)
      case start
      when Integer
        start += 1 if start >= 0
      when Range
        first, last = start.begin, start.end
        if first.is_a?(Integer) && first >= 0
          last += 1 if last.is_a?(Integer) && last >= 0
          start = Range.new(first + 1, last, start.exclude_end?)
        end
      end
      length.nil? ? [start] : [start, length]
    end
  end
end

Kernel.prepend(Module.new do
  private

  def caller(start = 1, length = nil)
    Tessary::HostFrame.drop(super(*Tessary::HostFrame.up(start, length)))
  end

  def caller_locations(start = 1, length = nil)
    Tessary::HostFrame.drop(super(*Tessary::HostFrame.up(start, length)))
  end
end)

Exception.prepend(Module.new do
  def backtrace = Tessary::HostFrame.drop(super)
  def backtrace_locations = Tessary::HostFrame.drop(super)
end)
)";

void HideEvaluatorFrame()
{
    VALUE args[] = {rb_str_new_cstr(HideFrameCode), rb_str_new_cstr("<internal:tessary>"), INT2FIX(1)};
    rb_mod_module_eval(3, args, rb_cObject);
    RB_GC_GUARD(args[0]);
}
