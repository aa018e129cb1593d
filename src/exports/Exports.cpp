// The exported functions. Each one catches everything: no C++ exception ever
// reaches the host. A call that ends without a result returns null and leaves
// its reason for GetRubyError.
#include "tessary.h"

#include <new>
#include <string>

#include "state/LibraryState.h"
#include "state/ResultBlock.h"
#include "state/WindowFinder.h"

static thread_local std::string LastError;
static thread_local std::string LastErrorClass;   // of this thread's latest EvalRuby

static void SetLastError(const char* message) noexcept
{
    try {
        LastError = message;
    } catch (...) {
        LastError.clear();
    }
}

// Runs an export's work; a C++ exception becomes the failed answer (null,
// or -1 for a status) with its reason kept for GetRubyError.
template <class F> static auto Guarded(F call, decltype(call()) failed = {}) noexcept -> decltype(call())
{
    try {
        auto result = call();
        LastError.clear();
        return result;
    } catch (const std::bad_alloc&) {
        SetLastError("Out of memory");
    } catch (const std::exception& e) {
        SetLastError(e.what());
    } catch (...) {
        SetLastError("Unknown error");
    }
    return failed;
}

extern "C" {

TESSARY_API const char* TESSARY_CALL ConnectRuby(const void*)
{
    return Guarded([] { return ConnectInterpreter(); });
}

TESSARY_API char* TESSARY_CALL EvalRuby(const char* code)
{
    LastErrorClass.clear();
    return Guarded([code] { return EvaluateForHost(code, nullptr, LastErrorClass); });
}

TESSARY_API char* TESSARY_CALL EvalRubyNamed(const char* code, const char* fileName)
{
    LastErrorClass.clear();
    return Guarded([=] { return EvaluateForHost(code, fileName, LastErrorClass); });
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
    try {
        return AllocResultString(LastError);
    } catch (...) {
        return nullptr;
    }
}

TESSARY_API int TESSARY_CALL CloseRuby(void)
{
    LastErrorClass.clear();
    std::string error;
    int status = Guarded([&] { return CloseForHost(error, LastErrorClass); }, -1);
    if (!error.empty())
        SetLastError(error.c_str());
    return status;
}

TESSARY_API char* TESSARY_CALL GetRubyErrorClass(void)
{
    try {
        return AllocResultString(LastErrorClass);
    } catch (...) {
        return nullptr;
    }
}

}
