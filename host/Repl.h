// The REPL on a terminal: libedit's line editing, history and completion;
// each entry evaluated as a whole once Ruby's parser finds it complete.
#pragma once
#include "Library.h"

// Runs until the end of input or an exit; the exit status. noprompt: lines
// from standard input as they come, no prompt, no editing, values plain.
int RunRepl(const Library& lib, bool noprompt);
