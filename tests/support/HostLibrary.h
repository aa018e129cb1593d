// The library as a host sees it, loaded through the hosts' own loader.
#pragma once
#include <stdlib.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <string>

#include "TessaryLoader.h"

// The library's own release call, once a Library has loaded it.
inline decltype(&FreeRubyText)& ReleaseText()
{
    static decltype(&FreeRubyText) release = nullptr;
    return release;
}

struct Library : TessaryExports {
    void Load()
    {
        std::string reason;
        ASSERT_TRUE(LoadTessary(TESSARY_LIBRARY, *this, reason)) << reason;
        ReleaseText() = freeText;
    }
};

// Text of a host-owned block, which is freed; "<null>" for no result.
inline std::string Take(char* block)
{
    if (!block)
        return "<null>";
    std::string text(block);
    ReleaseText()(block);
    return text;
}

inline void SetEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

// True when the tests run with the interpreter on a thread of its own
// (TESSARY_THREAD=own): the same cases, with the answers that differ.
inline bool OwnThreadMode()
{
    const char* mode = getenv("TESSARY_THREAD");
    return mode && std::string(mode) == "own";
}

inline void UnsetEnvironment(const char* name)
{
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

// Plants code as rubygems.rb in a folder put first on the load path through
// RUBYLIB: what loading RubyGems then runs. Returns the file to remove
// afterwards.
inline std::string PlantStartupCode(const std::string& code)
{
#ifdef _WIN32
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string dir = std::string(temp) + "tessary-lib-" + std::to_string(GetCurrentProcessId());
    if (!CreateDirectoryA(dir.c_str(), nullptr))
        return "";
#else
    char name[] = "/tmp/tessary-lib-XXXXXX";
    if (!mkdtemp(name))
        return "";
    std::string dir = name;
#endif
    std::string file = dir + "/rubygems.rb";
    std::ofstream(file) << code;
    SetEnvironment("RUBYLIB", dir.c_str());
    return file;
}

inline void RemovePlanted(const std::string& file)
{
    std::remove(file.c_str());
#ifdef _WIN32
    RemoveDirectoryA(file.substr(0, file.rfind('/')).c_str());
#else
    rmdir(file.substr(0, file.rfind('/')).c_str());
#endif
}
