// tessary: the library's own host program, used as ruby and irb are. It
// loads the library at run time and calls its exports by name, as any host
// does: everything it evaluates goes through EvalRuby.
//
//   tessary [options] [FILE | -] [ARGS...]   run a script as ruby does
//   tessary [options] -e CODE [-e CODE ...]  evaluate each code, print its value
//   tessary [options]                        REPL on a terminal (libedit),
//                                            else standard input as a script
//   tessary --find CAPTION [CLASS]           handle of the first matching window
//
// Ctrl-C interrupts the running code (InterruptRuby from the signal handler);
// the REPL then goes on, any other run ends with status 130.
//
// The parts: Options (the command line), Library (loading it and calling
// EvalRuby), Runner (scripts and -e), Repl, Terminal (signals, --timeout,
// errors shown), HostRuby.h (the program's Ruby side).
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "HostRuby.h"
#include "Library.h"
#include "Options.h"
#include "Repl.h"
#include "Runner.h"
#include "Terminal.h"

int main(int argc, char** argv)
{
    setlocale(LC_ALL, "");      // the interpreter sees the user's locale, as under ruby
    Options options;
    int parsed = ParseOptions(argc, argv, options);
    if (parsed >= 0)
        return parsed;
    std::vector<std::string>& rest = options.rest;

    Library lib;
    if (!Load(lib))
        return 1;
    if (options.version) {
        printf("tessary %s\n", lib.version());
        return 0;
    }
    if (options.find) {
        char* handle = lib.find(options.find, rest.empty() ? "" : rest[0].c_str());
        if (!handle)
            return Fail(Reason(lib)), 1;
        printf("%s\n", Take(handle).c_str());
        return 0;
    }

    // The program: -e codes, a file, standard input, or the REPL.
    std::string name = "-e", script;
    bool repl = false;
    if (options.codes.empty()) {
        if (!rest.empty()) {
            name = rest[0];
            rest.erase(rest.begin());
        } else if (isatty(STDIN_FILENO)) {
            name = "tessary";
            repl = true;
        } else {
            name = "-";
        }
        if (name == "-") {
            script = ReadAll(stdin);
        } else if (!repl) {
            FILE* file = fopen(name.c_str(), "rb");
            if (!file) {
                fprintf(stderr, "tessary: %s -- %s (LoadError)\n", strerror(errno), name.c_str());
                return 1;
            }
            script = ReadAll(file);
            fclose(file);
        }
    }

    if (!lib.connect(nullptr))
        return Fail(Reason(lib)), 1;
    // Our Ruby side, under a file name of its own that reports leave out.
    Answer defined = Call(lib, "eval([\"" + Hex(HostRubyCode) + "\"].pack('H*'), TOPLEVEL_BINDING, '<tessary>', 1)");
    if (!defined.errorClass.empty() || !defined.present)
        return Fail(defined.present ? defined.text : defined.reason), 1;
    CatchCtrlC(lib);
    Timeout limit(lib, options.timeout);
    Limit = &limit;

    Answer started = Evaluate(lib, "TessaryHost.start(" + Quote(name) + ", " + QuoteList(rest) + ", "
                                       + QuoteList(options.dirs) + ", " + QuoteList(options.libs) + ")");
    if (!started.errorClass.empty())
        return Outcome(lib, started);
    if (repl)
        return RunRepl(lib);
    if (!options.codes.empty())
        return RunCodes(lib, options.codes);
    return RunScript(lib, name, script);
}
