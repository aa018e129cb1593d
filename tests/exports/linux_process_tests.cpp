// Process-wide settings and memory, as Linux shows them.
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>

#include <fstream>
#include <string>

#include "ExportTest.h"

// The interpreter switches transparent huge pages off for the whole process
// when it starts; the host's own choice comes back.
TEST(Signals, HostHugePageSettingSurvivesConnecting)
{
    for (int hostSetting : {0, 1}) {
        EXPECT_EXIT(
            {
                prctl(PR_SET_THP_DISABLE, hostSetting, 0, 0, 0);
                Library lib;
                lib.Load();
                lib.connect(nullptr);
                exit(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == hostSetting ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << "host setting " << hostSetting;
    }
}

static long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return atol(line.c_str() + strlen(field));
    }
    return -1;
}

// A large output's memory is the system's again once the next call begins,
// and handing it out costs at most twice more.
TEST_F(Connected, ALargeOutputGivesItsMemoryBack)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer holds freed memory back";
#endif
    Eval("GC.start; 1");
    long before = StatusKb("VmRSS:");
    Eval("line = 'x' * 98; 1_000_000.times { puts line }; nil");
    char* text = lib.output("");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(strlen(text), 100000000u);
    lib.freeText(text);
    long peak = StatusKb("VmHWM:");
    Eval("1");
    long after = StatusKb("VmRSS:");
    EXPECT_LE(peak - before, 3 * 100000);
    // With the interpreter on its own thread, glibc keeps the freed memory of
    // that thread's arena for its next output: less than the output, and not
    // more with each one.
    EXPECT_LE(after - before, OwnThreadMode() ? 64000 : 10000);
}
