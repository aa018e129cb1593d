// Calls from threads other than the interpreter's.
#include <string>
#include <thread>
#include <vector>

#include "ExportTest.h"

// Refused, or with the interpreter on its own thread, answered; either way
// each thread's answers are its own.
TEST_F(Connected, OtherThreadsAreRefusedWithoutHarm)
{
    Eval("puts 'main'");
    std::string answer, reason, output;
    std::thread([&] {
        answer = Take(lib.eval("print 'other'; 1+1"));
        reason = Take(lib.error());
        output = Take(lib.output(""));
        EXPECT_STREQ(lib.connect(nullptr), "Ruby interpreter was connected before!");
    }).join();
    if (OwnThreadMode()) {
        EXPECT_EQ(answer, "2");
        EXPECT_EQ(reason, "");
        EXPECT_EQ(output, "other\r\n");
    } else {
        EXPECT_EQ(answer, "<null>");
        EXPECT_NE(reason.find("thread"), std::string::npos) << reason;
        EXPECT_EQ(output, "main\r\n");
    }
    EXPECT_EQ(Output(), "main\r\n");
    EXPECT_EQ(Error(), ""); // the other thread's failure is its own
    EXPECT_EQ(Eval("1+1"), "2");
}

TEST_F(NotConnected, FirstConnectsAtOnceStartOneInterpreter)
{
    const char* answers[4] = {};
    std::vector<std::thread> threads;
    for (const char*& answer : answers)
        threads.emplace_back([&] { answer = lib.connect(nullptr); });
    for (std::thread& t : threads)
        t.join();
    int first = 0, before = 0;
    for (const char* answer : answers) {
        ASSERT_NE(answer, nullptr);
        first += std::string(answer) == "Ruby interpreter connected!";
        before += std::string(answer) == "Ruby interpreter was connected before!";
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(before, 3);
}
