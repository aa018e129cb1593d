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
// STDERR after each evaluation: they are the process's, and would otherwise
// be written only when the interpreter ends, if ever. Errors are dropped.
void FlushProcessStreams();

// The process's own STDOUT (0) or STDERR (1), as found by MakeConsole.
VALUE ProcessStream(int which);
