// Interrupting on Windows: from another thread only (no signal handlers to
// call from), and runaway code that waits for a child process.
#include <io.h>
#include <unistd.h>

#include <cstdlib>

#include "RunawayHost.h"

std::vector<RunawayCase> SystemRunawayCases()
{
    return {
        {"SystemWait", "MARK; system('ping -n 6 127.0.0.1', out: File::NULL, err: File::NULL)", 1},
        {"Backticks", "MARK; `ping -n 6 127.0.0.1`", 1},
    };
}

std::vector<Way> SystemWays()
{
    return {FromThread};
}

std::string MarkerPath()
{
    const char* temp = getenv("TEMP");
    return std::string(temp ? temp : ".") + "/tessary-running-" + std::to_string(getpid());
}

bool PrepareInterpreterThread(void (*)())
{
    return true;
}

// Never asked for: SystemWays has no signal handler here.
void InterruptFromSignalHandler() {}

// The C runtime's descriptors, which the interpreter's pipes are.
int OpenDescriptors()
{
    int count = 0;
    for (int fd = 0; fd < 2048; fd++)
        count += _get_osfhandle(fd) != -1;
    return count;
}
