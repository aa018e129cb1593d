// Tessary.dll on Windows: the module a host loads. It depends on nothing but
// the system, so a plain LoadLibrary of it works from any host in any
// folder. On first use it loads the library itself, TessaryCore.dll, from
// its own folder with LOAD_WITH_ALTERED_SEARCH_PATH, so that Windows looks
// for the core's dependencies (the Ruby runtime) in that folder too, loads
// the DLLs beside it that Ruby's extensions import, and then forwards each
// export to the core. The core is never unloaded: the
// interpreter inside it lives for the life of the process.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <tuple>

#include "tessary.h"
#include "ExportTable.h"

namespace {

INIT_ONCE Once = INIT_ONCE_STATIC_INIT;
HMODULE Core = nullptr;
char LoadFailure[1024] = "";

// Ruby loads its extensions with a plain LoadLibrary, for which Windows looks
// for their imports beside the host's program, in the working folder and on
// PATH, never beside Ruby. So the DLLs they import from this folder are
// loaded here once, by their full paths, and are the ones the extensions
// bind to, wherever the host runs; the process's search path stays the
// host's. Named one by one, so that nothing else that lies in the folder
// (it may be the host's own) is loaded. A DLL of the same name already in
// the process serves as it is, as it would for any import of that name.
const wchar_t* const Companions[] = {
    L"zlib1.dll",                               // zlib
    L"libcrypto-3.dll", L"libcrypto-3-x64.dll", // openssl
    L"libssl-3.dll", L"libssl-3-x64.dll",       // openssl
    L"libssp-0.dll",                            // openssl's stack protector
    L"libffi-8.dll",                            // fiddle
    L"libgcc_s_dw2-1.dll",                      // bigdecimal and others, i686
};

void LoadCompanions(wchar_t* path, size_t pathSize, size_t folderLength)
{
    for (const wchar_t* name : Companions) {
        if (GetModuleHandleW(name) || folderLength + wcslen(name) >= pathSize)
            continue;
        wcscpy(path + folderLength, name);
        if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)          // (each width has its own names)
            LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH); // a failure shows as Ruby's LoadError
    }
}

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
    if (Core)
        LoadCompanions(path, sizeof path / sizeof path[0], n);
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

// What an export gives when the core could not be loaded: no result (null),
// or nothing done, except for these, which answer without Ruby.
template <auto Export> struct Of {
};

char* WithoutCore(Of<&GetRubyError>)
{
    return CopyText(LoadFailure);
}

char* WithoutCore(Of<&GetRubyErrorClass>)
{
    return CopyText("");
}

const char* WithoutCore(Of<&GetTessaryVersion>)
{
    return TESSARY_VERSION " (Ruby runtime not loaded)";
}

// Nothing was closed.
int WithoutCore(Of<&CloseRuby>)
{
    return -1;
}

// Every result block is fixed global memory, whichever module made it.
void WithoutCore(Of<&FreeRubyText>, char* text)
{
    if (text)
        GlobalFree(text);
}

template <auto Export, class... A> auto WithoutCore(Of<Export>, A...) -> decltype(Export(A()...))
{
    return decltype(Export(A()...))();
}

// Calls the core's export of the name, or the answer without it. Windows has
// no signal handlers: a console control handler that calls InterruptRuby
// runs on a thread of its own, where a lookup (or the core's first load) is
// safe.
template <auto Export, class... A> auto Call(const char* name, A... args)
{
    auto f = Forward<decltype(Export)>(name);
    return f ? f(args...) : WithoutCore(Of<Export>(), args...);
}

// The result and argument types of an export, as its declaration gives them.
template <class F> struct Signature;
template <class R, class... A> struct Signature<R(TESSARY_CALL*)(A...)> {
    using Result = R;
    template <size_t i> using Arg = std::tuple_element_t<i, std::tuple<A...>>;
};

} // namespace

// Each export forwards to the core. Every argument is a pointer, so the
// table's argument bytes tell how many there are (4 each on i686): up to
// four.
#define RESULT(name) Signature<decltype(&name)>::Result
#define ARG(name, i) Signature<decltype(&name)>::Arg<i>
#define FORWARD_0(name)                                                                                                \
    TESSARY_API RESULT(name)                                                                                           \
    TESSARY_CALL name()                                                                                                \
    {                                                                                                                  \
        return Call<&name>(#name);                                                                                     \
    }
#define FORWARD_4(name)                                                                                                \
    TESSARY_API RESULT(name)                                                                                           \
    TESSARY_CALL name(ARG(name, 0) a)                                                                                  \
    {                                                                                                                  \
        return Call<&name>(#name, a);                                                                                  \
    }
#define FORWARD_8(name)                                                                                                \
    TESSARY_API RESULT(name)                                                                                           \
    TESSARY_CALL name(ARG(name, 0) a, ARG(name, 1) b)                                                                  \
    {                                                                                                                  \
        return Call<&name>(#name, a, b);                                                                               \
    }
#define FORWARD_12(name)                                                                                               \
    TESSARY_API RESULT(name)                                                                                           \
    TESSARY_CALL name(ARG(name, 0) a, ARG(name, 1) b, ARG(name, 2) c)                                                  \
    {                                                                                                                  \
        return Call<&name>(#name, a, b, c);                                                                            \
    }
#define FORWARD_16(name)                                                                                               \
    TESSARY_API RESULT(name)                                                                                           \
    TESSARY_CALL name(ARG(name, 0) a, ARG(name, 1) b, ARG(name, 2) c, ARG(name, 3) d)                                  \
    {                                                                                                                  \
        return Call<&name>(#name, a, b, c, d);                                                                         \
    }
#define FORWARD(name, ordinal, bytes, member, text) FORWARD_##bytes(name)

extern "C" {
TESSARY_EXPORTS(FORWARD)
}
