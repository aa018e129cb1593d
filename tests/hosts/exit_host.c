/* A host that ends in the way its second argument names, after evaluating
 * the rest of its arguments:
 *   exit_host LIBRARY return|later|exit|thread|busy|immediate|close|unconnected CODE...
 * return: returns from main; later: returns from main a second after the
 * last evaluation; exit: exit(4); thread: exit(5) on another
 * thread while this one waits; busy: exit(6) on another thread while this
 * one evaluates the last code, once that code has created the file
 * $OUT_FILE.busy; immediate: ends at once, without the C runtime's exit
 * functions (_exit(8), on Windows ExitProcess(8)); close: CloseRuby, whose
 * outcome it prints, then returns; unconnected: returns without connecting. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#define LoadLib(path) ((void*)LoadLibraryA(path))
#define Symbol(lib, name) ((void*)GetProcAddress((HMODULE)(lib), name))
#define Pause(ms) Sleep(ms)
#define EndAtOnce(status) ExitProcess(status)
typedef DWORD(WINAPI* ThreadBody)(void*);
#define THREAD_RESULT DWORD WINAPI
static void StartThread(ThreadBody body)
{
    CloseHandle(CreateThread(NULL, 0, body, NULL, 0, NULL));
}
#else
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#define LoadLib(path) dlopen(path, RTLD_NOW)
#define Symbol(lib, name) dlsym(lib, name)
#define Pause(ms) usleep((ms)*1000)
#define EndAtOnce(status) _exit(status)
typedef void* (*ThreadBody)(void*);
#define THREAD_RESULT void*
static void StartThread(ThreadBody body)
{
    pthread_t thread;
    pthread_create(&thread, NULL, body, NULL);
}
#endif

#include "tessary.h"

static THREAD_RESULT ExitElsewhere(void* unused)
{
    (void)unused;
    exit(5);
}

/* Waits, without a time limit, for the evaluation to show that it runs. */
static THREAD_RESULT ExitDuringEvaluation(void* unused)
{
    (void)unused;
    char busy[4096];
    snprintf(busy, sizeof busy, "%s.busy", getenv("OUT_FILE"));
    FILE* f;
    while (!(f = fopen(busy, "r")))
        Pause(10);
    fclose(f);
    exit(6);
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    void* lib = LoadLib(argv[1]);
    if (!lib)
        return 2;
    const char*(TESSARY_CALL * connect)(const void*) =
        (const char*(TESSARY_CALL*)(const void*))Symbol(lib, "ConnectRuby");
    char*(TESSARY_CALL * eval)(const char*) = (char*(TESSARY_CALL*)(const char*))Symbol(lib, "EvalRuby");
    char*(TESSARY_CALL * output)(const char*) = (char*(TESSARY_CALL*)(const char*))Symbol(lib, "GetRubyOutput");
    char*(TESSARY_CALL * error)(void) = (char*(TESSARY_CALL*)(void))Symbol(lib, "GetRubyError");
    char*(TESSARY_CALL * errorClass)(void) = (char*(TESSARY_CALL*)(void))Symbol(lib, "GetRubyErrorClass");
    void(TESSARY_CALL * release)(char*) = (void(TESSARY_CALL*)(char*))Symbol(lib, "FreeRubyText");
    int(TESSARY_CALL * close)(void) = (int(TESSARY_CALL*)(void))Symbol(lib, "CloseRuby");
    const char* mode = argv[2];
    if (strcmp(mode, "unconnected") == 0)
        return 0;
    if (!connect(NULL))
        return 3;
    for (int i = 3; i < argc; i++) {
        if (i == argc - 1 && strcmp(mode, "busy") == 0)
            StartThread(ExitDuringEvaluation);
        release(eval(argv[i]));
    }
    if (strcmp(mode, "later") == 0)
        Pause(1000);
    if (strcmp(mode, "exit") == 0)
        exit(4);
    if (strcmp(mode, "immediate") == 0)
        EndAtOnce(8);
    if (strcmp(mode, "thread") == 0) {
        StartThread(ExitElsewhere);
        Pause(60000);
    }
    if (strcmp(mode, "close") == 0) {
        int status = close();
        char* message = error();
        char* name = errorClass();
        char* printed = output("");
#ifdef _WIN32
        fflush(stdout);
        _setmode(_fileno(stdout), _O_BINARY); /* the output has its CRLFs already */
#endif
        printf("status %d, %s: %s\n%s", status, name, message, printed);
        release(message);
        release(name);
        release(printed);
    }
    return 0;
}
