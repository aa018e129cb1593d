// The host's signals around an interpreter that takes some of them.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ExportTest.h"

static volatile sig_atomic_t HostGotSignal = 0;
static void HostHandler(int)
{
    HostGotSignal = 1;
}

// The host's signal dispositions are its own again after connecting, except
// those the interpreter needs.
TEST(Signals, HostDispositionsSurviveConnecting)
{
    struct sigaction handler = {};
    handler.sa_handler = HostHandler;
    sigaction(SIGINT, &handler, nullptr);
    signal(SIGUSR1, SIG_IGN);
    struct sigaction before[NSIG];
    for (int sig = 1; sig < NSIG; sig++)
        sigaction(sig, nullptr, &before[sig]);

    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    Take(lib.eval("system('true'); 1"));

    for (int sig = 1; sig < NSIG; sig++) {
        if (sig == SIGCHLD || sig == SIGVTALRM || sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGPIPE)
            continue;
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) != 0)
            continue; // reserved by the C library
        EXPECT_EQ(now.sa_handler, before[sig].sa_handler) << strsignal(sig);
        EXPECT_EQ(now.sa_flags & SA_RESTART, before[sig].sa_flags & SA_RESTART) << strsignal(sig);
    }
    // The interpreter keeps the one that turns a broken pipe into EPIPE.
    struct sigaction pipe;
    sigaction(SIGPIPE, nullptr, &pipe);
    EXPECT_NE(pipe.sa_handler, SIG_DFL);

    // A signal to the idle host reaches the host, not a later evaluation.
    raise(SIGINT);
    EXPECT_EQ(HostGotSignal, 1);
    EXPECT_EQ(Take(lib.eval("1+1")), "2");
}

TEST(Signals, TerminationStillEndsAnIdleHost)
{
    EXPECT_EXIT(
        {
            Library lib;
            lib.Load();
            lib.connect(nullptr);
            raise(SIGTERM);
            sleep(5);
            exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
}

// After the code made SIGINT Ruby's own, a SIGINT while the host is idle
// comes as an Interrupt in the next call, and that call says so.
TEST_F(Connected, ASignalWhileIdleIsReportedByTheNextCall)
{
    EXPECT_EQ(Eval("trap('INT', 'DEFAULT'); 1"), "1");
    raise(SIGINT);
    EXPECT_EQ(Eval("2"), "Interrupt");
    EXPECT_EQ(Eval("2"), "2");
}
