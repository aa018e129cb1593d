/* A host that ends in the way its second argument names, after evaluating
 * the rest of its arguments:
 *   exit_host LIBRARY return|exit|thread|close|unconnected CODE...
 * return: returns from main; exit: exit(4); thread: exit(5) on another
 * thread while this one waits; close: CloseRuby, whose outcome it prints,
 * then returns; unconnected: returns without connecting. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tessary.h"

static void* ExitElsewhere(void* unused)
{
    (void)unused;
    exit(5);
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    void* lib = dlopen(argv[1], RTLD_NOW);
    if (!lib)
        return 2;
    const char* (*connect)(const void*) = (const char* (*)(const void*))dlsym(lib, "ConnectRuby");
    char* (*eval)(const char*) = (char* (*)(const char*))dlsym(lib, "EvalRuby");
    char* (*output)(const char*) = (char* (*)(const char*))dlsym(lib, "GetRubyOutput");
    char* (*error)(void) = (char* (*)(void))dlsym(lib, "GetRubyError");
    char* (*errorClass)(void) = (char* (*)(void))dlsym(lib, "GetRubyErrorClass");
    int (*close)(void) = (int (*)(void))dlsym(lib, "CloseRuby");
    const char* mode = argv[2];
    if (strcmp(mode, "unconnected") == 0)
        return 0;
    if (!connect(NULL))
        return 3;
    for (int i = 3; i < argc; i++)
        free(eval(argv[i]));
    if (strcmp(mode, "exit") == 0)
        exit(4);
    if (strcmp(mode, "thread") == 0) {
        pthread_t thread;
        pthread_create(&thread, NULL, ExitElsewhere, NULL);
        sleep(60);
    }
    if (strcmp(mode, "close") == 0) {
        int status = close();
        char* message = error();
        char* name = errorClass();
        char* printed = output("");
        printf("status %d, %s: %s\n%s", status, name, message, printed);
        free(message);
        free(name);
        free(printed);
    }
    return 0;
}
