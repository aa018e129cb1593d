#include "Options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

static const char UsageText[] =
    "usage: tessary [options] [FILE | -] [ARGS...]\n"
    "  FILE            run the script, as ruby does (ARGS become ARGV)\n"
    "  -               run the script on standard input\n"
    "  (nothing)       a REPL on a terminal, else standard input as the script\n"
    "options:\n"
    "  -e CODE         evaluate CODE and print its value; repeatable (no FILE then)\n"
    "  -r LIB          require LIB first; repeatable\n"
    "  -I DIR          put DIR first on the load path; repeatable\n"
    "  --yjit          start Ruby with its JIT compiler (as TESSARY_YJIT=1 does)\n"
    "  --timeout SECS  interrupt each evaluation that runs longer than SECS\n"
    "  --find CAPTION [CLASS]  print the id of the first window whose caption\n"
    "                  (and class) contain these texts\n"
    "  -h, --help      this help\n"
    "  --version       the library's and Ruby's versions\n";

static int Usage()
{
    fputs(UsageText, stderr);
    return 2;
}

int ParseOptions(int argc, char** argv, Options& options)
{
    enum { OptVersion = 256, OptYjit, OptTimeout, OptFind };
    static const option longOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OptVersion},
        {"yjit", no_argument, nullptr, OptYjit},
        {"timeout", required_argument, nullptr, OptTimeout},
        {"find", required_argument, nullptr, OptFind},
        {nullptr, 0, nullptr, 0},
    };
    // "+": the first operand ends the options; the rest are the script's.
    for (int c; (c = getopt_long(argc, argv, "+e:r:I:h", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'e': options.codes.push_back(optarg); break;
        case 'r': options.libs.push_back(optarg); break;
        case 'I': options.dirs.push_back(optarg); break;
        case 'h': fputs(UsageText, stdout); return 0;
        case OptVersion: options.version = true; break;
        case OptYjit: setenv("TESSARY_YJIT", "1", 1); break;   // read when the library connects
        case OptFind: options.find = optarg; break;
        case OptTimeout: {
            char* end = nullptr;
            options.timeout = strtod(optarg, &end);
            if (!(options.timeout > 0) || *end)
                return Usage();
            break;
        }
        default: return Usage();
        }
    }
    options.rest.assign(argv + optind, argv + argc);
    if (options.find && (options.rest.size() > 1 || !options.codes.empty()))
        return Usage();
    return -1;
}
