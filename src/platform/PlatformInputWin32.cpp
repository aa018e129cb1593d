// The process's standard input, read for the console.
#include "Platform.h"

#include <windows.h>

#include <cstring>

long PlatformReadStdin(char* buf, size_t size, std::string& error)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return 0; // a process without standard input reads its end
    DWORD n = 0;
    DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (ReadFile(input, buf, want, &n, nullptr))
        return static_cast<long>(n);
    DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF)
        return 0;
    char message[256] = "";
    FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, message, sizeof message, nullptr);
    size_t length = strlen(message);
    while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r' || message[length - 1] == ' '))
        message[--length] = '\0';
    error = message[0] ? message : "read error " + std::to_string(code);
    return -1;
}

// A console handle signals any input event and a pipe handle is always
// signalled, so neither says whether a read would block.
bool PlatformWaitStdin(int)
{
    return true;
}
