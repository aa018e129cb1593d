// InterruptRuby against runaway code, called from another thread and (where
// there are signals) from a signal handler on the interpreter's own thread.
// Each call waits until the code has marked that it runs (a file it writes),
// so nothing depends on timing.
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "HostLibrary.h"
#include "RunawayHost.h"

namespace {

Library Lib;
std::string Marker;

void Interrupt()
{
    Lib.interrupt();
}

std::string WithMarker(std::string code)
{
    const std::string mark = "File.write('" + Marker + "', '')";
    for (size_t at; (at = code.find("MARK")) != std::string::npos;)
        code.replace(at, 4, mark);
    return code;
}

void WaitForMarker()
{
    while (access(Marker.c_str(), F_OK) != 0)
        usleep(1000);
    unlink(Marker.c_str());
}

class Runaway : public testing::TestWithParam<std::tuple<RunawayCase, Way>> {
protected:
    void SetUp() override
    {
        Lib.Load();
        ASSERT_TRUE(Lib.connect(nullptr));
        Marker = MarkerPath();
        ASSERT_TRUE(PrepareInterpreterThread(Interrupt));
    }
    void TearDown() override { unlink(Marker.c_str()); }
};

TEST_P(Runaway, EndsAsInterruptAndLeavesTheSessionWhole)
{
    const RunawayCase& c = std::get<0>(GetParam());
    Way way = std::get<1>(GetParam());
    ASSERT_EQ(Take(Lib.eval("kept = 7; def kept_method = 8; $ensured = false; nil")), "");
    std::thread caller([&] {
        for (int i = 0; i < c.calls; i++) {
            WaitForMarker();
            if (way == FromThread)
                Lib.interrupt();
            else
                InterruptFromSignalHandler();
        }
    });
    std::string code = "puts 'before'; begin; " + WithMarker(c.code) + "; ensure; $ensured = true; end";
    EXPECT_EQ(Take(Lib.eval(code.c_str())), "Interrupt");
    caller.join();
    EXPECT_EQ(Take(Lib.output("")), "before\r\n");
    EXPECT_EQ(Take(Lib.eval("$ensured")), "True");
    EXPECT_EQ(Take(Lib.eval("kept + kept_method")), "15");
    EXPECT_EQ(Take(Lib.eval("sleep 0.01; 1+1")), "2");
}

// The cases every system has; RunawayHost adds its own.
const RunawayCase CommonCases[] = {
    {"Loop", "MARK; loop {}", 1},
    {"While", "x = 0; MARK; while true; x += 1; end", 1},
    {"Sleep", "MARK; sleep", 1},
    {"QueuePop", "q = Queue.new; MARK; q.pop", 1},
    {"ConditionWait", "m = Mutex.new; c = ConditionVariable.new; m.synchronize { MARK; c.wait(m) }", 1},
    {"MutexHeldElsewhere", "m = Mutex.new; Thread.new { m.lock; sleep }; Thread.pass until m.locked?; MARK; m.lock", 1},
    {"PipeRead", "r, w = IO.pipe; MARK; r.read", 1},
    {"TcpRead",
        "require 'socket'; s = TCPServer.new('127.0.0.1', 0); c = TCPSocket.new('127.0.0.1', s.addr[1]); "
        "a = s.accept; MARK; a.read",
        1},
    {"SleepWhileAThreadSpins", "Thread.new { loop {} }; MARK; sleep", 1},
    {"SpinWhileAThreadSpins", "Thread.new { loop {} }; MARK; loop {}", 1},
    {"RescueEverythingSleeping", "loop { begin; MARK; sleep; rescue Exception; end }", 2},
    {"RescueEverythingSpinning", "loop { begin; MARK; loop {}; rescue Exception; end }", 2},
    {"WatcherKilled",
        "ObjectSpace.each_object(Thread) { |t| t.kill unless t == Thread.current }; "
        "loop { begin; MARK; loop {}; rescue Exception; end }",
        2},
};

std::vector<RunawayCase> RunawayCases()
{
    std::vector<RunawayCase> cases(std::begin(CommonCases), std::end(CommonCases));
    for (const RunawayCase& c : SystemRunawayCases())
        cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, Runaway,
    testing::Combine(testing::ValuesIn(RunawayCases()), testing::ValuesIn(SystemWays())),
    [](const testing::TestParamInfo<Runaway::ParamType>& info) {
        return std::string(std::get<0>(info.param).name)
            + (std::get<1>(info.param) == FromThread ? "_FromThread" : "_FromSignal");
    });

// A call with nothing to stop is neither an error nor kept for later.
TEST(Idle, CallsBetweenEvaluationsAreForgotten)
{
    Lib.Load();
    Lib.interrupt(); // before ConnectRuby
    ASSERT_TRUE(Lib.connect(nullptr));
    Lib.interrupt();
    EXPECT_EQ(Take(Lib.eval("sleep 0.05; 1+1")), "2");
    EXPECT_EQ(Take(Lib.eval("x = 1")), "1");
    Lib.interrupt();
    Lib.interrupt(); // two: not a forced stop of the next one either
    EXPECT_EQ(Take(Lib.eval("begin; sleep 0.05; x + 1; rescue Exception; 0; end")), "2");
}

// Code's own Interrupt is like any error; the one a call makes carries the
// class name as its message.
TEST(Idle, TheInterruptsTextIsItsClassName)
{
    Lib.Load();
    ASSERT_TRUE(Lib.connect(nullptr));
    Marker = MarkerPath();
    std::thread caller([] {
        WaitForMarker();
        Lib.interrupt();
    });
    EXPECT_EQ(
        Take(Lib.eval(WithMarker("begin; MARK; sleep; rescue Interrupt => e; e.message; end").c_str())), "Interrupt");
    caller.join();
}

} // namespace

// The library's watcher thread is not among the threads code can see, so
// joining every other thread ends.
TEST(Idle, JoiningEveryOtherThreadEnds)
{
    Lib.Load();
    ASSERT_TRUE(Lib.connect(nullptr));
    EXPECT_EQ(Take(Lib.eval("Thread.new { 1 }; Thread.list.each { |t| t.join unless t == Thread.current }; "
                            "Thread.list.size")),
        "1");
}

namespace {

struct ChildCase {
    const char* name;
    const char* code;
};

class InterruptedChildren : public testing::TestWithParam<ChildCase> {};

} // namespace

// Interrupts that land anywhere while children are started leave no pipe
// open once the objects that were left are collected.
TEST_P(InterruptedChildren, LeaveNoDescriptorOpen)
{
    Lib.Load();
    ASSERT_TRUE(Lib.connect(nullptr));
    Take(Lib.eval("GC.start"));
    int before = OpenDescriptors();
    std::atomic<bool> stop{false};
    std::thread storm([&] {
        while (!stop)
            Lib.interrupt();
    });
    int interrupted = 0;
    for (int i = 0; i < 50; i++)
        interrupted += Take(Lib.eval(GetParam().code)) == "Interrupt";
    stop = true;
    storm.join();
    EXPECT_GT(interrupted, 0);
    Take(Lib.eval("GC.start"));
    EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Ways, InterruptedChildren,
    testing::Values(ChildCase{"Backticks", "10.times { `echo 13` }"},
        ChildCase{"Spawn", "10.times { Process.wait(spawn('echo 13', out: File::NULL)) }"},
        ChildCase{"PopenBlock", "10.times { IO.popen('echo 13') { |io| io.read } }"},
        ChildCase{"Popen", "10.times { io = IO.popen('echo 13'); io.read; io.close }"}),
    [](const auto& info) { return std::string(info.param.name); });
