// The interpreter's end of program, as ruby ends one: the blocks code
// registered to run at the end, and the exit status ruby would give.
//
// Nothing here names a VALUE: the library's state layer calls it.
#pragma once
#include <string>

// How the end of program went: the exit status ruby would give (0, N after
// `exit N` in an at_exit block, 1 after an error there, 128 plus the number
// of a signal), and the error that decided it (empty when none).
struct Closing {
    int status = 0;
    std::string error;
    std::string errorClass;
};

// Does what ruby does when a program ends, as one evaluation: trap("EXIT"),
// at_exit and END blocks (last registered first), then ends the other Ruby
// threads, runs finalizers and closes Ruby's IO objects. What it prints goes
// to the console, or with toProcessStreams to the process's own standard
// output and error. The interpreter is gone afterwards and nothing may call
// into it again. Only on the interpreter's thread, which the caller checks.
// Throws LibraryError before the interpreter runs or once it is closing.
Closing CloseInterpreter(bool toProcessStreams);

// True once CloseInterpreter has begun: nothing may call into the
// interpreter any more.
bool InterpreterClosing();

// Registers the check that runs after every at_exit block and turns their
// outcome into the status; at start-up, under protection.
void InstallEndCheck();
