// The console's input reader: the methods of $stdin (gets, read, getc,
// each_line, ungetc, eof? and the rest) over the process's standard input.
//
// This module owns the reader of standard input and its last line; Ruby
// threads touch them only while holding the interpreter's lock.
#pragma once
#include "interp/RubyApi.h"

// Defines the reading methods on the console's class. Raises like any
// definition; run it under protection.
void DefineConsoleInput(VALUE consoleClass);
