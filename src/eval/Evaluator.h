// Evaluation of code in the interpreter, with the interpreter's errors
// turned into messages: nothing Ruby raises leaves this module.
#pragma once
#include <string>

#include "support/Variant.h"

struct Evaluation {
    bool succeeded = false;
    Variant value;          // the last expression's value, on success
    std::string error;      // the error's message, on failure
    std::string errorClass; // the name of the exception's class, on failure
};

// Evaluates code (up to its first NUL) against the top-level binding, so
// that methods, constants and top-level locals stay defined, and converts
// its value. Code that is not valid in the host's encoding is taken as
// bytes. An interruptible evaluation is one that RequestInterrupt may stop;
// it then fails with the text of the Interrupt. With ArrayItems::Checked an
// array value comes without its elements (they are only checked).
// Backtraces, __FILE__ and syntax errors name the code fileName, or "eval"
// when it is null or empty; named code is read as Ruby reads a file (UTF-8
// unless a magic comment says otherwise), with the real path of the file it
// names, if any. Only on the interpreter's thread
// (OnInterpreterThread): the caller checks, as Ruby crashes when entered
// from another. Throws LibraryError before the interpreter runs.
Evaluation EvaluateCode(const std::string& code, bool interruptible = false, ArrayItems items = ArrayItems::Kept,
                        const char* fileName = nullptr);

// Defines Tessary.last_error, the exception that ended the previous
// evaluation (nil when it gave a value): evaluated code can read more of a
// failure than its message. At start-up, under protection.
void InstallLastError();

// How the interpreter's end of program went: the exit status ruby would give
// (0, N after `exit N` in an at_exit block, 1 after an error there, 128 plus
// the number of a signal), and the error that decided it (empty when none).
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
