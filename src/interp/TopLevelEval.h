// Evaluation of code as the top of the Ruby stack, as `ruby -e` runs its
// code: no method frame of the call that starts it, so caller, backtraces
// and Thread#backtrace show only the code's own frames.
#pragma once
#include "RubyApi.h"

// Evaluates code (a String) in binding, which must be the value of
// TOPLEVEL_BINDING, under file name file from line 1, with realPath (a
// String, or nil) as the file's real path for __dir__ and require_relative;
// the top-level locals it assigns stay in the binding for later calls.
// When TOPLEVEL_BINDING no longer names binding (evaluated code reassigned
// it), the code is evaluated through Binding#eval instead, with that call's
// frame. Raises what the code raises, SyntaxError included. As a main file
// (mainFile), the code is compiled as ruby compiles its main script, where
// a `return` at the top level ends the code (running its ensure clauses)
// instead of raising LocalJumpError.
VALUE EvalAtTopLevel(VALUE binding, VALUE code, VALUE file, VALUE realPath, bool mainFile = false);
