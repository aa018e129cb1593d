// The pure text rules: number format, date-time text, line lists, the
// standard-input reader.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "state/VariantToText.h"
#include "state/WindowFinder.h"
#include "support/RemoveCR.h"
#include "support/LibraryError.h"
#include "support/LineList.h"
#include "support/PerThread.h"
#include "support/TextReader.h"

TEST(FormatDouble, GeneralFormatWithFifteenDigits)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {2.5, "2.5"},
        {100.0, "100"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {999999999999999.9, "1E15"},        // rounds up to the next power of ten
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {-0.00000015, "-1.5E-7"},
        {std::pow(2.0, 64), "1.84467440737096E19"},
        {inf, "INF"},
        {-inf, "-INF"},
        {std::nan(""), "NAN"},
        {-std::nan(""), "NAN"},
        {0.0, "0"},
        {-0.0, "0"},
        {-2.5, "-2.5"},
        {1e100, "1E100"},
        {1.5e-300, "1.5E-300"},
        {5e-324, "4.94065645841247E-324"},
        {-std::numeric_limits<double>::max(), "-1.79769313486232E308"},   // beyond the range when read back
        {0.99999999999999999, "1"},
        {12.5e3, "12500"},
        {0.000123, "0.000123"},
        {9.99999999999999e-5, "9.99999999999999E-5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDouble(c.value, '.'), c.text) << c.value;
}

TEST(FormatDouble, UsesTheGivenSeparator)
{
    EXPECT_EQ(FormatDouble(2.5, ','), "2,5");
    EXPECT_EQ(FormatDouble(-1.5e-7, ','), "-1,5E-7");
    EXPECT_EQ(FormatDouble(100.0, ','), "100");
}

#ifndef _WIN32
// The C locale has no short date; ISO forms there (ctest sets LC_ALL=C).
// Windows has its own texts, which its tests compare with the system's.
TEST(FormatDateTime, IsoFormsInTheCLocale)
{
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {36526.0, "2000-01-01"},                       // midnight: date alone
        {36527.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0, "2000-01-02 03:04:05"},
        {0.5, "12:00:00"},                             // day zero: time alone
        {0.0, "00:00:00"},
        {25569.375, "1970-01-01 09:00:00"},
        {1.0, "1899-12-31"},
        {-1.25, "1899-12-29 06:00:00"},                // negative: the fraction is still the time
        {-657434.0, "0100-01-01"},
        {2958465.0, "9999-12-31"},
        {36526.0 - 0.4 / 86400.0, "2000-01-01"},       // rounds to the second, carries into the day
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(c.value), c.text) << c.value;
}
#endif

TEST(FormatDateTime, RefusesValuesOutsideTheYears100To9999)
{
    EXPECT_THROW(FormatDateTime(2958466.0), LibraryError);
    EXPECT_THROW(FormatDateTime(-657435.0), LibraryError);
    EXPECT_THROW(FormatDateTime(std::nan("")), LibraryError);
}

TEST(VariantToText, EachKind)
{
    EXPECT_EQ(VariantToText(Variant()), "");
    EXPECT_EQ(VariantToText(Variant::FromInteger(-2147483648LL)), "-2147483648");
    EXPECT_EQ(VariantToText(Variant::FromInteger(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(VariantToText(Variant::FromBoolean(true)), "True");
    EXPECT_EQ(VariantToText(Variant::FromBoolean(false)), "False");
    EXPECT_EQ(VariantToText(Variant::FromString(std::string("a\0b", 3))), std::string("a\0b", 3));
    Variant empty;
    empty.kind = Variant::Array;
    EXPECT_THROW(VariantToText(empty), LibraryError);
}

static std::vector<std::string> Lines(const LineList& list)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < list.Count(); i++)
        lines.push_back(list[i]);
    return lines;
}

struct LineCase {
    std::string text;
    std::vector<std::string> lines;
};

static const LineCase LineCases[] = {
    {"", {}},
    {std::string("\0abc", 4), {"abc"}},
    {"word", {"word"}},
    {"a\nb\n", {"a", "b"}},
    {"a\r\nb", {"a", "b"}},
    {"a\rb", {"a", "b"}},
    {"a\n\rb", {"a", "", "b"}},        // LF CR: a line end, then an empty line
    {"a\n\nb", {"a", "", "b"}},
    {"\n", {""}},
    {"\r\n", {""}},
    {"\r\r", {"", ""}},
    // Zero bytes are left out, and what follows them stays.
    {std::string("\0", 1), {}},
    {std::string("a\0b\nc", 5), {"ab", "c"}},
    {std::string("a\n\0b", 4), {"a", "b"}},
    {std::string("\r\n\0\n", 4), {"", ""}},
    {std::string("a\r\0\nb", 5), {"a", "b"}},     // still one CR LF
    {std::string("h\0i\0\n\0", 6), {"hi"}},       // UTF-16LE text
};

TEST(LineList, SetTextCutsLinesByTheRules)
{
    for (const LineCase& c : LineCases) {
        LineList list;
        list.SetText("old\n");
        list.SetText(c.text);
        EXPECT_EQ(Lines(list), c.lines) << testing::PrintToString(c.text);
    }
}

// Appending continues the cut exactly where it stopped: every split of every
// text gives the lines of the whole text.
TEST(LineList, AppendingPiecesEqualsSettingTheWhole)
{
    for (const LineCase& c : LineCases) {
        for (size_t cut = 0; cut <= c.text.size(); cut++) {
            for (size_t cut2 = cut; cut2 <= c.text.size(); cut2++) {
                LineList list;
                list.SetText(c.text.substr(0, cut));
                list.AppendText(c.text.data() + cut, cut2 - cut);
                list.AppendText(c.text.data() + cut2, c.text.size() - cut2);
                EXPECT_EQ(Lines(list), c.lines) << testing::PrintToString(c.text) << " cut " << cut << "," << cut2;
            }
        }
    }
}

TEST(LineList, TextEndsEveryLineWithCrLf)
{
    LineList list;
    EXPECT_EQ(list.Text(), "");
    list.SetText("\n");
    EXPECT_EQ(list.Text(), "\r\n");
    list.SetText("a\nb");
    EXPECT_EQ(list.Text(), "a\r\nb\r\n");
    list.AppendText("\nc", 2);
    EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\n");
}

// Only a line end closes a line; an open last line can be left out.
TEST(LineList, ClosedLinesLeaveOutTheOpenLast)
{
    struct {
        const char* text;
        size_t closed;
        const char* closedText;
    } cases[] = {
        {"", 0, ""},
        {"a", 0, ""},
        {"a\nb", 1, "a\r\n"},
        {"a\n", 1, "a\r\n"},
        {"a\r", 1, "a\r\n"},     // a lone CR ends a line
        {"\n\n", 2, "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        LineList list;
        list.SetText(c.text);
        ASSERT_EQ(list.ClosedCount(), c.closed) << c.text;
        std::string text(list.TextSize(c.closed), 'x');
        list.WriteText(&text[0], c.closed);
        EXPECT_EQ(text, c.closedText) << c.text;
    }
}

// Allocation that fails on demand: once armed, the n-th allocation throws.
static long AllocationsUntilFailure = -1;

void* operator new(size_t size)
{
    if (AllocationsUntilFailure >= 0 && AllocationsUntilFailure-- == 0)
        throw std::bad_alloc();
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

// The console appends output as it comes; a write that runs out of memory
// must leave the lines as they were, not half of the write in them.
TEST(LineList, AppendThatRunsOutOfMemoryChangesNothing)
{
    std::string big;
    for (int i = 0; i < 2000; i++)
        big += "line " + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
    for (const char* start : {"", "open", "closed\n", "cr\r"}) {
        for (long failAt = 0; failAt < 40; failAt++) {
            LineList list;
            list.SetText(start);
            std::vector<std::string> before = Lines(list);
            AllocationsUntilFailure = failAt;
            bool threw = false;
            try {
                list.AppendText(big.data(), big.size());
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            AllocationsUntilFailure = -1;
            if (!threw)
                break;
            EXPECT_EQ(Lines(list), before) << start << " failing at " << failAt;
            // ...and it goes on correctly from there.
            list.AppendText("\nnext", 5);
            LineList whole;
            whole.SetText(std::string(start) + "\nnext");
            EXPECT_EQ(Lines(list), Lines(whole)) << start << " failing at " << failAt;
            EXPECT_EQ(list.Text(), whole.Text());
        }
    }
}

TEST(RemoveCR, DropsOnlyCarriageReturns)
{
    EXPECT_EQ(RemoveCR("a\r\nb\rc\n\r"), "a\nbc\n");
    EXPECT_EQ(RemoveCR(""), "");
}

// A byte source that hands out a script in small chunks, then ends or fails.
static std::string Script;
static size_t ScriptPos;
static bool ScriptFails;

static long ScriptSource(char* buf, size_t size, std::string& error)
{
    if (ScriptPos == Script.size()) {
        if (ScriptFails) {
            error = "Input/output error";
            return -1;
        }
        return 0;
    }
    size_t n = std::min<size_t>({size, 3, Script.size() - ScriptPos});
    memcpy(buf, Script.data() + ScriptPos, n);
    ScriptPos += n;
    return static_cast<long>(n);
}

static TextReader ScriptReader(const std::string& script, bool fails = false)
{
    Script = script;
    ScriptPos = 0;
    ScriptFails = fails;
    return TextReader(ScriptSource);
}

TEST(TextReader, LinesDropCarriageReturnsAndStopAtCtrlZ)
{
    struct Case {
        std::string input;
        std::vector<std::string> lines;     // line reads until the end
    } cases[] = {
        {"abc\r\nde\n", {"abc", "de"}},
        {"last", {"last"}},
        {"a\rb\n\n", {"ab", ""}},
        {"ab\x1a" "cd\nef\n", {"ab", "ef"}},      // the rest of a Ctrl-Z line is never returned
        {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
        {"", {}},
    };
    for (const Case& c : cases) {
        TextReader reader = ScriptReader(c.input);
        std::vector<std::string> lines;
        std::string line, error;
        for (;;) {
            ASSERT_TRUE(reader.ReadLine(line, error));
            if (line.empty() && reader.AtEnd())
                break;
            lines.push_back(line);
            ASSERT_TRUE(reader.SkipLine(error));
        }
        EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.input);
        // At the end a line read keeps giving the empty text.
        ASSERT_TRUE(reader.ReadLine(line, error));
        EXPECT_EQ(line, "");
    }
}

TEST(TextReader, CharactersGive26AtTheEnd)
{
    TextReader reader = ScriptReader(std::string("A\0\xe4\x1a", 4));
    std::string error;
    std::vector<int> codes;
    for (int i = 0; i < 6; i++) {
        char c;
        ASSERT_TRUE(reader.ReadChar(c, error));
        codes.push_back(static_cast<unsigned char>(c));
    }
    EXPECT_EQ(codes, (std::vector<int>{65, 0, 228, 26, 26, 26}));
}

TEST(TextReader, ReportsAFailedRead)
{
    TextReader reader = ScriptReader("ab", true);
    std::string line, error;
    EXPECT_FALSE(reader.ReadLine(line, error));
    EXPECT_EQ(error, "Input/output error");
    char c;
    EXPECT_FALSE(reader.ReadChar(c, error));
}

// The window finder's rule for one window, fed without any desktop.
TEST(WindowMatches, SubstringRules)
{
    struct Case {
        const char* caption;
        const char* className;
        const char* captionPart;
        const char* classPart;
        bool matches;
    } cases[] = {
        {"Alpha Editor", "EditorClass", "Alpha", "", true},         // an empty class part accepts any class
        {"Alpha Editor", "EditorClass", "Editor", "Class", true},
        {"Alpha Editor", "EditorClass", "Alpha Editor", "EditorClass", true},
        {"Alpha Editor", "EditorClass", "alpha", "", false},        // case matters
        {"Alpha Editor", "EditorClass", "Alpha", "editor", false},
        {"Alpha Editor", "EditorClass", "", "", false},             // an empty caption part matches nothing
        {"Alpha Editor", "EditorClass", "", "Editor", false},
        {"", "EditorClass", "", "", false},
        {"Alpha Editor", "", "Alpha", "Editor", false},             // a window without class
        {"Alpha Editor", "EditorClass", "Alpha Editors", "", false},
    };
    for (const Case& c : cases) {
        PlatformWindowRecord window = {1, c.caption, c.className};
        EXPECT_EQ(WindowMatches(window, c.captionPart, c.classPart), c.matches)
            << c.caption << " / " << c.className << " ? " << c.captionPart << " / " << c.classPart;
    }
}

namespace {
// Holds heap memory, as the library's per-thread objects do (error texts,
// output lines), and notes whether it is still whole when destroyed.
struct ThreadProbe {
    static constexpr uint64_t Intact = 0x5eed5eed5eed5eedull;
    static std::atomic<int> made, destroyed, damaged;
    uint64_t mark = Intact;
    std::string text = std::string(200, 'x');
    ThreadProbe() { made++; }
    ~ThreadProbe()
    {
        if (mark != Intact || text != std::string(200, 'x'))
            damaged++;
        destroyed++;
        mark = 0;
    }
};
std::atomic<int> ThreadProbe::made{0}, ThreadProbe::destroyed{0}, ThreadProbe::damaged{0};
} // namespace

// Each thread gets its own object, and it is destroyed once, still whole,
// when its thread ends. (A thread_local object with a destructor was
// destroyed after its memory had been freed under MinGW, which corrupted the
// heap as host threads ended.)
TEST(PerThread, EachThreadsObjectEndsWholeWithItsThread)
{
    const int rounds = 25, threads = 8;
    std::atomic<int> shared{0};
    for (int r = 0; r < rounds; r++) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++)
            pool.emplace_back([&] {
                ThreadProbe& mine = PerThread<ThreadProbe>::Mine();
                mine.text.replace(0, 200, std::string(200, 'x'));   // touched, as the library does
                if (&PerThread<ThreadProbe>::Mine() != &mine)
                    shared++;
            });
        for (std::thread& thread : pool)
            thread.join();
    }
    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(ThreadProbe::made.load(), rounds * threads);
    EXPECT_EQ(ThreadProbe::destroyed.load(), rounds * threads);
    EXPECT_EQ(ThreadProbe::damaged.load(), 0);
}
