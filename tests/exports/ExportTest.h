// The exports, loaded from the shared library and called by name as a host
// does. Every test runs in a fresh process, so each starts with the library
// in its not-connected state. The cases of the files named for a system
// (posix_*, linux_*) run only there; the rest run on Linux and, under Wine,
// on Windows.
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "HostLibrary.h"

class NotConnected : public testing::Test {
protected:
    Library lib;
    void SetUp() override { lib.Load(); }

    std::string Eval(const char* code) { return Take(lib.eval(code)); }
    std::string Output(const char* dflt = "") { return Take(lib.output(dflt)); }
    std::string Error() { return Take(lib.error()); }
};

class Connected : public NotConnected {
protected:
    void SetUp() override
    {
        NotConnected::SetUp();
        ASSERT_STREQ(lib.connect(nullptr), "Ruby interpreter connected!") << Error();
    }
};

// Two results of the same text: separate blocks, each the host's to free.
inline void ExpectSeparateBlocks(char* a, char* b, const char* text)
{
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, text);
    EXPECT_STREQ(b, text);
    ReleaseText()(a);
    ReleaseText()(b);
}

struct EvalCase {
    const char* code;
    std::string answer;
};

// gtest would otherwise print the raw bytes, unset ones included.
inline void PrintTo(const EvalCase& c, std::ostream* os)
{
    *os << c.code;
}

class Answers : public Connected, public testing::WithParamInterface<EvalCase> {};
