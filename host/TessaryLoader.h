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

struct TessaryExports {
    void* handle = nullptr;     // the loaded module (HMODULE on Windows)
    decltype(&ConnectRuby) connect = nullptr;
    decltype(&EvalRuby) eval = nullptr;
    decltype(&GetRubyOutput) output = nullptr;
    decltype(&FindConnectedWindow) find = nullptr;
    decltype(&GetRubyError) error = nullptr;
    decltype(&FreeRubyText) freeText = nullptr;
    decltype(&GetTessaryVersion) version = nullptr;
    decltype(&InterruptRuby) interrupt = nullptr;
    decltype(&GetRubyErrorClass) errorClass = nullptr;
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
    exports.connect = reinterpret_cast<decltype(exports.connect)>(find("ConnectRuby"));
    exports.eval = reinterpret_cast<decltype(exports.eval)>(find("EvalRuby"));
    exports.output = reinterpret_cast<decltype(exports.output)>(find("GetRubyOutput"));
    exports.find = reinterpret_cast<decltype(exports.find)>(find("FindConnectedWindow"));
    exports.error = reinterpret_cast<decltype(exports.error)>(find("GetRubyError"));
    exports.freeText = reinterpret_cast<decltype(exports.freeText)>(find("FreeRubyText"));
    exports.version = reinterpret_cast<decltype(exports.version)>(find("GetTessaryVersion"));
    exports.interrupt = reinterpret_cast<decltype(exports.interrupt)>(find("InterruptRuby"));
    exports.errorClass = reinterpret_cast<decltype(exports.errorClass)>(find("GetRubyErrorClass"));
    if (!exports.connect || !exports.eval || !exports.output || !exports.find || !exports.error
        || !exports.freeText || !exports.version || !exports.interrupt
        || !exports.errorClass) {
        error = std::string(path) + ": the library lacks an export";
        return false;
    }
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
