/* A host that forks after connecting, as a server or a test runner does:
 *   fork_host LIBRARY here|thread return|exit
 * here: forks on the connecting thread; thread: on another thread of the
 * host's. The child evaluates and prints the answers, then ends by
 * returning from main or by exit(3); the parent waits for it (at most 60 s)
 * and prints how it ended, then evaluates again. Every line is prefixed by
 * the process that printed it. What the interpreter prints at its end in
 * each process goes to standard output too. */
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tessary.h"

static char* (*eval)(const char*);
static void (*freeText)(char*);
static char* (*getError)(void);

static void Show(const char* who, const char* code)
{
    char* answer = eval(code);
    char* error = answer ? NULL : getError();
    printf("%s: %s => %s\n", who, code, answer ? answer : error ? error : "(null)");
    fflush(stdout);
    freeText(answer);
    freeText(error);
}

static pid_t ForkHere(void)
{
    return fork();
}

/* In the child this thread is the only one: it goes on as the host's. */
static void* ForkThread(void* result)
{
    pid_t pid = fork();
    *(pid_t*)result = pid;
    if (pid == 0) {
        Show("child", "1 + 1");
        exit(3);
    }
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    void* lib = dlopen(argv[1], RTLD_NOW);
    if (!lib)
        return 2;
    const char* (*connect)(const void*) = (const char* (*)(const void*))dlsym(lib, "ConnectRuby");
    eval = (char* (*)(const char*))dlsym(lib, "EvalRuby");
    freeText = (void (*)(char*))dlsym(lib, "FreeRubyText");
    getError = (char* (*)(void))dlsym(lib, "GetRubyError");
    int onOtherThread = strcmp(argv[2], "thread") == 0;
    int byExit = argc > 3 && strcmp(argv[3], "exit") == 0;
    connect(NULL);
    /* A Ruby thread, and an end block each process runs at its own end. */
    Show("parent",
        "$parent = $$; $t = Thread.new { sleep }; at_exit { puts \"at_exit in the #{$$ == $parent ? 'parent' : "
        "'child'}\" }; 1");

    pid_t child = 0;
    if (onOtherThread) {
        pthread_t thread;
        pthread_create(&thread, NULL, ForkThread, &child);
        pthread_join(thread, NULL);
    } else {
        child = ForkHere();
    }
    if (child < 0)
        return 2;
    if (child == 0) {
        Show("child", "[$$ != $parent, Thread.new { 6 * 7 }.value, Thread.list.size, $t.alive?].inspect");
        Show("child", "sleep 0.01; `echo hi`.chomp + $?.exitstatus.to_s");
        if (byExit)
            exit(3);
        return 0;
    }
    alarm(60);
    int status = 0;
    waitpid(child, &status, 0);
    alarm(0);
    printf("parent: child ended %s %d\n", WIFEXITED(status) ? "with" : "by signal",
        WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    Show("parent", "[$t.alive?, 1 + 1].inspect");
    return 0;
}
