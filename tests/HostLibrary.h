// The library as a host sees it, loaded through the hosts' own loader.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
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
