// The few objects every evaluation needs, made by start-up
// (InterpreterStartup.cpp) and kept there in variables registered with the
// garbage collector.
#pragma once
#include "interp/RubyApi.h"

// TOPLEVEL_BINDING, where every evaluation runs, and the frozen file name
// "eval" that backtraces and syntax errors show. Valid once started.
VALUE TopLevelBinding();
VALUE EvalFileName();
// The console that stands in for $stdin, $stdout and $stderr.
VALUE TheConsole();
