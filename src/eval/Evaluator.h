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
