// tessary: a small host that drives the library the way any host does,
// loading it at run time and calling its exports by name.
//
//   tessary -e CODE [-e CODE ...]   evaluate each code in turn
//   tessary FILE                    evaluate the file's text as one code
//   tessary                         REPL on a terminal, else standard input as one code
//   tessary --find CAPTION [CLASS]  handle of the first matching window
//   --yjit before any of these      start the interpreter with YJIT (TESSARY_YJIT=1)
//
// For each evaluation it prints what the code printed, then the answer.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "TessaryLoader.h"

namespace {

typedef TessaryExports Library;

// The library beside this program, else wherever the loader finds it.
bool Load(Library& lib)
{
    std::string error;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string path(exe);
        path = path.substr(0, path.rfind('/') + 1) + "libtessary.so";
        if (LoadTessary(path.c_str(), lib, error))
            return true;
    }
    if (LoadTessary("libtessary.so", lib, error))
        return true;
    fprintf(stderr, "tessary: %s\n", error.c_str());
    return false;
}

// Takes a host-owned block: returns its text and frees it.
std::string Take(char* block)
{
    std::string text(block);
    free(block);
    return text;
}

std::string Reason(const Library& lib)
{
    char* reason = lib.error();
    return reason ? Take(reason) : "(unknown)";
}

bool Fail(const std::string& reason)
{
    fprintf(stderr, "tessary: no result: %s\n", reason.c_str());
    return false;
}

// Prints the captured output (CR LF lines shown as this system's lines) and the answer.
bool Evaluate(const Library& lib, const std::string& code)
{
    char* answer = lib.eval(code.c_str());
    std::string reason = answer ? "" : Reason(lib);  // before the next call replaces it
    char* output = lib.output("");
    if (output) {
        std::string text = Take(output);
        std::string lines;
        lines.reserve(text.size());
        for (size_t i = 0; i < text.size(); i++)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                lines += text[i];
        fputs(lines.c_str(), stdout);
    }
    if (!answer)
        return Fail(reason);
    printf("%s\n", Take(answer).c_str());
    fflush(stdout);
    return true;
}

bool Connect(const Library& lib)
{
    if (!lib.connect(nullptr))
        return Fail(Reason(lib));
    return true;
}

int Usage()
{
    fprintf(stderr,
            "usage: tessary [--yjit] -e CODE [-e CODE ...]\n"
            "       tessary [--yjit] FILE\n"
            "       tessary [--yjit]   (REPL on a terminal, else code from standard input)\n"
            "       tessary --find CAPTION [CLASS]\n"
            "--yjit starts Ruby with its JIT compiler, as TESSARY_YJIT=1 does\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> codes;
    bool find = false;
    std::vector<std::string> findArgs;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--yjit" && i == 1) {
            setenv("TESSARY_YJIT", "1", 1);     // the library reads it when it connects
        } else if (arg == "-e" && i + 1 < argc) {
            codes.push_back(argv[++i]);
        } else if (arg == "--find" && !find && codes.empty()) {
            find = true;
        } else if (find && findArgs.size() < 2) {
            findArgs.push_back(arg);
        } else if (arg == "-h" || arg == "--help" || arg[0] == '-' || !codes.empty() || find) {
            return Usage();
        } else {
            std::ifstream file(arg, std::ios::binary);
            if (!file) {
                fprintf(stderr, "tessary: cannot read %s\n", arg.c_str());
                return 2;
            }
            std::ostringstream text;
            text << file.rdbuf();
            codes.push_back(text.str());
            if (i + 1 != argc)
                return Usage();
        }
    }
    if (find && findArgs.empty())
        return Usage();

    Library lib;
    if (!Load(lib))
        return 1;

    if (find) {
        char* handle = lib.find(findArgs[0].c_str(), findArgs.size() > 1 ? findArgs[1].c_str() : "");
        if (!handle)
            return Fail(Reason(lib)), 1;
        printf("%s\n", Take(handle).c_str());
        return 0;
    }

    if (!Connect(lib))
        return 1;
    if (!codes.empty()) {
        for (const std::string& code : codes)
            if (!Evaluate(lib, code))
                return 1;
        return 0;
    }
    if (!isatty(STDIN_FILENO)) {
        std::ostringstream text;
        text << std::cin.rdbuf();
        return Evaluate(lib, text.str()) ? 0 : 1;
    }
    bool ok = true;
    std::string line;
    for (;;) {
        fputs("> ", stdout);
        fflush(stdout);
        if (!std::getline(std::cin, line))
            break;
        ok = Evaluate(lib, line) && ok;
    }
    fputs("\n", stdout);
    return ok ? 0 : 1;
}
