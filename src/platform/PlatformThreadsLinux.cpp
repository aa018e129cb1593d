// Thread identity and stacks, and the wake-ups between threads and from
// signal handlers.
#include "Platform.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

PlatformThread PlatformCurrentThread()
{
    return static_cast<PlatformThread>(pthread_self());
}

bool PlatformSameThread(PlatformThread a, PlatformThread b)
{
    return pthread_equal(static_cast<pthread_t>(a), static_cast<pthread_t>(b)) != 0;
}

uintptr_t PlatformStackLowest()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return 0;
    void* low = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    return rc == 0 ? reinterpret_cast<uintptr_t>(low) : 0;
}

// An eventfd: a counter that a write raises and a read takes to zero.
struct PlatformWakeup {
    int fd;
};

PlatformWakeup* PlatformNewWakeup()
{
    int made = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (made < 0)
        return nullptr;
    // Never one of the standard descriptors a host closed: code that reads
    // standard input must not find this instead.
    int fd = fcntl(made, F_DUPFD_CLOEXEC, 3);
    close(made);
    if (fd < 0)
        return nullptr;
    PlatformWakeup* wakeup = static_cast<PlatformWakeup*>(malloc(sizeof(PlatformWakeup)));
    if (!wakeup) {
        close(fd);
        return nullptr;
    }
    wakeup->fd = fd;
    return wakeup;
}

void PlatformSignalWakeup(PlatformWakeup* wakeup)
{
    int saved = errno; // a signal handler must leave errno as it found it
    uint64_t one = 1;
    ssize_t n = write(wakeup->fd, &one, sizeof one);
    (void)n; // a full counter is signalled already
    errno = saved;
}

bool PlatformWaitWakeup(PlatformWakeup* wakeup, int timeoutMs)
{
    pollfd p = {wakeup->fd, POLLIN, 0};
    if (timeoutMs != 0 && poll(&p, 1, timeoutMs) <= 0)
        return false; // timed out, or a signal came first
    uint64_t count = 0;
    return read(wakeup->fd, &count, sizeof count) == sizeof count;
}

namespace {
struct ThreadStart {
    void (*body)(void*);
    void* arg;
};
} // namespace

static void* RunThread(void* start)
{
    ThreadStart s = *static_cast<ThreadStart*>(start);
    free(start);
    s.body(s.arg);
    return nullptr;
}

// ruby's main thread may use the whole stack limit; an unlimited one is taken
// as the usual 8 MiB, and a huge one is kept to 1 GiB of address space.
static size_t MainThreadStackSize()
{
    const size_t usual = size_t(8) << 20, most = size_t(1) << 30;
    rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return usual;
    size_t size = static_cast<size_t>(limit.rlim_cur);
    return size < usual ? usual : size > most ? most : size;
}

bool PlatformStartThread(void (*body)(void*), void* arg)
{
    ThreadStart* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
    if (!start)
        return false;
    *start = ThreadStart{body, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, MainThreadStackSize());
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, RunThread, start);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        free(start);
    return rc == 0;
}

struct PlatformThreadKey {
    pthread_key_t key;
};

PlatformThreadKey* PlatformNewThreadKey(void (*atThreadEnd)(void*))
{
    PlatformThreadKey* key = static_cast<PlatformThreadKey*>(malloc(sizeof(PlatformThreadKey)));
    if (key && pthread_key_create(&key->key, atThreadEnd) != 0) {
        free(key);
        return nullptr;
    }
    return key;
}

bool PlatformSetThreadValue(PlatformThreadKey* key, void* value)
{
    return pthread_setspecific(key->key, value) == 0;
}

void PlatformHoldCancellation(int& saved)
{
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &saved);
}

void PlatformReleaseCancellation(int saved)
{
    pthread_setcancelstate(saved, &saved);
}

void PlatformAtProcessExit(void (*f)())
{
    atexit(f);
}

void PlatformAtFork(void (*child)())
{
    pthread_atfork(nullptr, nullptr, child);
}
