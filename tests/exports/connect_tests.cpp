// Connecting, the answers before it, the version, and what the interpreter
// brings along when it starts: RubyGems on first need, YJIT on request.
#include <string.h>

#include <string>

#include "ExportTest.h"

TEST_F(NotConnected, EvalAndOutputAnswerNotLoaded)
{
    const char* args[] = {"1+1", "", nullptr};
    for (const char* arg : args) {
        ExpectSeparateBlocks(lib.eval(arg), lib.output(arg), "Ruby interpreter not loaded!");
        EXPECT_EQ(Error(), "");
    }
}

TEST_F(NotConnected, ConnectOnceThenSameStaticText)
{
    int junk = 0;
    const char* first = lib.connect(&junk);
    EXPECT_STREQ(first, "Ruby interpreter connected!");
    const char* second = lib.connect(nullptr);
    EXPECT_STREQ(second, "Ruby interpreter was connected before!");
    EXPECT_EQ(lib.connect(reinterpret_cast<const void*>(1)), second);
    // The self-test's own output never reaches the host.
    EXPECT_EQ(Output("default"), "default");
}

// The version is static text of the library, there before any connection.
TEST_F(NotConnected, VersionNamesTheLibraryAndItsRuby)
{
    const char* version = lib.version();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version).rfind(TESSARY_VERSION " (ruby 3.1.", 0), 0u) << version;
    EXPECT_EQ(version[strlen(version) - 1], ')');
    EXPECT_EQ(lib.version(), version);
    ASSERT_TRUE(lib.connect(nullptr));
    EXPECT_EQ(Eval("\"#{RUBY_VERSION}p#{RUBY_PATCHLEVEL}\""),
        std::string(version).substr(
            strlen(TESSARY_VERSION " (ruby "), strlen(version) - strlen(TESSARY_VERSION " (ruby ") - 1));
}

// Every kind of result block goes back through FreeRubyText; null is ignored.
TEST_F(NotConnected, FreeRubyTextReleasesEveryResult)
{
    lib.freeText(nullptr);
    lib.freeText(lib.eval("1"));
    ASSERT_TRUE(lib.connect(nullptr));
    lib.freeText(lib.eval("puts 'x' * 100; 'y' * 1000"));
    lib.freeText(lib.output(""));
    lib.freeText(lib.output("default"));
    lib.freeText(lib.find("no such window", nullptr));
    lib.freeText(lib.error());
    EXPECT_EQ(Eval("1+1"), "2");
}

TEST_F(NotConnected, ReloadingTheLibraryKeepsTheInterpreter)
{
    ASSERT_TRUE(lib.connect(nullptr));
    EXPECT_EQ(Eval("$kept = 7"), "7");
    UnloadTessary(lib);
    lib.Load();
    EXPECT_STREQ(lib.connect(nullptr), "Ruby interpreter was connected before!");
    EXPECT_EQ(Eval("$kept"), "7");
}

TEST_F(Connected, RubyGemsWaitsUntilFirstNeeded)
{
    const char* loaded = "$LOADED_FEATURES.any? { _1.end_with?('/rubygems.rb') }";
    EXPECT_EQ(Eval(loaded), "False");
    EXPECT_EQ(Eval("Object.autoload?(:Gem)"), "rubygems");
    EXPECT_EQ(Eval("Gem::Version.new('1.10') > Gem::Version.new('1.9')"), "True");
    EXPECT_EQ(Eval(loaded), "True");
    // did_you_mean does not come with it: messages stay the exception's own.
    EXPECT_EQ(Eval("defined?(DidYouMean).inspect"), "nil");
    EXPECT_EQ(Eval("nosuch"), "undefined local variable or method `nosuch' for main:Object");
}

// A piece of RubyGems required before RubyGems itself (as Bundler does)
// brings RubyGems first, whole.
TEST_F(Connected, APieceOfRubyGemsFirstBringsRubyGems)
{
    EXPECT_EQ(Eval("Object.autoload?(:Gem)"), "rubygems");
    EXPECT_EQ(Eval("require 'rubygems/specification'"), "False"); // loaded with RubyGems, as in ruby
    EXPECT_EQ(Eval("Gem::Specification.respond_to?(:load_defaults)"), "True");
    EXPECT_EQ(Eval("require 'bundler'; Bundler.respond_to?(:setup)"), "True");
}

// Code on the load path runs when RubyGems is first needed, not at ConnectRuby.
TEST(StartupCode, RunsOnlyWhenGemIsFirstNamed)
{
    std::string file = PlantStartupCode("$planted = true; module Gem; end");
    Library lib;
    lib.Load();
    EXPECT_STREQ(lib.connect(nullptr), "Ruby interpreter connected!");
    EXPECT_EQ(Take(lib.eval("$planted.inspect")), "nil");
    EXPECT_EQ(Take(lib.eval("Gem; $planted")), "True");
    RemovePlanted(file);
}

struct JitCase {
    const char* name;
    const char* tessaryYjit; // null: unset
    const char* other;       // another variable set to ask for YJIT
    bool on;
};

// Printed by name: the struct's padding bytes are no text (and memcheck says so).
void PrintTo(const JitCase& c, std::ostream* os)
{
    *os << c.name;
}

class Jit : public testing::TestWithParam<JitCase> {};

TEST_P(Jit, OnOnlyWhenTheHostAsks)
{
    UnsetEnvironment("TESSARY_YJIT");
    if (GetParam().tessaryYjit)
        SetEnvironment("TESSARY_YJIT", GetParam().tessaryYjit);
    if (GetParam().other)
        SetEnvironment(GetParam().other, "--yjit");
    Library lib;
    lib.Load();
    ASSERT_STREQ(lib.connect(nullptr), "Ruby interpreter connected!") << Take(lib.error());
#if defined(__x86_64__) && !defined(_WIN32)
    bool on = GetParam().on;
#else
    bool on = false; // Ruby 3.1 has YJIT on x86-64 Linux and macOS only: asking is not an error
#endif
    EXPECT_EQ(Take(lib.eval("defined?(RubyVM::YJIT) && RubyVM::YJIT.enabled? ? 'on' : 'off'")), on ? "on" : "off");
    EXPECT_EQ(Take(lib.eval("def fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2); fib(20)")), "6765");
    EXPECT_EQ(Take(lib.eval("fib(21)")), "10946");
}

INSTANTIATE_TEST_SUITE_P(Environment, Jit,
    testing::Values(JitCase{"Unset", nullptr, nullptr, false}, JitCase{"One", "1", nullptr, true},
        JitCase{"Zero", "0", nullptr, false}, JitCase{"Empty", "", nullptr, false},
        JitCase{"RubysOwnVariable", nullptr, "RUBY_YJIT_ENABLE", false},
        JitCase{"RubyOptions", nullptr, "RUBYOPT", false}),
    [](const auto& info) { return std::string(info.param.name); });
