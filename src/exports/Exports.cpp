// The exported functions. Each one catches everything: no C++ exception ever
// reaches the host. A call that ends without a result returns null and leaves
// its reason for GetRubyError.
#include "tessary.h"

#include <new>
#include <string>

#include "state/LibraryState.h"
#include "state/ResultBlock.h"
#include "state/WindowFinder.h"
#include "support/PerThread.h"

namespace {
// This thread's reason for its latest failure, and the error class of its
// latest evaluation.
struct ThreadErrors {
    std::string error, errorClass;
};
const char OutOfMemoryText[] = "Out of memory";
} // namespace

// Null only when even they cannot be made.
static ThreadErrors* Errors() noexcept
{
    try {
        return &PerThread<ThreadErrors>::Mine();
    } catch (...) {
        return nullptr;
    }
}

static void SetLastError(const char* message) noexcept
{
    ThreadErrors* errors = Errors();
    if (!errors)
        return;
    try {
        errors->error = message;
    } catch (...) {
        errors->error.clear();
    }
}

// Runs an export's work; a C++ exception becomes the failed answer (null,
// or -1 for a status) with its reason kept for GetRubyError.
template <class F> static auto Guarded(F call, decltype(call()) failed = {}) noexcept -> decltype(call())
{
    try {
        auto result = call();
        if (ThreadErrors* errors = Errors())
            errors->error.clear();
        return result;
    } catch (const std::bad_alloc&) {
        SetLastError(OutOfMemoryText);
    } catch (const std::exception& e) {
        SetLastError(e.what());
    } catch (...) {
        SetLastError("Unknown error");
    }
    return failed;
}

// An evaluation, whose error class goes to this thread's.
static char* Evaluate(const char* code, const char* fileName) noexcept
{
    ThreadErrors* errors = Errors();
    if (!errors)
        return nullptr;
    errors->errorClass.clear();
    return Guarded([=] { return EvaluateForHost(code, fileName, errors->errorClass); });
}

// A copy of one of this thread's texts for the host.
static char* ErrorText(std::string ThreadErrors::*text) noexcept
{
    try {
        ThreadErrors* errors = Errors();
        return AllocResultString(errors ? errors->*text : std::string(OutOfMemoryText));
    } catch (...) {
        return nullptr;
    }
}

extern "C" {

TESSARY_API const char* TESSARY_CALL ConnectRuby(const void*)
{
    return Guarded([] { return ConnectInterpreter(); });
}

TESSARY_API char* TESSARY_CALL EvalRuby(const char* code)
{
    return Evaluate(code, nullptr);
}

TESSARY_API char* TESSARY_CALL EvalRubyNamed(const char* code, const char* fileName)
{
    return Evaluate(code, fileName);
}

TESSARY_API char* TESSARY_CALL GetRubyOutput(const char* defaultText)
{
    return Guarded([defaultText] { return OutputForHost(defaultText); });
}

TESSARY_API char* TESSARY_CALL FindConnectedWindow(const char* captionPart, const char* classPart)
{
    return Guarded([=] { return AllocResultString(FindWindowText(captionPart, classPart)); });
}

// No Guarded here: it must stay safe in a signal handler, and it cannot fail.
TESSARY_API void TESSARY_CALL InterruptRuby(void)
{
    InterruptForHost();
}

TESSARY_API void TESSARY_CALL FreeRubyText(char* text)
{
    FreeResultString(text);
}

TESSARY_API const char* TESSARY_CALL GetTessaryVersion(void)
{
    try {
        return VersionText();
    } catch (...) {
        return "";
    }
}

TESSARY_API char* TESSARY_CALL GetRubyError(void)
{
    return ErrorText(&ThreadErrors::error);
}

TESSARY_API int TESSARY_CALL CloseRuby(void)
{
    ThreadErrors* errors = Errors();
    if (!errors)
        return -1;
    errors->errorClass.clear();
    std::string error;
    int status = Guarded([&] { return CloseForHost(error, errors->errorClass); }, -1);
    if (!error.empty())
        SetLastError(error.c_str());
    return status;
}

TESSARY_API char* TESSARY_CALL GetRubyErrorClass(void)
{
    return ErrorText(&ThreadErrors::errorClass);
}
}
