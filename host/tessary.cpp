// tessary: the library's own host program, used as ruby and irb are. It
// loads the library at run time and calls its exports by name, as any host
// does: everything it evaluates goes through EvalRuby.
//
//   tessary [switches] [FILE | -] [ARGS...]  run a script as ruby does
//   tessary [switches] -e CODE [-e CODE ...] the lines of one program
//   tessary [switches] -t CODE [-t CODE ...] print each code's value as text
//   tessary [switches]                       REPL on a terminal (libedit),
//                                            else standard input as a script
//   tessary --find CAPTION [CLASS]           handle of the first matching window
//                                            (status 1 without an X display)
//
// Ctrl-C interrupts the running code (InterruptRuby from the signal handler);
// the REPL then goes on, any other run ends with status 130.
//
// The parts: Options (the command line), Library (loading it and calling
// EvalRuby), Runner (scripts, -e and -t), Repl, Terminal (signals,
// --timeout, colours), host.rb (the program's Ruby side, built in as
// HostRubyCode).
#include <dlfcn.h>
#include <locale.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HostRubyCode.h"
#include "Library.h"
#include "Options.h"
#include "Repl.h"
#include "Runner.h"
#include "Terminal.h"

namespace {

const Library* Connected = nullptr; // once the interpreter runs

// Every run of the program ends here, whatever it ran and however it ended:
// once the interpreter runs, with its end of program (at_exit and END
// blocks, finalizers, files flushed and closed), as ruby ends. A status set
// there (exit N in a block, an error in one) wins over the program's.
int EndProgram(int status)
{
    fflush(stdout);
    fflush(stderr);
    if (!Connected)
        return status;
    const Library& lib = *Connected;
    // Registered last, so run first: the blocks write straight to this
    // process's streams, in order, as under ruby.
    char* registered = lib.eval("at_exit { $stdout, $stderr = STDOUT, STDERR }; nil");
    free(registered);
    int closed = lib.close();
    PrintOutput(lib);
    fflush(stderr);
    if (closed > 0)
        EndsByBrokenPipe = false; // an at_exit block set the status: ruby exits with it
    return closed > 0 ? closed : status;
}

// xcb_connect waits as long as TCP does for a host that does not answer: a
// second's try first, as the library's own search makes.
bool Answers(const std::string& host, int number)
{
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &addresses) != 0)
        return false;
    bool answers = false;
    for (addrinfo* a = addresses; a && !answers; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        pollfd p = {fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        answers = connect(fd, a->ai_addr, a->ai_addrlen) == 0
            || (errno == EINPROGRESS && poll(&p, 1, 1000) == 1
                && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0);
        close(fd);
    }
    freeaddrinfo(addresses);
    return answers;
}

// FindConnectedWindow answers "0" alike when no window matches and when
// there is no X display to search. So that a caller can tell the two apart,
// --find opens the display itself first, through the libxcb the library has
// loaded (this program does not link it). Why it cannot, or empty.
std::string NoDisplay()
{
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
        return "no X display: DISPLAY is not set";
    void* xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
    auto symbol = [xcb](const char* name) { return xcb ? dlsym(xcb, name) : nullptr; };
    auto parse = reinterpret_cast<decltype(&xcb_parse_display)>(symbol("xcb_parse_display"));
    auto open = reinterpret_cast<decltype(&xcb_connect)>(symbol("xcb_connect"));
    auto failed = reinterpret_cast<decltype(&xcb_connection_has_error)>(symbol("xcb_connection_has_error"));
    auto shut = reinterpret_cast<decltype(&xcb_disconnect)>(symbol("xcb_disconnect"));
    if (!parse || !open || !failed || !shut)
        return ""; // nothing to ask with: the search's answer stands
    std::string cannot = std::string("cannot open the X display \"") + display + "\"";
    char* host = nullptr;
    int number = 0;
    if (!parse(display, &host, &number, nullptr))
        return cannot;
    std::string name = host ? host : "";
    free(host);
    if (!name.empty() && name != "unix" && name[0] != '/' && !Answers(name, number))
        return cannot;
    signal(SIGPIPE, SIG_IGN); // a server that hangs up on us ends only the try
    xcb_connection_t* c = open(display, nullptr);
    bool refused = failed(c) != 0;
    shut(c);
    return refused ? cannot : "";
}

int Run(int argc, char** argv)
{
    Options options;
    int parsed = ParseOptions(argc, argv, options);
    if (parsed >= 0)
        return parsed;
    std::vector<std::string>& rest = options.rest;

    static Library lib; // EndProgram still calls it
    if (!Load(lib))
        return 1;
    if (options.version || options.showVersion)
        printf("tessary %s\n", lib.version());
    if (options.finding) {
        std::string why = NoDisplay();
        if (!why.empty())
            return fprintf(stderr, "tessary: --find: %s\n", why.c_str()), 1;
        char* handle = lib.find(options.find.c_str(), rest.empty() ? "" : rest[0].c_str());
        if (!handle)
            return Fail(Reason(lib)), 1;
        printf("%s\n", Take(handle).c_str());
        return 0;
    }
    bool program = !options.codes.empty() || !options.values.empty() || !rest.empty();
    // As ruby: --version, and -v or --verbose with nothing to run, end here.
    if (options.version || ((options.showVersion || options.verbose) && !program))
        return 0;

    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
        fprintf(stderr, "tessary: Can't chdir to %s\n", options.directory.c_str());
        return 1;
    }
    // The program: -e lines, -t codes, a file, standard input, or the REPL.
    std::string name = "-e", script;
    bool repl = false;
    if (!options.codes.empty()) {
        for (const std::string& line : options.codes)
            script += line + "\n";
    } else if (options.values.empty()) {
        if (!rest.empty()) {
            name = rest[0];
            rest.erase(rest.begin());
        } else if (options.noprompt || isatty(STDIN_FILENO)) {
            name = "tessary";
            repl = true;
        } else {
            name = "-";
        }
        if (!repl && !ReadScript(name, script))
            return 1;
    }

    if (!lib.connect(nullptr))
        return Fail(Reason(lib)), 1;
    Connected = &lib;
    // Our Ruby side, under a file name of its own that reports leave out;
    // its lines are host.rb's, and its answer is nil whatever the file ends with.
    const std::string hostRuby(HostRubyCode, sizeof HostRubyCode - 1);
    Answer defined = Call(lib, "eval([\"" + Hex(hostRuby) + "\"].pack('H*'), TOPLEVEL_BINDING, '<tessary>', 1); nil");
    if (!defined.errorClass.empty() || !defined.present)
        return Fail(defined.present ? defined.text : defined.reason), 1;
    CatchCtrlC(lib);
    Timeout limit(lib, options.timeout);
    Limit = &limit;

    Answer started =
        Evaluate(lib, "TessaryHost.start(" + Quote(name) + ", " + QuoteList(rest) + ", " + Settings(options) + ")");
    if (!started.errorClass.empty())
        return Outcome(lib, started);
    if (repl)
        return RunRepl(lib, options.noprompt);
    if (!options.values.empty())
        return RunValues(lib, options.values);
    return RunProgram(lib, name, script, options);
}

} // namespace

int main(int argc, char** argv)
{
    setlocale(LC_ALL, ""); // the interpreter sees the user's locale, as under ruby
    int status = EndProgram(Run(argc, argv));
    if (EndsByBrokenPipe) {
        // After the end of program (at_exit blocks ran), as ruby ends.
        signal(SIGPIPE, SIG_DFL);
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
        raise(SIGPIPE);
    }
    return status;
}
