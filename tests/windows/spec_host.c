/* A host that evaluates a Ruby file, as a conformance harness runs
 * ruby/spec, Ruby's conformance suite, inside the DLL:
 *   spec_host TESSARY_DLL FILE
 * Prints what the code printed, then the value or the error on standard
 * error; the status is 0 when the evaluation raised nothing. */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include "tessary.h"

typedef const char*(TESSARY_CALL* ConnectFn)(const void*);
typedef char*(TESSARY_CALL* EvalNamedFn)(const char*, const char*);
typedef char*(TESSARY_CALL* TextFn)(void);
typedef char*(TESSARY_CALL* OutputFn)(const char*);
typedef void(TESSARY_CALL* FreeFn)(char*);

static char* ReadFile_(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return NULL;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* text = malloc((size_t)size + 1);
    if (text && fread(text, 1, (size_t)size, f) != (size_t)size) {
        free(text);
        text = NULL;
    }
    if (text)
        text[size] = 0;
    fclose(f);
    return text;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: spec_host TESSARY_DLL FILE\n");
        return 2;
    }
    HMODULE lib = LoadLibraryA(argv[1]);
    char* code = ReadFile_(argv[2]);
    if (!lib || !code) {
        fprintf(stderr, "spec_host: cannot load %s or read %s\n", argv[1], argv[2]);
        return 2;
    }
    ConnectFn connect = (ConnectFn)(void*)GetProcAddress(lib, "ConnectRuby");
    EvalNamedFn eval = (EvalNamedFn)(void*)GetProcAddress(lib, "EvalRubyNamed");
    OutputFn output = (OutputFn)(void*)GetProcAddress(lib, "GetRubyOutput");
    TextFn error = (TextFn)(void*)GetProcAddress(lib, "GetRubyError");
    FreeFn release = (FreeFn)(void*)GetProcAddress(lib, "FreeRubyText");
    if (!connect(NULL)) {
        char* why = error();
        fprintf(stderr, "spec_host: %s\n", why ? why : "no connection");
        return 2;
    }
    char* answer = eval(code, argv[2]);
    char* why = error();
    char* printed = output("");
    _setmode(_fileno(stdout), _O_BINARY); /* the output has its CRLFs already */
    fputs(printed ? printed : "", stdout);
    fflush(stdout);
    int failed = why && *why;
    fprintf(stderr, failed ? "error: %s\n" : "value: %s\n", failed ? why : (answer ? answer : ""));
    release(answer);
    release(why);
    release(printed);
    return failed;
}
