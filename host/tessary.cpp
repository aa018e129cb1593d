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
#include <fcntl.h>
#include <getopt.h>
#include <locale.h>
#include <pwd.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <editline/readline.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostRuby.h"
#include "TessaryLoader.h"

namespace {

typedef TessaryExports Library;

// Ctrl-C: the handler only calls InterruptRuby (which does nothing between
// evaluations) and counts. Every further Ctrl-C during the same evaluation
// calls it again, and the library takes the second call as the forced stop,
// so two within a second stop code that rescues the first.
void (*InterruptExport)() = nullptr;
volatile sig_atomic_t CtrlC = 0;
int CtrlCPipe[2] = {-1, -1};    // the REPL's wait for input wakes on it

void OnCtrlC(int)
{
    int saved = errno;
    CtrlC = 1;
    InterruptExport();
    if (CtrlCPipe[1] >= 0) {
        ssize_t ignored = write(CtrlCPipe[1], "", 1);
        (void)ignored;
    }
    errno = saved;
}

// Without SA_RESTART: Ctrl-C at the prompt ends the wait for input, and the
// typed line is dropped.
void CatchCtrlC(const Library& lib)
{
    InterruptExport = lib.interrupt;
    struct sigaction action = {};
    action.sa_handler = OnCtrlC;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// --timeout: a thread that interrupts an evaluation running past the limit,
// and once more a second later if the code rescued the first.
class Timeout {
public:
    Timeout(const Library& lib, double seconds) : lib_(lib), limit_(seconds) {}
    ~Timeout()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void Start()
    {
        if (limit_ <= 0)
            return;
        std::lock_guard<std::mutex> hold(lock_);
        serial_++;
        running_ = true;
        if (!thread_.joinable())
            thread_ = std::thread([this] { Watch(); });
        changed_.notify_all();
    }
    void Stop()
    {
        std::lock_guard<std::mutex> hold(lock_);
        running_ = false;
        changed_.notify_all();
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> hold(lock_);
        while (!quit_) {
            changed_.wait(hold, [this] { return quit_ || running_; });
            unsigned long serial = serial_;
            auto same = [this, serial] { return quit_ || !running_ || serial_ != serial; };
            auto limit = std::chrono::duration<double>(limit_);
            for (int call = 0; call < 2; call++) {
                if (changed_.wait_for(hold, call ? std::chrono::duration<double>(1.0) : limit, same))
                    break;
                lib_.interrupt();
            }
            changed_.wait(hold, same);
        }
    }
    const Library& lib_;
    double limit_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::thread thread_;
    unsigned long serial_ = 0;
    bool running_ = false;
    bool quit_ = false;
};

Timeout* Limit = nullptr;

// The library beside this program (the build tree), else wherever the loader
// finds it: this program's run path after installation, then the system's.
bool Load(Library& lib)
{
    std::string error;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string path(exe);
        path = path.substr(0, path.rfind('/') + 1) + TESSARY_SONAME;
        if (LoadTessary(path.c_str(), lib, error))
            return true;
    }
    if (LoadTessary(TESSARY_SONAME, lib, error))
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

std::string Hex(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 2);
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// A Ruby expression giving text's bytes, whatever they are, in the locale's
// encoding (or another) when they are valid there.
std::string Quote(const std::string& text, const char* encoding = "Encoding.default_external")
{
    return "TessaryHost.text(\"" + Hex(text) + "\", " + encoding + ")";
}

std::string QuoteList(const std::vector<std::string>& texts)
{
    std::string list = "[";
    for (const std::string& text : texts)
        list += Quote(text) + ",";
    return list + "]";
}

// One EvalRuby: the answer (or null), and the class of the exception that
// ended it, empty when it gave a value.
struct Answer {
    bool present = false;
    std::string text;
    std::string errorClass;
    std::string reason;     // why there is no answer
};

Answer Call(const Library& lib, const std::string& code)
{
    Answer answer;
    char* text = lib.eval(code.c_str());
    answer.reason = text ? "" : Reason(lib);
    char* errorClass = lib.errorClass();
    if (errorClass)
        answer.errorClass = Take(errorClass);
    if (text) {
        answer.present = true;
        answer.text = Take(text);
    }
    return answer;
}

// An evaluation that Ctrl-C and --timeout may stop; then prints what it
// wrote to the captured console (CR LF lines shown as this system's lines).
Answer Evaluate(const Library& lib, const std::string& code)
{
    fflush(stdout);
    if (Limit)
        Limit->Start();
    Answer answer = Call(lib, code);
    if (Limit)
        Limit->Stop();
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
    fflush(stdout);
    return answer;
}

// An error, marked, on standard error; in red on a terminal.
void ShowError(std::string text)
{
    bool colour = isatty(STDERR_FILENO);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    fflush(stdout);
    fprintf(stderr, "%s%s%s\n", colour ? "\033[1;31m" : "", text.c_str(), colour ? "\033[0m" : "");
    fflush(stderr);
}

const int Interrupted = 130;    // as a shell reports a death by SIGINT

// What a program's failure means for the process: the report of an uncaught
// exception on standard error, and ruby's exit status.
int Outcome(const Library& lib, const Answer& answer)
{
    Answer status = Call(lib, "TessaryHost.status");
    Answer report = Call(lib, "TessaryHost.report");
    if (answer.errorClass != "SystemExit")
        ShowError(report.present && !report.text.empty() ? report.text : answer.text + " (" + answer.errorClass + ")");
    if (CtrlC)
        return Interrupted;
    if (answer.errorClass == "SystemExit" && status.present)
        return atoi(status.text.c_str());
    return 1;
}

std::string ReadAll(FILE* file)
{
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    return text;
}

// ---- The REPL ----------------------------------------------------------

const Library* Repl = nullptr;

std::string HistoryFile()
{
    const char* home = getenv("HOME");
    if (!home || !*home) {
        struct passwd* user = getpwuid(getuid());
        home = user ? user->pw_dir : nullptr;
    }
    return home ? std::string(home) + "/.tessary_history" : "";
}

// libedit's completion: the interpreter's names that begin with text.
std::vector<std::string> Candidates;

char* NextCandidate(const char*, int state)
{
    static size_t next;
    if (state == 0)
        next = 0;
    return next < Candidates.size() ? strdup(Candidates[next++].c_str()) : nullptr;
}

char** Complete(const char* text, int, int)
{
    rl_attempted_completion_over = 1;     // never file names
    Candidates.clear();
    Answer answer = Call(*Repl, "TessaryHost.complete(" + Quote(text) + ")");
    std::istringstream lines(answer.text);
    for (std::string line; std::getline(lines, line);)
        Candidates.push_back(line);
    if (Candidates.empty())
        return nullptr;
    return rl_completion_matches(text, NextCandidate);
}

// One line from libedit's callback interface, so that this loop (not
// libedit) waits for input and sees Ctrl-C. False at the end of input or
// when Ctrl-C came (CtrlC then says so).
bool LineDone = false;
char* Line = nullptr;

void OnLine(char* line)
{
    Line = line;
    LineDone = true;
    rl_callback_handler_remove();
}

// The signal may come on any thread, at any moment: its handler wakes this
// wait through a pipe rather than by interrupting a call.
bool ReadLine(const std::string& prompt, std::string& line)
{
    char drained[64];
    while (read(CtrlCPipe[0], drained, sizeof drained) > 0) {
    }
    CtrlC = 0;
    LineDone = false;
    Line = nullptr;
    rl_callback_handler_install(prompt.c_str(), OnLine);
    while (!LineDone) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(STDIN_FILENO, &ready);
        FD_SET(CtrlCPipe[0], &ready);
        int n = select(std::max(STDIN_FILENO, CtrlCPipe[0]) + 1, &ready, nullptr, nullptr, nullptr);
        if (CtrlC) {
            rl_replace_line("", 0);
            rl_callback_handler_remove();
            fputs("\n", stdout);
            return false;
        }
        if (n > 0 && FD_ISSET(STDIN_FILENO, &ready))
            rl_callback_read_char();
    }
    if (!Line)
        return false;
    line = Line;
    free(Line);
    return true;
}

int RunRepl(const Library& lib)
{
    Repl = &lib;
    if (pipe2(CtrlCPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return perror("tessary: pipe"), 1;
    rl_readline_name = "tessary";
    rl_catch_signals = 0;
    rl_attempted_completion_function = Complete;
    rl_completion_append_character = '\0';
    rl_completer_word_break_characters = const_cast<char*>(" \t\n\"'`><=;|&{(,+-*/%!^~[]");
    std::string history = HistoryFile();
    using_history();
    stifle_history(1000);
    if (!history.empty())
        read_history(history.c_str());

    int number = 1;
    for (;;) {
        std::string entry;
        int first = number;
        bool ended = false;
        for (;;) {
            char prompt[32];
            snprintf(prompt, sizeof prompt, "tessary:%03d%c ", number, entry.empty() ? '>' : '*');
            std::string line;
            if (!ReadLine(prompt, line)) {
                ended = !CtrlC;
                entry.clear();
                break;
            }
            number++;
            if (line.find_first_not_of(" \t") != std::string::npos) {
                add_history(line.c_str());
                if (!history.empty())
                    write_history(history.c_str());
            }
            entry += line + "\n";
            Answer open = Call(lib, "TessaryHost.incomplete?(" + Quote(entry) + ")");
            if (open.text != "True")
                break;
        }
        if (ended) {
            fputs("\n", stdout);
            return 0;
        }
        if (entry.find_first_not_of(" \t\n") == std::string::npos)
            continue;
        CtrlC = 0;
        Answer answer = Evaluate(lib, "TessaryHost.entry(" + Quote(entry) + ", " + std::to_string(first) + ")");
        CtrlC = 0;
        if (answer.errorClass == "SystemExit")
            return Outcome(lib, answer);
        if (!answer.errorClass.empty()) {
            Answer report = Call(lib, "TessaryHost.report");
            ShowError(report.present && !report.text.empty() ? report.text : answer.text);
        } else if (answer.present) {
            printf("=> %s\n", answer.text.c_str());
        } else {
            ShowError(answer.reason);
        }
    }
}

// ---- Options -----------------------------------------------------------

const char UsageText[] =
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

int Usage()
{
    fputs(UsageText, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    setlocale(LC_ALL, "");      // the interpreter sees the user's locale, as under ruby
    std::vector<std::string> codes, libs, dirs;
    const char* find = nullptr;
    bool version = false;
    double timeout = 0;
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
        case 'e': codes.push_back(optarg); break;
        case 'r': libs.push_back(optarg); break;
        case 'I': dirs.push_back(optarg); break;
        case 'h': fputs(UsageText, stdout); return 0;
        case OptVersion: version = true; break;
        case OptYjit: setenv("TESSARY_YJIT", "1", 1); break;   // read when the library connects
        case OptFind: find = optarg; break;
        case OptTimeout: {
            char* end = nullptr;
            timeout = strtod(optarg, &end);
            if (!(timeout > 0) || *end)
                return Usage();
            break;
        }
        default: return Usage();
        }
    }
    std::vector<std::string> rest(argv + optind, argv + argc);
    if (find && (rest.size() > 1 || !codes.empty()))
        return Usage();

    Library lib;
    if (!Load(lib))
        return 1;
    if (version) {
        printf("tessary %s\n", lib.version());
        return 0;
    }
    if (find) {
        char* handle = lib.find(find, rest.empty() ? "" : rest[0].c_str());
        if (!handle)
            return Fail(Reason(lib)), 1;
        printf("%s\n", Take(handle).c_str());
        return 0;
    }

    // The program: -e codes, a file, standard input, or the REPL.
    std::string name = "-e", script;
    bool repl = false;
    if (codes.empty()) {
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
    Timeout limit(lib, timeout);
    Limit = &limit;

    Answer started = Evaluate(lib, "TessaryHost.start(" + Quote(name) + ", " + QuoteList(rest) + ", "
                                       + QuoteList(dirs) + ", " + QuoteList(libs) + ")");
    if (!started.errorClass.empty())
        return Outcome(lib, started);
    if (repl)
        return RunRepl(lib);
    if (!codes.empty()) {
        for (const std::string& code : codes) {
            Answer answer = Evaluate(lib, "TessaryHost.program('-e', " + Quote(code) + ", false)");
            if (!answer.errorClass.empty())
                return Outcome(lib, answer);
            if (CtrlC)
                return Interrupted;
            if (!answer.present)
                return Fail(answer.reason), 1;
            printf("%s\n", answer.text.c_str());
        }
        return 0;
    }
    Answer answer = Evaluate(lib, "TessaryHost.program(" + Quote(name) + ", " + Quote(script, "Encoding::UTF_8") + ", true)");
    if (!answer.errorClass.empty())
        return Outcome(lib, answer);
    return CtrlC ? Interrupted : 0;
}
