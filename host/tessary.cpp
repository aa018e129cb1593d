// tessary: a small host that drives the library the way any host does,
// loading it at run time and calling its exports by name.
//
//   tessary -e CODE [-e CODE ...]   evaluate each code in turn
//   tessary FILE                    evaluate the file's text as one code
//   tessary                         REPL on a terminal, else standard input as one code
//   tessary --find CAPTION [CLASS]  handle of the first matching window
//   --timeout SECONDS               interrupt each evaluation that runs longer
//   --yjit before any of these      start the interpreter with YJIT (TESSARY_YJIT=1)
//
// For each evaluation it prints what the code printed, then the answer.
// Ctrl-C interrupts the running code (InterruptRuby from the signal handler);
// a REPL then goes on, any other run ends with status 130.
#include <signal.h>
#include <unistd.h>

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

#include "TessaryLoader.h"

namespace {

typedef TessaryExports Library;

// Ctrl-C: the handler only calls InterruptRuby (which does nothing between
// evaluations) and counts. Every further Ctrl-C during the same evaluation
// calls it again, and the library takes the second call as the forced stop,
// so two within a second stop code that rescues the first.
void (*InterruptExport)() = nullptr;
volatile sig_atomic_t CtrlC = 0;

void OnCtrlC(int)
{
    CtrlC = 1;
    InterruptExport();
}

// Without SA_RESTART: Ctrl-C at the prompt ends the read, and the typed
// line is dropped.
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

// Prints the captured output (CR LF lines shown as this system's lines) and the answer.
bool Evaluate(const Library& lib, const std::string& code)
{
    if (Limit)
        Limit->Start();
    char* answer = lib.eval(code.c_str());
    if (Limit)
        Limit->Stop();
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

// One line of standard input without its line end; false at the end of
// input, or when Ctrl-C ended the read (the partial line is dropped).
bool ReadLine(std::string& line)
{
    for (;;) {
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR && !CtrlC)
            continue;
        if (n <= 0)
            return n == 0 && !line.empty();
        if (c == '\n')
            return true;
        line += c;
    }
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
            "usage: tessary [--yjit] [--timeout SECONDS] -e CODE [-e CODE ...]\n"
            "       tessary [--yjit] [--timeout SECONDS] FILE\n"
            "       tessary [--yjit] [--timeout SECONDS]   (REPL on a terminal, else code from standard input)\n"
            "       tessary --find CAPTION [CLASS]\n"
            "--yjit starts Ruby with its JIT compiler, as TESSARY_YJIT=1 does\n"
            "--timeout interrupts each evaluation that runs longer than SECONDS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> codes;
    bool find = false;
    std::vector<std::string> findArgs;
    double timeout = 0;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--timeout" && i + 1 < argc && codes.empty() && !find) {
            char* end = nullptr;
            timeout = strtod(argv[++i], &end);
            if (!(timeout > 0) || *end)
                return Usage();
        } else if (arg == "--yjit" && codes.empty() && !find) {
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
    CatchCtrlC(lib);
    Timeout limit(lib, timeout);
    Limit = &limit;
    const int Interrupted = 130;    // as a shell reports a death by SIGINT
    if (!codes.empty()) {
        for (const std::string& code : codes) {
            bool ok = Evaluate(lib, code);
            if (CtrlC)
                return Interrupted;
            if (!ok)
                return 1;
        }
        return 0;
    }
    if (!isatty(STDIN_FILENO)) {
        std::ostringstream text;
        text << std::cin.rdbuf();
        if (CtrlC)
            return Interrupted;
        bool ok = Evaluate(lib, text.str());
        return CtrlC ? Interrupted : ok ? 0 : 1;
    }
    bool ok = true;
    for (;;) {
        fputs("> ", stdout);
        fflush(stdout);
        std::string line;
        if (!ReadLine(line)) {
            if (CtrlC) {            // Ctrl-C at the prompt: a fresh prompt
                CtrlC = 0;
                fputs("\n", stdout);
                continue;
            }
            break;
        }
        CtrlC = 0;
        ok = Evaluate(lib, line) && ok;
        CtrlC = 0;
    }
    fputs("\n", stdout);
    return ok ? 0 : 1;
}
