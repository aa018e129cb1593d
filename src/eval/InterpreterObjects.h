// The few objects every evaluation needs, made by start-up and kept for the
// life of the interpreter.
#pragma once
#include "interp/RubyApi.h"

// TOPLEVEL_BINDING, where every evaluation runs; 0 until start-up made it.
VALUE TopLevelBinding();
// The frozen file name "eval" that backtraces and syntax errors show.
VALUE EvalFileName();
// The console that stands in for $stdin, $stdout and $stderr; 0 until
// start-up installed it, and so the sign that the interpreter runs.
VALUE TheConsole();

// Start-up's part, once each object is made.
void KeepTopLevel(VALUE binding, VALUE fileName);
void KeepConsole(VALUE console);
