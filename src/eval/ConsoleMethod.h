// How a method of the console's class is defined, shared by its output
// (Console) and its input (ConsoleInput).
#pragma once
#include "interp/RubyApi.h"

// Defines func as a console method, public on the class itself
// (module-function style) and on its instances: Ruby 3 reaches $stdin and
// $stdout with public calls.
template <class... A> void DefineConsoleMethod(VALUE klass, const char* name, VALUE (*func)(A...))
{
    DefineRubyMethod(SingletonMethod, klass, name, func);
    DefineRubyMethod(InstanceMethod, klass, name, func);
}
