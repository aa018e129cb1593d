#include "Platform.h"

#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

char* PlatformAllocBlock(size_t size)
{
    char* block = static_cast<char*>(malloc(size));
    // A large block is fresh memory from the system: asking for huge pages
    // turns thousands of page faults on first write into a few.
    const size_t huge = 2 << 20;
    if (block && size >= 4 * huge) {
        uintptr_t start = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
        uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(huge - 1);
        if (end > start)
            madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    return block;
}

void PlatformFreeBlock(char* block)
{
    free(block);
}

const char* PlatformTextEncoding()
{
    return "UTF-8";
}

std::string PlatformEnvironment(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

std::string PlatformBooleanText(bool value)
{
    return value ? "True" : "False";
}

// The locale of the environment (LC_ALL, then the category, then LANG), as the
// user set it, without touching the process's own locale.
static locale_t UserLocale(int mask)
{
    return newlocale(mask, "", static_cast<locale_t>(0));
}

static char ReadDecimalSeparator()
{
    char sep = '.';
    locale_t loc = UserLocale(LC_NUMERIC_MASK);
    if (loc) {
        const char* radix = nl_langinfo_l(RADIXCHAR, loc);
        if (radix && radix[0])
            sep = radix[0];
        freelocale(loc);
    }
    return sep;
}

// Read once at load, as the host's locale was then.
static const char DecimalSeparator = ReadDecimalSeparator();

char PlatformDecimalSeparator()
{
    return DecimalSeparator;
}

static bool IsPlainLocaleName(const char* name)
{
    return !name || !*name || strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0
        || strncmp(name, "C.", 2) == 0;
}

static const char* TimeLocaleName()
{
    const char* vars[] = { "LC_ALL", "LC_TIME", "LANG" };
    for (const char* var : vars) {
        const char* value = getenv(var);
        if (value && *value)
            return value;
    }
    return nullptr;
}

std::string PlatformFormatDateTime(const CivilTime& t, bool withDate, bool withTime)
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_wday = t.weekday;

    // The C locale's "%m/%d/%y" is no one's short date; use ISO 8601 there.
    locale_t loc = IsPlainLocaleName(TimeLocaleName()) ? static_cast<locale_t>(0)
                                                       : UserLocale(LC_TIME_MASK);
    std::string format;
    if (withDate)
        format = loc ? nl_langinfo_l(D_FMT, loc) : "%04Y-%m-%d";
    if (withDate && withTime)
        format += ' ';
    if (withTime)
        format += loc ? nl_langinfo_l(T_FMT, loc) : "%H:%M:%S";

    char text[256];
    size_t n = 0;
    if (loc) {
        n = strftime_l(text, sizeof text, format.c_str(), &tm, loc);
        freelocale(loc);
    } else {
        n = strftime(text, sizeof text, format.c_str(), &tm);
    }
    return std::string(text, n);
}

long PlatformReadStdin(char* buf, size_t size, std::string& error)
{
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, size);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        error = strerror(errno);
        return -1;
    }
}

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

struct PlatformHostState {
    struct sigaction actions[NSIG];
    bool saved[NSIG];
    sigset_t mask;
    int noHugePages;    // -1 when unknown
};

PlatformHostState* PlatformSaveHostState()
{
    PlatformHostState* s = static_cast<PlatformHostState*>(calloc(1, sizeof(PlatformHostState)));
    if (!s)
        return nullptr;
    for (int sig = 1; sig < NSIG; sig++)
        s->saved[sig] = sigaction(sig, nullptr, &s->actions[sig]) == 0;
    pthread_sigmask(SIG_SETMASK, nullptr, &s->mask);
    s->noHugePages = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
    return s;
}

static bool InterpreterNeeds(int sig)
{
    switch (sig) {
    case SIGCHLD:   // system and Process.wait wait for it
    case SIGVTALRM: // interrupts blocked threads
    case SIGSEGV:   // stack overflow becomes SystemStackError
    case SIGBUS:
    case SIGILL:
    case SIGPIPE:   // a closed pipe raises EPIPE instead of killing the host
        return true;
    default:
        return false;
    }
}

// Field by field: the system fills neither the padding of the structure nor
// the unused tail of its mask, so comparing the bytes compares garbage.
static bool SameAction(const struct sigaction& a, const struct sigaction& b)
{
    if (a.sa_handler != b.sa_handler || a.sa_flags != b.sa_flags)
        return false;
    for (int sig = 1; sig < NSIG; sig++) {
        if (sigismember(&a.sa_mask, sig) != sigismember(&b.sa_mask, sig))
            return false;
    }
    return true;
}

void PlatformRestoreHostState(PlatformHostState* s)
{
    if (!s)
        return;
    for (int sig = 1; sig < NSIG; sig++) {
        if (!s->saved[sig] || InterpreterNeeds(sig) || sig == SIGKILL || sig == SIGSTOP)
            continue;
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) == 0 && !SameAction(now, s->actions[sig]))
            sigaction(sig, &s->actions[sig], nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &s->mask, nullptr);
    if (s->noHugePages >= 0)
        prctl(PR_SET_THP_DISABLE, s->noHugePages, 0, 0, 0);
}

void PlatformFreeHostState(PlatformHostState* s)
{
    free(s);
}
