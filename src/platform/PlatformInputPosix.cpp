// The process's standard input, read for the console.
#include "Platform.h"

#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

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

bool PlatformWaitStdin(int timeoutMs)
{
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0; // any event, a closed descriptor's too
}
