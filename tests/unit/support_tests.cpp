// The small pieces below the interpreter: line lists, removing carriage
// returns, the standard-input reader, per-thread objects and the hand-off's
// waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/LibraryError.h"
#include "support/LineList.h"
#include "support/PerThread.h"
#include "support/RemoveCR.h"
#include "support/TextReader.h"
#include "support/Waiting.h"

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
    {"", {}}, {std::string("\0abc", 4), {"abc"}}, {"word", {"word"}}, {"a\nb\n", {"a", "b"}}, {"a\r\nb", {"a", "b"}},
    {"a\rb", {"a", "b"}}, {"a\n\rb", {"a", "", "b"}}, // LF CR: a line end, then an empty line
    {"a\n\nb", {"a", "", "b"}}, {"\n", {""}}, {"\r\n", {""}}, {"\r\r", {"", ""}},
    // Zero bytes are left out, and what follows them stays.
    {std::string("\0", 1), {}}, {std::string("a\0b\nc", 5), {"ab", "c"}}, {std::string("a\n\0b", 4), {"a", "b"}},
    {std::string("\r\n\0\n", 4), {"", ""}}, {std::string("a\r\0\nb", 5), {"a", "b"}}, // still one CR LF
    {std::string("h\0i\0\n\0", 6), {"hi"}},                                           // UTF-16LE text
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
        {"a\r", 1, "a\r\n"}, // a lone CR ends a line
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

void operator delete(void* p) noexcept
{
    free(p);
}
void operator delete(void* p, size_t) noexcept
{
    free(p);
}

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
        std::vector<std::string> lines; // line reads until the end
    } cases[] = {
        {"abc\r\nde\n", {"abc", "de"}},
        {"last", {"last"}},
        {"a\rb\n\n", {"ab", ""}},
        {"ab\x1a"
         "cd\nef\n",
            {"ab", "ef"}}, // the rest of a Ctrl-Z line is never returned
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
                mine.text.replace(0, 200, std::string(200, 'x')); // touched, as the library does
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

// Two threads hand a turn back and forth, each waiting in its own bed for
// its turn, as a host thread and the interpreter's thread hand calls over:
// with and without spinning first, no wake-up is lost (a lost one hangs).
TEST(Waiting, HandOffsNeverLoseAWakeUp)
{
    for (bool spin : {true, false}) {
        Bed beds[2];
        std::atomic<int> turn{0};
        const int rounds = 20000;
        auto player = [&](int me) {
            for (int i = 0; i < rounds; i++) {
                WaitUntil(beds[me], spin, [&] { return turn.load() % 2 == me; });
                turn.fetch_add(1);
                WakeIfSleeping(beds[1 - me]);
            }
        };
        std::thread other(player, 1);
        player(0);
        other.join();
        EXPECT_EQ(turn.load(), 2 * rounds) << (spin ? "spinning first" : "sleeping at once");
    }
}

TEST(Waiting, SpinLockExcludes)
{
    SpinLock lock;
    long count = 0; // not atomic: only the lock keeps the sum whole
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; i++) {
                std::lock_guard<SpinLock> hold(lock);
                count++;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(count, 400000);
}

// A bed goes back to the pool and to the next thread that takes one, never
// to the system: a late wake-up may still touch it.
TEST(Waiting, BedsAreReusedNotFreed)
{
    Bed* first = TakeBed();
    Bed* second = TakeBed();
    EXPECT_NE(first, second);
    ReturnBed(first);
    EXPECT_EQ(TakeBed(), first);
    ReturnBed(first);
    ReturnBed(second);
}
