// The console: the object that stands in for the interpreter's $stdin,
// $stdout and $stderr. What code writes to it goes to the output capture;
// what code reads from it comes from the process's standard input (its
// input reader, ConsoleInput). This module is its IO surface: the class, its
// write, the rest of the IO interface that Ruby's own code calls, and the
// refusal of what needs a file descriptor.
#pragma once
#include "interp/RubyApi.h"

// A new console object, of the class Tessary::Console; also notes the
// process's own STDOUT and STDERR for FlushProcessStreams. Raises like any
// definition; run it under protection.
VALUE MakeConsole();

// Writes out what Ruby holds in the buffers of the process's STDOUT and
// STDERR: the interpreter is never finalised, so nothing else would. Errors
// are dropped.
void FlushProcessStreams();

// Defines func as a console method, public on the class itself
// (module-function style) and on its instances: Ruby 3 reaches $stdin and
// $stdout with public calls.
template <class... A> void DefineConsoleMethod(VALUE klass, const char* name, VALUE (*func)(A...))
{
    DefineRubyMethod(SingletonMethod, klass, name, func);
    DefineRubyMethod(InstanceMethod, klass, name, func);
}

// The process's own STDOUT (0) or STDERR (1), as found by MakeConsole.
VALUE ProcessStream(int which);
