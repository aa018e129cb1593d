// The console: the object that stands in for the interpreter's $stdin,
// $stdout and $stderr. What code writes to it goes to the output capture;
// what code reads from it comes from the process's standard input.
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
