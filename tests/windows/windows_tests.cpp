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
#include <vector>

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

namespace {

// Text of the system's own conversion into a code page: the ANSI one, or
// UTF-8.
std::string Narrow(const std::wstring& wide, UINT codePage = CP_ACP)
{
    int n = static_cast<int>(wide.size());
    int size = WideCharToMultiByte(codePage, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), n, &result[0], size, nullptr, nullptr);
    return result;
}

std::string AnsiOf(const std::wstring& wide)
{
    return Narrow(wide);
}

// Ruby code for a UTF-8 string of the characters: \u escapes.
std::string Utf8Literal(const std::wstring& wide)
{
    std::string code = "\"";
    char escape[16];
    for (wchar_t c : wide) {
        snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        code += escape;
    }
    return code + "\"";
}

// Per ANSI code page (this suite also runs under 932, Japanese, and 1251,
// Cyrillic): a word the code page holds, and characters it does not.
struct CodePageWords {
    UINT codePage;
    std::wstring word;               // of more than one character
    std::wstring foreign;            // characters the code page lacks
    std::wstring constant;           // a word that can name a Ruby class
    std::vector<std::string> halves; // bytes of word that start or end inside a character
};
const CodePageWords Words[] = {
    {1252, L"na\u00efve caf\u00e9", L"\u0416\u3042", L"\u00c9t\u00e9", {}},
    // 表示 テスト is 95 5C 8E A6 20 83 65 83 58 83 67: 5C is '\', A6 is 'ｦ'.
    {932, L"\u8868\u793a \u30c6\u30b9\u30c8", L"\u00e9\u0416\u20ac", L"\uff25\u8868",
        {"\\", "\xa6", "\\\x8e", "\xa6 ", "\x95", "e\x83X"}},
    {1251, L"\u041f\u0440\u0438\u0432\u0435\u0442", L"\u00e9\u3042", L"\u041f\u0440\u0438", {}},
};
// The code page the locale of the run was chosen for, when there is one.
const CodePageWords& WordsOfThisCodePage()
{
    if (const char* expected = getenv("TESSARY_TEST_CODE_PAGE")) {
        EXPECT_EQ(GetACP(), static_cast<UINT>(atoi(expected))) << "Wine did not take the locale's code page";
    }
    for (const CodePageWords& w : Words)
        if (w.codePage == GetACP())
            return w;
    return Words[0];
}

} // namespace

// Code, results, output and error messages are bytes of the ANSI code page;
// a string in another encoding comes back as the system converts it.
TEST_F(Connected, TextsAreInTheAnsiCodePage)
{
    const CodePageWords& words = WordsOfThisCodePage();
    ASSERT_EQ(words.codePage, GetACP()) << "no words for this code page";
    std::string acp = std::to_string(GetACP());
    EXPECT_EQ(Eval("__ENCODING__ == Encoding.find('CP" + acp + "')"), "True");
    EXPECT_EQ(Eval("Encoding.default_external == Encoding.find('CP" + acp + "')"), "True");

    std::string word = AnsiOf(words.word);
    std::wstring reversed(words.word.rbegin(), words.word.rend());
    std::string literal = "'" + word + "'";
    struct Case {
        std::string code;
        std::string answer;
    } cases[] = {
        {literal, word},
        {literal + ".length", std::to_string(words.word.size())},
        {literal + ".reverse", AnsiOf(reversed)},
        {Utf8Literal(words.word), word},
        {Utf8Literal(words.foreign), AnsiOf(words.foreign)},
        {Utf8Literal(words.word) + ".encode('UTF-16LE')", word},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.code), c.answer) << c.code;

    for (const std::string& code : {literal, Utf8Literal(words.word)}) {
        EXPECT_EQ(Eval("puts " + code), "") << code;
        EXPECT_EQ(Take(lib.output("")), word + "\r\n") << code;
        EXPECT_EQ(Eval("raise " + code), word) << code;
        EXPECT_EQ(Take(lib.errorClass()), "RuntimeError") << code;
    }
    Eval("puts " + Utf8Literal(words.foreign));
    EXPECT_EQ(Take(lib.output("")), AnsiOf(words.foreign) + "\r\n");

    // Strings Ruby keeps in UTF-8 on Windows, whatever the code page: the
    // environment, file names, JSON. And characters the code page lacks, as
    // the system converts them, in every kind of text.
    std::string foreign = AnsiOf(words.foreign);
    struct Case more[] = {
        {"ENV['TESSARY_WORD'] = " + literal + "; ENV['TESSARY_WORD']", word},
        {"ENV.store('TESSARY_WORD', " + literal + "); ENV.fetch('TESSARY_WORD')", word},
        {"ENV.update('TESSARY_WORD' => " + literal + "); ENV['TESSARY_WORD']", word},
        {"ENV['TESSARY_WORD'] = " + Utf8Literal(words.word) + "; ENV['TESSARY_WORD']", word},
        // A name outside ASCII: written, read, found and deleted.
        {"ENV[" + literal + "] = 'v'; [ENV[" + literal + "], ENV.key?(" + literal + "), ENV.fetch(" + literal
                + "), ENV.values_at(" + literal + ").first, ENV.delete(" + literal + "), ENV[" + literal + "]].inspect",
            "[\"v\", true, \"v\", \"v\", \"v\", nil]"},
        {"require 'json'; JSON.generate([" + literal + "])", "[\"" + word + "\"]"},
        {"require 'json'; JSON.parse('[\"" + word + "\"]').first", word},
        {"raise " + Utf8Literal(words.foreign), foreign},
        {"warn " + Utf8Literal(words.foreign) + "; 1", "1"},
        {"$stderr.print " + Utf8Literal(words.word) + "; 1", "1"},
    };
    for (const Case& c : more)
        EXPECT_EQ(Eval(c.code), c.answer) << c.code;
    // Wine makes file names of the Unix locale's encoding: the C locale of
    // the plain run has no letters outside ASCII.
    if (getenv("TESSARY_TEST_CODE_PAGE")) {
        EXPECT_EQ(Eval("require 'tmpdir'; Dir.mktmpdir { |d| File.write(File.join(d, " + literal
                      + "), ''); Dir.children(d).first }"),
            word);
    }
    EXPECT_EQ(Eval("warn " + Utf8Literal(words.foreign)), "");
    EXPECT_EQ(Take(lib.output("")), foreign + "\r\n");
    // Named code is read as UTF-8, as ruby.exe reads a script; its value
    // comes back in the code page all the same.
    std::string utf8Literal = "'" + Narrow(words.word, CP_UTF8) + "'";
    EXPECT_EQ(Take(lib.evalNamed(utf8Literal.c_str(), "named.rb")), word);
    EXPECT_EQ(Take(lib.evalNamed(("# encoding: CP" + acp + "\n" + literal).c_str(), "named.rb")), word);
    // An error class named in UTF-8.
    EXPECT_EQ(Eval("raise Object.const_set(" + Utf8Literal(words.constant) + ", Class.new(StandardError)), 'x'"), "x");
    EXPECT_EQ(Take(lib.errorClass()), AnsiOf(words.constant));
}

// The standard library is found beside the DLLs, wherever the host runs;
// a library that is not there fails as Ruby's normal LoadError.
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
        {"require 'openssl'; OpenSSL::Digest::SHA256.hexdigest('')[0, 8]", "e3b0c442"},
        {"require 'fiddle'; Fiddle::SIZEOF_VOIDP > 0", "True"},
        {"require 'no_such_library_here'", "cannot load such file -- no_such_library_here"},
        {"begin; require 'no_such_library_here'; rescue LoadError => e; e.class.name; end", "LoadError"},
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

// A copy without Ruby's library (lib/ left behind) loads and connects no
// further; the host reads why from GetRubyError, not only from standard
// error, which a windowed host never sees.
TEST(Loader, WithoutRubysLibrarySaysWhy)
{
    std::string from(TESSARY_LIBRARY);
    from.erase(from.find_last_of("/\\") + 1);
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string dir = std::string(temp) + "tessary-nolib-" + std::to_string(GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    std::vector<std::string> copied;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((from + "*.dll").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        copied.push_back(dir + found.cFileName);
        ASSERT_TRUE(CopyFileA((from + found.cFileName).c_str(), copied.back().c_str(), FALSE));
    } while (FindNextFileA(search, &found));
    FindClose(search);

    TessaryExports copy;
    std::string reason;
    ASSERT_TRUE(LoadTessary((dir + "Tessary.dll").c_str(), copy, reason)) << reason;
    EXPECT_EQ(copy.connect(nullptr), nullptr);
    char* why = copy.error();
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(std::string(why),
        "The Ruby interpreter could not be initialised (status 1): unknown encoding name - CP"
            + std::to_string(GetACP()) + " (RuntimeError)");
    copy.freeText(why);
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

    // A window of a Unicode class, with a caption in any characters.
    HWND UnicodeWindow(const std::wstring& caption)
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TessaryTestUnicode";
        RegisterClassW(&wc);
        HWND w = CreateWindowExW(0, wc.lpszClassName, caption.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
            nullptr, wc.hInstance, nullptr);
        EXPECT_NE(w, nullptr) << "no desktop (run under xvfb-run)";
        ShowWindow(w, SW_SHOWNOACTIVATE);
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

// Captions are compared in the ANSI code page, as the system converts them:
// a word of the code page, and characters it lacks.
TEST_F(Windows, CaptionsInTheAnsiCodePage)
{
    const CodePageWords& words = WordsOfThisCodePage();
    std::wstring tag = std::to_wstring(GetCurrentProcessId());
    HWND word = UnicodeWindow(words.word + L" " + tag);
    HWND foreign = UnicodeWindow(L"x" + words.foreign + L" " + tag);
    EXPECT_EQ(Take(lib.find(AnsiOf(words.word + L" " + tag).c_str(), "TessaryTestUnicode")), Id(word));
    EXPECT_EQ(Take(lib.find(AnsiOf(L"x" + words.foreign + L" " + tag).c_str(), "")), Id(foreign));
    // Each whole character finds the window; half of one finds nothing.
    // (Only letters outside ASCII: a space may be in other captions.)
    for (wchar_t c : words.word) {
        if (c > 0x7f) {
            EXPECT_EQ(Take(lib.find(AnsiOf(std::wstring(1, c)).c_str(), "TessaryTestUnicode")), Id(word)) << int(c);
        }
    }
    for (const std::string& half : words.halves)
        EXPECT_EQ(Take(lib.find(half.c_str(), "TessaryTestUnicode")), "0") << half;
}
