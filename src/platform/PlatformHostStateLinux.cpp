// The process-wide settings the interpreter changes when it starts, saved
// before and given back to the host after.
#include "Platform.h"
#include "SignalSharing.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

struct PlatformHostState {
    struct sigaction actions[NSIG];
    bool saved[NSIG];
    sigset_t mask;
    stack_t altStack;
    bool haveAltStack;
    int noHugePages;   // -1 when unknown
    rlim_t stackLimit; // the soft limit to put back
    bool stackLimitRaised;
};

PlatformHostState* PlatformSaveHostState()
{
    PlatformHostState* s = static_cast<PlatformHostState*>(calloc(1, sizeof(PlatformHostState)));
    if (!s)
        return nullptr;
    for (int sig = 1; sig < NSIG; sig++)
        s->saved[sig] = sigaction(sig, nullptr, &s->actions[sig]) == 0;
    pthread_sigmask(SIG_SETMASK, nullptr, &s->mask);
    s->haveAltStack = sigaltstack(nullptr, &s->altStack) == 0;
    s->noHugePages = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
    return s;
}

void PlatformKeepStackEndUntouched(PlatformHostState* s)
{
    // The interpreter skips the reservation when the stack size is unlimited.
    // The first thread's stack grows on demand, and there the reservation
    // keeps other mappings out of its way; a thread's own stack is all mapped.
    if (!s || gettid() == getpid())
        return;
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_max != RLIM_INFINITY)
        return;
    s->stackLimit = limit.rlim_cur;
    limit.rlim_cur = RLIM_INFINITY;
    s->stackLimitRaised = setrlimit(RLIMIT_STACK, &limit) == 0;
}

static bool InterpreterKeeps(int sig)
{
    return sig == SIGVTALRM // interrupts blocked threads
        || sig == SIGPIPE;  // a closed pipe raises EPIPE instead of killing the host
}

void PlatformRestoreHostState(PlatformHostState* s)
{
    if (!s)
        return;
    RecordInterpreterStack();
    for (int sig = 1; sig < NSIG; sig++) {
        if (!s->saved[sig] || InterpreterKeeps(sig) || sig == SIGKILL || sig == SIGSTOP)
            continue;
        NoteHostActionAtStart(sig, s->actions[sig]);
        if (IsSharedSignal(sig)) {
            ShareSignal(sig, s->actions[sig]);
            continue;
        }
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) == 0 && !SameSignalAction(now, s->actions[sig]))
            sigaction(sig, &s->actions[sig], nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &s->mask, nullptr);
    // The interpreter's handlers run on whichever alternate stack is set; the
    // host's serves when it is as large as the interpreter's own.
    const size_t interpreterAltStack = 16 << 10;
    if (s->haveAltStack && !(s->altStack.ss_flags & SS_DISABLE) && s->altStack.ss_size >= interpreterAltStack)
        sigaltstack(&s->altStack, nullptr);
    if (s->noHugePages >= 0)
        prctl(PR_SET_THP_DISABLE, s->noHugePages, 0, 0, 0);
    if (s->stackLimitRaised) {
        struct rlimit limit;
        if (getrlimit(RLIMIT_STACK, &limit) == 0) {
            limit.rlim_cur = s->stackLimit;
            setrlimit(RLIMIT_STACK, &limit);
        }
        s->stackLimitRaised = false;
    }
}

void PlatformFreeHostState(PlatformHostState* s)
{
    free(s);
}
