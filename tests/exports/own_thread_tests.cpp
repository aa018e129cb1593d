// The interpreter on a thread of its own (TESSARY_THREAD=own): calls from
// any host thread, and Ruby threads that run while the host does other work.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "ExportTest.h"

namespace {

class OwnThread : public NotConnected {
protected:
    void SetUp() override
    {
#if defined(_WIN32) && !defined(_WIN64)
        GTEST_SKIP() << "not tested on 32-bit Windows: see the README's Windows limits";
#endif
        SetEnvironment("TESSARY_THREAD", "own");
        NotConnected::SetUp();
        ASSERT_STREQ(lib.connect(nullptr), "Ruby interpreter connected!") << Error();
    }
};

void Pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Runs body(arg) on a new thread with a stack of the given size, as a thread
// pool of a host may make, and waits for it.
struct SmallStackRun {
    void (*body)(void*);
    void* arg;
};
#ifdef _WIN32
DWORD WINAPI SmallStackStart(LPVOID run)
{
    static_cast<SmallStackRun*>(run)->body(static_cast<SmallStackRun*>(run)->arg);
    return 0;
}

void RunOnSmallStack(size_t size, void (*body)(void*), void* arg)
{
    SmallStackRun run{body, arg};
    HANDLE thread = CreateThread(nullptr, size, SmallStackStart, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#else
void RunOnSmallStack(size_t size, void (*body)(void*), void* arg)
{
    SmallStackRun run{body, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size);
    pthread_t thread;
    auto start = [](void* r) -> void* {
        static_cast<SmallStackRun*>(r)->body(static_cast<SmallStackRun*>(r)->arg);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, start, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}
#endif

} // namespace

// Each thread's calls get their own answers and output, however the calls
// of the threads interleave; they run one at a time.
TEST_F(OwnThread, SeveralHostThreadsEvaluateAtOnce)
{
    Eval(
        "$running = 0; $most = 0; def enter; $running += 1; $most = [$most, $running].max; "
        "Thread.pass; $running -= 1; end");
    const int threads = 6, calls = 200;
    std::vector<std::string> wrong(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < calls && wrong[t].empty(); i++) {
                std::string code =
                    "enter; print " + std::to_string(t) + "; " + std::to_string(t) + " * 1000 + " + std::to_string(i);
                std::string answer = Take(lib.eval(code.c_str()));
                std::string output = Take(lib.output("none"));
                if (answer != std::to_string(t * 1000 + i) || output != std::to_string(t) + "\r\n")
                    wrong[t] = answer + " / " + output;
            }
        });
    }
    for (std::thread& t : pool)
        t.join();
    for (int t = 0; t < threads; t++)
        EXPECT_EQ(wrong[t], "") << "thread " << t;
    EXPECT_EQ(Eval("$most"), "1");
}

// The errors of a thread's latest call are that thread's.
TEST_F(OwnThread, ErrorsStayWithTheirThread)
{
    std::string otherAnswer, otherError, otherClass;
    EXPECT_EQ(Eval("raise ArgumentError, 'mine'"), "mine");
    std::thread([&] {
        otherAnswer = Take(lib.eval("Integer('x')"));
        otherError = Take(lib.error());
        otherClass = Take(lib.errorClass());
    }).join();
    EXPECT_EQ(otherAnswer, "invalid value for Integer(): \"x\"");
    EXPECT_EQ(otherClass, "ArgumentError");
    EXPECT_EQ(Take(lib.errorClass()), "ArgumentError");
    EXPECT_EQ(Eval("1"), "1");
    EXPECT_EQ(Take(lib.errorClass()), "");
}

// A Ruby thread goes on while the host sleeps, and what it prints comes with
// the next evaluation's output, before that evaluation's own.
TEST_F(OwnThread, RubyThreadsRunBetweenCalls)
{
    EXPECT_EQ(Eval("$ticks = 0; $t = Thread.new { loop { $ticks += 1; sleep 0.001 } }; "
                   "$p = Thread.new { 3.times { |i| puts \"tick #{i}\" } }; 1"),
        "1");
    Pause(300);
    EXPECT_GT(std::stoi(Eval("$t.kill; $ticks")), 20);
    EXPECT_EQ(Output(), "tick 0\r\ntick 1\r\ntick 2\r\n");
    Eval("Thread.new { sleep 0.05; print 'late' }; 1");
    Pause(300);
    EXPECT_EQ(Eval("puts 'now'; 2"), "2");
    EXPECT_EQ(Output(), "latenow\r\n");
}

// Short threads started by one call end while the host waits: none is left
// standing for the next call. The last one leaves a file, which the host
// looks for without calling in (a slow machine may take its time; a call
// would let the threads run within it).
TEST_F(OwnThread, ShortThreadsFinishWithoutAnotherCall)
{
    const char* mark = "short_threads_done";
    std::remove(mark);
    std::string start = std::string("$done = Queue.new; 200.times { Thread.new { sleep 0.0001; $done << 1; ")
        + "File.write('" + mark + "', '') if $done.size == 200 } }; 1";
    EXPECT_EQ(Eval(start.c_str()), "1");
    bool finished = false;
    for (int waited = 0; waited < 30000 && !finished; waited += 50) {
        Pause(50);
        finished = std::ifstream(mark).good();
    }
    EXPECT_TRUE(finished) << "the threads did not finish between calls within 30 s";
    Pause(200); // (the last thread's own end)
    EXPECT_EQ(Eval("$done.size"), "200");
    EXPECT_EQ(Eval("Thread.list.size"), "1");
    std::remove(mark);
}

// An error raised into the interpreter's thread between calls fails the next
// evaluation, as it would on the host's thread.
TEST_F(OwnThread, AnErrorRaisedBetweenCallsFailsTheNextCall)
{
    EXPECT_EQ(Eval("main = Thread.current; Thread.new { sleep 0.05; main.raise(IOError, 'from a thread') }; 1"), "1");
    Pause(300);
    EXPECT_EQ(Eval("2"), "from a thread");
    EXPECT_EQ(Take(lib.errorClass()), "IOError");
    EXPECT_EQ(Eval("3"), "3");
}

// InterruptRuby stops the running evaluation, whichever thread started it;
// the threads waiting behind it are served after.
TEST_F(OwnThread, InterruptFromAThirdThread)
{
    std::string stopped, after;
    std::thread runner([&] { stopped = Take(lib.eval("sleep")); });
    Pause(200);
    std::thread waiter([&] { after = Take(lib.eval("'served'")); });
    Pause(100);
    std::thread([&] { lib.interrupt(); }).join();
    runner.join();
    waiter.join();
    EXPECT_EQ(stopped, "Interrupt");
    EXPECT_EQ(after, "served");
}

// A pool thread with a small stack connects and evaluates deep code: the
// interpreter's stack is its own thread's, as large as ruby's main thread's.
TEST(OwnThreadStack, APoolThreadWithASmallStackEvaluatesDeepCode)
{
#if defined(_WIN32) && !defined(_WIN64)
    GTEST_SKIP() << "not tested on 32-bit Windows: see the README's Windows limits";
#endif
    SetEnvironment("TESSARY_THREAD", "own");
    Library lib;
    lib.Load();
    std::string connected, deep, tooDeep;
    auto body = [&] {
        connected = lib.connect(nullptr) ? "yes" : Take(lib.error());
        // Deep in C (megabytes of stack; 64-bit Windows fits about 5,000
        // levels in 8 MB): on the pool thread's own stack this overflows.
        deep = Take(lib.eval("a = []; 3_000.times { a = [a] }; a.inspect.size"));
        tooDeep = Take(lib.eval("def e(n) = 1 + e(n + 1); e(0)"));
    };
    RunOnSmallStack(
        256 * 1024, [](void* b) { (*static_cast<decltype(body)*>(b))(); }, &body);
    EXPECT_EQ(connected, "yes");
    EXPECT_EQ(deep, "6002");
    EXPECT_EQ(tooDeep, "stack level too deep");
    EXPECT_EQ(Take(lib.eval("1+1")), "2"); // from the main thread now
}

#ifndef _WIN32
// A host thread cancelled while its call waits or runs leaves nothing stuck:
// the cancellation acts after the call, and the other callers are served.
TEST_F(OwnThread, ACancelledCallerLeavesNothingStuck)
{
    auto run = [](void* l) -> void* {
        Library* lib = static_cast<Library*>(l);
        for (;;) {
            ReleaseText()(lib->eval("sleep 0.01; 1"));
            pthread_testcancel();
        }
        return nullptr;
    };
    pthread_t callers[2];
    for (pthread_t& caller : callers)
        ASSERT_EQ(pthread_create(&caller, nullptr, run, &lib), 0);
    Pause(200);
    for (pthread_t& caller : callers) {
        pthread_cancel(caller);
        pthread_join(caller, nullptr);
    }
    EXPECT_EQ(Eval("2"), "2");
}
#endif

#ifndef _WIN32
// With nothing to do, the process uses no processor time, though a Ruby
// thread sleeps and the interpreter's thread waits.
TEST_F(OwnThread, IdleMeansNoCpu)
{
    EXPECT_EQ(Eval("Thread.new { sleep }; 1"), "1");
    Pause(50);
    std::clock_t before = std::clock();
    Pause(1000);
    double used = double(std::clock() - before) / CLOCKS_PER_SEC;
    EXPECT_LT(used, 0.05) << used << " s of processor time in 1 s of idleness";
}
#endif
