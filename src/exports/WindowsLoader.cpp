// Tessary.dll on Windows: the module a host loads. It depends on nothing but
// the system, so a plain LoadLibrary of it works from any host in any
// folder. On first use it loads the library itself, TessaryCore.dll, from
// its own folder with LOAD_WITH_ALTERED_SEARCH_PATH, so that Windows looks
// for the core's dependencies (the Ruby runtime) in that folder too, and
// then forwards each export to the core. The core is never unloaded: the
// interpreter inside it lives for the life of the process.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "tessary.h"

namespace {

INIT_ONCE Once = INIT_ONCE_STATIC_INIT;
HMODULE Core = nullptr;
char LoadFailure[1024] = "";

BOOL CALLBACK LoadCore(PINIT_ONCE, PVOID, PVOID*)
{
    HMODULE self = nullptr;
    wchar_t path[MAX_PATH + 32];
    DWORD n = 0;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&LoadCore), &self))
        n = GetModuleFileNameW(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        snprintf(LoadFailure, sizeof LoadFailure, "Tessary.dll cannot find its own folder (error %lu)", GetLastError());
        return TRUE;
    }
    while (n > 0 && path[n - 1] != L'\\' && path[n - 1] != L'/')
        n--;
    wcscpy(path + n, L"TessaryCore.dll");
    Core = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!Core) {
        char folder[MAX_PATH * 3] = "";
        path[n] = L'\0';
        WideCharToMultiByte(CP_ACP, 0, path, -1, folder, sizeof folder, nullptr, nullptr);
        snprintf(LoadFailure, sizeof LoadFailure,
                 "TessaryCore.dll or the Ruby runtime beside it could not be loaded from %s (error %lu)", folder,
                 GetLastError());
    }
    return TRUE;
}

// The core's export, or null when the core could not be loaded.
template <class F> F Forward(const char* name)
{
    InitOnceExecuteOnce(&Once, LoadCore, nullptr, nullptr);
    return Core ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Core, name))) : nullptr;
}

char* CopyText(const char* text)
{
    size_t n = strlen(text);
    char* block = static_cast<char*>(GlobalAlloc(GMEM_FIXED, n + 1));
    if (block)
        memcpy(block, text, n + 1);
    return block;
}

} // namespace

extern "C" {

TESSARY_API const char* TESSARY_CALL ConnectRuby(const void* unused)
{
    auto f = Forward<decltype(&ConnectRuby)>("ConnectRuby");
    return f ? f(unused) : nullptr;
}

TESSARY_API char* TESSARY_CALL EvalRuby(const char* code)
{
    auto f = Forward<decltype(&EvalRuby)>("EvalRuby");
    return f ? f(code) : nullptr;
}

TESSARY_API char* TESSARY_CALL GetRubyOutput(const char* defaultText)
{
    auto f = Forward<decltype(&GetRubyOutput)>("GetRubyOutput");
    return f ? f(defaultText) : nullptr;
}

TESSARY_API char* TESSARY_CALL FindConnectedWindow(const char* captionPart, const char* classPart)
{
    auto f = Forward<decltype(&FindConnectedWindow)>("FindConnectedWindow");
    return f ? f(captionPart, classPart) : nullptr;
}

TESSARY_API char* TESSARY_CALL GetRubyError(void)
{
    auto f = Forward<decltype(&GetRubyError)>("GetRubyError");
    return f ? f() : CopyText(LoadFailure);
}

TESSARY_API char* TESSARY_CALL GetRubyErrorClass(void)
{
    auto f = Forward<decltype(&GetRubyErrorClass)>("GetRubyErrorClass");
    return f ? f() : CopyText("");
}

// Windows has no signal handlers; a console control handler runs on a
// thread of its own, where a lookup (or the core's first load) is safe.
TESSARY_API void TESSARY_CALL InterruptRuby(void)
{
    auto f = Forward<decltype(&InterruptRuby)>("InterruptRuby");
    if (f)
        f();
}

// Every result block is fixed global memory, whichever module made it.
TESSARY_API void TESSARY_CALL FreeRubyText(char* text)
{
    if (text)
        GlobalFree(text);
}

TESSARY_API const char* TESSARY_CALL GetTessaryVersion(void)
{
    auto f = Forward<decltype(&GetTessaryVersion)>("GetTessaryVersion");
    return f ? f() : TESSARY_VERSION " (Ruby runtime not loaded)";
}

}
