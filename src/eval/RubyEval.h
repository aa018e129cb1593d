// The evaluator component and its console.
//
// The first TRubyEval of the process starts the interpreter and points its
// standard input, output and error at the library's console; every later
// evaluator shares both. Whatever evaluated code writes to the console is
// captured: cut into the lines of an attached line list as it arrives, or,
// while no list is attached, collected as raw bytes in one output buffer.
#pragma once
#include <mutex>
#include <string>

#include "rtl/Component.h"
#include "rtl/StringList.h"
#include "rtl/Variant.h"

class TRubyEval : public TComponent {
public:
    // Throws Exception when the interpreter cannot be started (a later
    // construction tries again) or when called off the interpreter's thread.
    explicit TRubyEval(TComponent* owner);

    // Evaluates code (up to its first NUL) against the top-level binding, so
    // that methods, constants and top-level locals stay defined. On success
    // result holds the converted value; after an interpreter error it is
    // empty, or unchanged with a thrown Exception when Exceptions is true.
    void Eval(const std::string& code, Variant& result);
    void Execute(Variant& result) { Eval(expression_.Text(), result); }

    bool Success() const { return state_ == 0; }
    const std::string& ErrorMessage() const { return errorMessage_; }
    bool Exceptions() const { return exceptions_; }
    void SetExceptions(bool value) { exceptions_ = value; }
    TStringList& Expression() { return expression_; }
    void SetExpression(const TStringList& lines) { expression_.Assign(lines); }

    // What the console collected while no list was attached, since the last
    // BeginCapture or ClearOutput.
    static const std::string& Output();

private:
    bool CheckError(const std::string& message);

    int state_ = 0;
    bool exceptions_ = false;
    TStringList expression_;
    std::string errorMessage_;
};

// Held while the attached list changes: the console appends to it on the
// interpreter's thread while a host may read it from another. The capture
// functions below take it themselves.
extern std::mutex CaptureMutex;

// Empties the output buffer and attaches lines (or none); the first write
// replaces the list's lines, later ones continue them.
void BeginCapture(TStringList* lines);
// Empties the output buffer and the attached list.
void ClearOutput();
// Detaches the list; it keeps its lines, the buffer collects from now on.
void EndCapture();

// True when the calling thread is the one that started the interpreter (or
// none has been started yet).
bool OnInterpreterThread();
