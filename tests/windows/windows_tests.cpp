// What only Windows has: the system's own texts for numbers, booleans and
// dates, the ANSI code page, real windows found by EnumWindows, the loader
// that a host's plain LoadLibrary finds, and the host state the interpreter's
// start-up touches. Run under Wine; the window cases need a display.
#include <windows.h>
#include <oleauto.h>

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "HostLibrary.h"

namespace {

class Connected : public testing::Test {
protected:
    Library lib;
    void SetUp() override
    {
        lib.Load();
        ASSERT_STREQ(lib.connect(nullptr), "Ruby interpreter connected!") << Take(lib.error());
    }
    std::string Eval(const std::string& code) { return Take(lib.eval(code.c_str())); }
};

// A system string as ANSI bytes, as the host receives texts.
std::string Ansi(BSTR text)
{
    int size = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(SysStringLen(text)), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(SysStringLen(text)), &result[0], size, nullptr, nullptr);
    SysFreeString(text);
    return result;
}

std::string SystemDateText(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, ULONG flags)
{
    SYSTEMTIME st = {};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    double date = 0;
    EXPECT_TRUE(SystemTimeToVariantTime(&st, &date));
    BSTR text = nullptr;
    EXPECT_EQ(VarBstrFromDate(date, LOCALE_USER_DEFAULT, flags, &text), S_OK);
    return Ansi(text);
}

std::string SystemNumberText(double value)
{
    BSTR text = nullptr;
    EXPECT_EQ(VarBstrFromR8(value, LOCALE_USER_DEFAULT, 0, &text), S_OK);
    return Ansi(text);
}

std::string SystemBooleanText(bool value)
{
    BSTR text = nullptr;
    EXPECT_EQ(VarBstrFromBool(value ? VARIANT_TRUE : VARIANT_FALSE, LOCALE_USER_DEFAULT, 0, &text), S_OK);
    return Ansi(text);
}

} // namespace

// Numbers, booleans and dates read as the system writes them in the user's
// locale (this suite also runs in a German locale, with its decimal comma).
TEST_F(Connected, SystemTextsOfValues)
{
    struct Case {
        const char* code;
        std::string answer;
    } cases[] = {
        {"2.5", SystemNumberText(2.5)},
        {"-0.125", SystemNumberText(-0.125)},
        {"1.0/3", SystemNumberText(1.0 / 3)},
        {"100.0", SystemNumberText(100.0)},
        {"123456.75", SystemNumberText(123456.75)},
        {"true", SystemBooleanText(true)},
        {"false", SystemBooleanText(false)},
        {"Time.utc(2000, 1, 2, 3, 4, 5)", SystemDateText(2000, 1, 2, 3, 4, 5, 0)},
        {"Time.utc(2024, 12, 31, 23, 59, 59)", SystemDateText(2024, 12, 31, 23, 59, 59, 0)},
        {"Time.utc(2000, 1, 2)", SystemDateText(2000, 1, 2, 0, 0, 0, VAR_DATEVALUEONLY)},
        {"Time.utc(1899, 12, 30, 3, 4, 5)", SystemDateText(1899, 12, 30, 3, 4, 5, VAR_TIMEVALUEONLY)},
        {"Time.utc(1899, 12, 29, 6)", SystemDateText(1899, 12, 29, 6, 0, 0, 0)},
        {"Time.utc(1850, 6, 15, 18, 30)", SystemDateText(1850, 6, 15, 18, 30, 0, 0)},
        {"require 'date'; Date.new(1850, 6, 7)", SystemDateText(1850, 6, 7, 0, 0, 0, VAR_DATEVALUEONLY)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.code), c.answer) << c.code;
    EXPECT_EQ(Eval("'1.5'.to_f * 2"), "3"); // Ruby itself keeps its own number syntax
}

// Code, results and output are bytes of the ANSI code page.
TEST_F(Connected, TextsAreInTheAnsiCodePage)
{
    std::string codePage = "Windows-" + std::to_string(GetACP());
    EXPECT_EQ(Eval("__ENCODING__.name"), codePage);
    EXPECT_EQ(Eval("Encoding.default_external.name"), codePage);
    if (GetACP() == 1252) {
        EXPECT_EQ(Eval("'caf\xe9'.length"), "4");
        EXPECT_EQ(Eval("'\xe9t\xe9'.upcase"), "\xc9T\xc9");
        Eval("puts 'na\xefve'");
        EXPECT_EQ(Take(lib.output("")), "na\xefve\r\n");
    }
}

// The standard library is found beside the DLLs, wherever the host runs;
// what the Windows build lacks fails as Ruby's normal LoadError.
TEST_F(Connected, StandardLibraryFromAnyWorkingDirectory)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    ASSERT_TRUE(SetCurrentDirectoryA(temp));
    struct Case {
        const char* code;
        const char* answer;
    } cases[] = {
        {"require 'date'; Date.new(2001, 2, 3).strftime('%F %a')", "2001-02-03 Sat"},
        {"require 'json'; JSON.generate([1, 'a'])", "[1,\"a\"]"},
        {"require 'zlib'; Zlib::Inflate.inflate(Zlib::Deflate.deflate('x' * 100)).size", "100"},
        {"require 'bigdecimal'; (BigDecimal('0.1') * 3).to_s", "0.3e0"},
        {"require 'stringio'; StringIO.new('a\nb').readlines.size", "2"},
        {"require 'openssl'", "cannot load such file -- openssl"},
        {"require 'fiddle'", "cannot load such file -- fiddle"},
        {"begin; require 'openssl'; rescue LoadError => e; e.class.name; end", "LoadError"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.code), c.answer) << c.code;
}

// The interpreter turns the system's error boxes off for the whole process
// takes the C runtime's signals and makes standard input binary when it
// starts; the host gets its own back.
static void HostInterruptHandler(int) {}

TEST(HostState, ErrorModeSignalHandlersAndInputModeSurviveConnecting)
{
    SetErrorMode(0);
    bool haveStdin = _fileno(stdin) >= 0;
    if (haveStdin)
        _setmode(_fileno(stdin), _O_TEXT);
    signal(SIGINT, HostInterruptHandler);
    signal(SIGTERM, SIG_IGN);
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    EXPECT_EQ(Take(lib.eval("ENV['PATH'].nil?")), "False");
    EXPECT_EQ(GetErrorMode(), 0u);
    EXPECT_EQ(signal(SIGINT, SIG_DFL), &HostInterruptHandler);
    EXPECT_EQ(signal(SIGTERM, SIG_DFL), SIG_IGN);
    if (haveStdin) {
        EXPECT_EQ(_setmode(_fileno(stdin), _O_TEXT), _O_TEXT); // the interpreter makes it binary
    }
}

// The loader alone in a folder loads (it needs nothing but the system), and
// says what it misses instead of failing the host.
TEST(Loader, WithoutTheCoreSaysWhy)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string dir = std::string(temp) + "tessary-alone-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    std::string copy = dir + "\\Tessary.dll";
    ASSERT_TRUE(CopyFileA(TESSARY_LIBRARY, copy.c_str(), FALSE));

    TessaryExports alone;
    std::string reason;
    ASSERT_TRUE(LoadTessary(copy.c_str(), alone, reason)) << reason;
    EXPECT_EQ(alone.connect(nullptr), nullptr);
    char* why = alone.error();
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find("TessaryCore.dll"), std::string::npos) << why;
    alone.freeText(why);
    EXPECT_EQ(alone.eval("1+1"), nullptr);
    EXPECT_EQ(std::string(alone.version()).rfind(TESSARY_VERSION, 0), 0u);
    UnloadTessary(alone);
    DeleteFileA(copy.c_str());
    RemoveDirectoryA(dir.c_str());
}

// The same functions by name and by the ordinals hosts may use instead.
TEST(Loader, OrdinalsReachTheSameFunctions)
{
    HMODULE module = LoadLibraryA(TESSARY_LIBRARY);
    ASSERT_NE(module, nullptr);
    struct Export {
        const char* name;
        int ordinal;
    };
#define EXPORT(name, ordinal, bytes, member, text) {#name, ordinal},
    const Export exports[] = {TESSARY_EXPORTS(EXPORT)};
#undef EXPORT
    for (const Export& e : exports) {
        ASSERT_NE(GetProcAddress(module, e.name), nullptr) << e.name;
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal))),
            reinterpret_cast<void*>(GetProcAddress(module, e.name)))
            << e.name;
    }
}

namespace {

// Real top-level windows of this process, found by the system's enumeration.
class Windows : public testing::Test {
protected:
    Library lib;
    std::vector<HWND> made;

    void SetUp() override
    {
        lib.Load();
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        for (const char* name : {"TessaryTestEditor", "TessaryTestViewer"}) {
            wc.lpszClassName = name;
            RegisterClassA(&wc);
        }
    }
    void TearDown() override
    {
        for (HWND w : made)
            DestroyWindow(w);
    }

    // A new window, on top of every earlier one.
    HWND Window(const std::string& caption, const char* className)
    {
        HWND w = CreateWindowExA(0, className, caption.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
            GetModuleHandleA(nullptr), nullptr);
        EXPECT_NE(w, nullptr) << "no desktop (run under xvfb-run)";
        ShowWindow(w, SW_SHOWNOACTIVATE);
        SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        made.push_back(w);
        return w;
    }

    static std::string Id(HWND w) { return std::to_string(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w))); }
};

} // namespace

TEST_F(Windows, FindsByTheSubstringRules)
{
    std::string tag = std::to_string(GetCurrentProcessId());
    std::string longCaption = std::string(250 - tag.size(), 'x') + tag + "MARK"; // 254 bytes: all seen
    HWND editor = Window("Alpha Editor " + tag, "TessaryTestEditor");
    HWND viewer = Window("Alpha Viewer " + tag, "TessaryTestViewer"); // topmost of the two
    HWND marked = Window(longCaption, "TessaryTestViewer");
    struct Case {
        std::string caption;
        const char* className;
        std::string found;
    } cases[] = {
        {"Alpha Viewer " + tag, nullptr, Id(viewer)},
        {tag, "TessaryTestEditor", Id(editor)},                                  // class mismatch first, then a match
        {"Editor " + tag, "Viewer", "0"}, {"alpha viewer " + tag, nullptr, "0"}, // case matters
        {"", "TessaryTestViewer", "0"}, // an empty caption part matches nothing
        {tag + "MARK", "Viewer", Id(marked)}, {longCaption + "x", nullptr, "0"}, // past 254 bytes nothing matches
    };
    for (const Case& c : cases)
        EXPECT_EQ(Take(lib.find(c.caption.c_str(), c.className)), c.found) << c.caption.substr(0, 30);

    std::string fromThread;
    std::thread([&] { fromThread = Take(lib.find(("Alpha Editor " + tag).c_str(), "")); }).join();
    EXPECT_EQ(fromThread, Id(editor));
}
