// The library-wide state behind the exports, and the steps of each export
// that uses it. This module is the state's only owner: whether the
// interpreter is connected, and why its self-test failed if it did. The
// output of evaluations belongs to the output capture (eval/OutputCapture).
//
// Each function throws (LibraryError, std::bad_alloc) where the call ends
// without a result.
#pragma once
#include <string>

extern const char ConnectedText[];
extern const char ConnectedBeforeText[];
extern const char NotLoadedText[];
extern const char ClosedText[];
extern const char CannotRestartText[];

// Starts the interpreter once and runs the self-test; the static text of
// the answer. Any thread may call; the first call's thread owns the
// interpreter, and concurrent first calls start it once.
const char* ConnectInterpreter();

// The host-owned answer of evaluating code, named fileName ("eval" when null
// or empty): its value's text, or the error message. errorClass is set to
// the name of the exception's class when the code failed, and emptied
// otherwise. Only on the interpreter's thread.
char* EvaluateForHost(const char* code, const char* fileName, std::string& errorClass);

// Ends the interpreter as ruby ends a program (CloseRuby): the exit status
// ruby would give; error and errorClass are the message and class of the
// error that decided it, or empty. Its output stays for GetRubyOutput.
// Afterwards every call answers that the interpreter was closed. Only on the
// interpreter's thread, outside an evaluation.
int CloseForHost(std::string& error, std::string& errorClass);

// The same at the process's normal end, printing to its own streams; does
// nothing where it cannot be done safely. Registered by the first connection.
void CloseAtProcessExit();

// Stops the host's evaluation that is running, if one is. Any thread, and
// signal handlers: it takes no lock and allocates nothing.
void InterruptForHost() noexcept;

// The host-owned text of the latest evaluation's output, or a copy of
// defaultText when it printed nothing. Any thread, at any time.
char* OutputForHost(const char* defaultText);

// The static text of GetTessaryVersion: this library's version, then the
// Ruby it carries.
const char* VersionText();

// The self-test: "1+1" must give 2 and a print must reach the console.
// Throws LibraryError "Ruby can't calculate!" or "Ruby can't write!".
void RunSelfTest();
