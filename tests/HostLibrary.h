// The library as a host sees it: loaded with dlopen, called by name.
#pragma once
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tessary.h"

struct Library {
    void* handle = nullptr;
    decltype(&ConnectRuby) connect = nullptr;
    decltype(&EvalRuby) eval = nullptr;
    decltype(&GetRubyOutput) output = nullptr;
    decltype(&FindConnectedWindow) find = nullptr;
    decltype(&GetRubyError) error = nullptr;

    void Load()
    {
        handle = dlopen(TESSARY_LIBRARY, RTLD_NOW);
        ASSERT_NE(handle, nullptr) << dlerror();
        connect = reinterpret_cast<decltype(connect)>(dlsym(handle, "ConnectRuby"));
        eval = reinterpret_cast<decltype(eval)>(dlsym(handle, "EvalRuby"));
        output = reinterpret_cast<decltype(output)>(dlsym(handle, "GetRubyOutput"));
        find = reinterpret_cast<decltype(find)>(dlsym(handle, "FindConnectedWindow"));
        error = reinterpret_cast<decltype(error)>(dlsym(handle, "GetRubyError"));
        ASSERT_TRUE(connect && eval && output && find && error);
    }
};

// Text of a host-owned block, which is freed; "<null>" for no result.
inline std::string Take(char* block)
{
    if (!block)
        return "<null>";
    std::string text(block);
    free(block);
    return text;
}

// Makes the next start-up load code from RUBYLIB before the self-test runs,
// in the place of rubygems. Returns the file to remove afterwards.
inline std::string PlantStartupCode(const std::string& code)
{
    char dir[] = "/tmp/tessary-lib-XXXXXX";
    if (!mkdtemp(dir))
        return "";
    std::string file = std::string(dir) + "/rubygems.rb";
    std::ofstream(file) << code;
    setenv("RUBYLIB", dir, 1);
    return file;
}

inline void RemovePlanted(const std::string& file)
{
    unlink(file.c_str());
    rmdir(file.substr(0, file.rfind('/')).c_str());
}
