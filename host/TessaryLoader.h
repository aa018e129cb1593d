// The library as every host sees it: loaded at run time and called through
// the exports it finds by name. The host program, the tests and the
// benchmarks all load it through this one header.
#pragma once
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

#include "tessary.h"
#include "../src/exports/ExportTable.h"

// One member per export, named in the export table.
struct TessaryExports {
    void* handle = nullptr; // the loaded module (HMODULE on Windows)
#define TESSARY_MEMBER(name, ordinal, bytes, member, text) decltype(&name) member = nullptr;
    TESSARY_EXPORTS(TESSARY_MEMBER)
#undef TESSARY_MEMBER
};

// Loads the library file at path and finds every export. False, with the
// reason in error, when the file cannot be loaded or lacks an export.
inline bool LoadTessary(const char* path, TessaryExports& exports, std::string& error)
{
#ifdef _WIN32
    HMODULE handle = LoadLibraryA(path);
    if (!handle) {
        error = std::string(path) + ": cannot be loaded (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    auto find = [handle](const char* name) { return reinterpret_cast<void*>(GetProcAddress(handle, name)); };
#else
    void* handle = dlopen(path, RTLD_NOW);
    if (!handle) {
        error = dlerror();
        return false;
    }
    auto find = [handle](const char* name) { return dlsym(handle, name); };
#endif
    exports.handle = reinterpret_cast<void*>(handle);
#define TESSARY_FIND(name, ordinal, bytes, member, text)                                                               \
    exports.member = reinterpret_cast<decltype(&name)>(find(#name));                                                   \
    if (!exports.member) {                                                                                             \
        error = std::string(path) + ": the library lacks the export " #name;                                           \
        return false;                                                                                                  \
    }
    TESSARY_EXPORTS(TESSARY_FIND)
#undef TESSARY_FIND
    return true;
}

// Lets go of the library (the library itself stays in the process: the
// interpreter inside it lives on).
inline void UnloadTessary(TessaryExports& exports)
{
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(exports.handle));
#else
    dlclose(exports.handle);
#endif
    exports = TessaryExports();
}
