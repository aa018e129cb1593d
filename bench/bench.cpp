// Side-by-side benchmarks. Every figure is the ratio of two things measured
// in one run: the two sides alternate over several rounds and each keeps its
// median, so a noisy machine slows both alike. The library is loaded and
// called as a host calls it; the references call the interpreter directly.
//
//   tessary_bench           the full run, with the targets
//   tessary_bench --quick   small sizes, to show that every comparison runs
//   tessary_bench --own-thread [quick]   the rows of TESSARY_THREAD=own only
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <ruby.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TessaryLoader.h"

extern char** environ;

namespace {

bool Quick = false;
std::string Self; // this program, for the fresh-process measurements

// ---- the library as a host sees it -------------------------------------------

typedef TessaryExports Exports;

Exports Load()
{
    Exports e;
    std::string error;
    if (!LoadTessary(TESSARY_LIBRARY, e, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(1);
    }
    if (!e.connect(nullptr)) {
        fprintf(stderr, "the library did not connect\n");
        exit(1);
    }
    return e;
}

// ---- the references: the interpreter called directly --------------------------

VALUE RawBody(VALUE code)
{
    return rb_obj_as_string(rb_eval_string(reinterpret_cast<const char*>(code)));
}

// Protected evaluation, the value's text copied into a malloc block.
char* RawEval(const char* code)
{
    int state = 0;
    VALUE text = rb_protect(RawBody, reinterpret_cast<VALUE>(code), &state);
    if (state) {
        rb_set_errinfo(Qnil);
        return nullptr;
    }
    char* block = static_cast<char*>(malloc(RSTRING_LEN(text) + 1));
    memcpy(block, RSTRING_PTR(text), RSTRING_LEN(text));
    block[RSTRING_LEN(text)] = '\0';
    return block;
}

// A bare console: write only appends to one buffer.
std::string BareBuffer;

VALUE BareWrite(int argc, VALUE* argv, VALUE)
{
    long total = 0;
    for (int i = 0; i < argc; i++) {
        VALUE text = rb_obj_as_string(argv[i]);
        BareBuffer.append(RSTRING_PTR(text), RSTRING_LEN(text));
        total += RSTRING_LEN(text);
    }
    return LONG2NUM(total);
}

VALUE BareConsole()
{
    static VALUE console = Qnil;
    if (NIL_P(console)) {
        VALUE klass = rb_define_class("BenchBareConsole", rb_cObject);
        (rb_define_method)(klass, "write", reinterpret_cast<VALUE (*)(ANYARGS)>(BareWrite), -1);
        console = rb_obj_alloc(klass);
        rb_gc_register_address(&console);
    }
    return console;
}

// Evaluates with the bare console as $stdout, then joins the lines once: CR,
// LF or CR LF end a line, each line ends with CR LF in the block.
char* BareCapture(const char* code)
{
    VALUE ours = rb_gv_get("$stdout");
    rb_gv_set("$stdout", BareConsole());
    BareBuffer.clear();
    free(RawEval(code));
    rb_gv_set("$stdout", ours);
    const std::string& in = BareBuffer;
    char* block = static_cast<char*>(malloc(in.size() * 2 + 3));
    char* out = block;
    bool open = false;
    for (size_t i = 0; i < in.size(); i++) {
        char c = in[i];
        if (c == '\r' || c == '\n') {
            *out++ = '\r';
            *out++ = '\n';
            open = false;
            if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n')
                i++;
        } else {
            *out++ = c;
            open = true;
        }
    }
    if (open) {
        *out++ = '\r';
        *out++ = '\n';
    }
    *out = '\0';
    return block;
}

// ---- measuring ------------------------------------------------------------------

double Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds per unit of each side; a side does its work and returns its units.
struct Medians {
    double a, b;
};

Medians SideBySide(int rounds, const std::function<double()>& a, const std::function<double()>& b)
{
    std::vector<double> ta, tb;
    for (int r = 0; r < rounds; r++) {
        double t0 = Now();
        double units = a();
        ta.push_back((Now() - t0) / units);
        t0 = Now();
        units = b();
        tb.push_back((Now() - t0) / units);
    }
    return {Median(ta), Median(tb)};
}

bool AllMet = true;

void Row(const char* what, const char* aName, double a, const char* bName, double b, const char* unit, double scale,
    double target)
{
    double ratio = a / b;
    const char* verdict = "";
    if (target > 0) {
        bool met = ratio <= target;
        AllMet = AllMet && met;
        verdict = met ? "met" : "NOT MET";
    }
    printf("%-44s %-26s %11.3f %s\n", what, aName, a * scale, unit);
    printf("%-44s %-26s %11.3f %s\n", "", bName, b * scale, unit);
    if (target > 0)
        printf("%-44s %-26s %11.4g  (target <= %.2f: %s)\n\n", "", "ratio", ratio, target, verdict);
    else
        printf("%-44s %-26s %11.4g  (for the record)\n\n", "", "ratio", ratio);
}

// This process's environment without the variables that turn YJIT on or
// move the interpreter to a thread of its own, and with TESSARY_YJIT=1 when
// yjit is set and TESSARY_THREAD=own when ownThread is.
std::vector<std::string> ChildEnvironment(bool yjit, bool ownThread = false)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        if (strncmp(*e, "TESSARY_YJIT=", 13) != 0 && strncmp(*e, "RUBY_YJIT_ENABLE=", 17) != 0
            && strncmp(*e, "TESSARY_THREAD=", 15) != 0)
            env.push_back(*e);
    }
    if (yjit)
        env.push_back("TESSARY_YJIT=1");
    if (ownThread)
        env.push_back("TESSARY_THREAD=own");
    return env;
}

// Runs a program to its end; false when it failed. Its output is not part of
// the table unless shown.
bool Run(const std::vector<std::string>& args, bool yjit = false, bool shown = false)
{
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = ChildEnvironment(yjit);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    if (!shown)
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    fflush(stdout);
    pid_t pid;
    int failed = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (failed)
        return false;
    // The interpreter's signals interrupt a wait in this process.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double MustRun(const std::vector<std::string>& args)
{
    if (!Run(args)) {
        fprintf(stderr, "%s failed\n", args[0].c_str());
        exit(1);
    }
    return 1;
}

std::string RunForOutput(const std::vector<std::string>& args, bool yjit = false)
{
    std::string file = "/tmp/tessary-bench-" + std::to_string(getpid());
    std::vector<std::string> withFile = args;
    withFile.push_back(file);
    if (!Run(withFile, yjit))
        return "";
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(file.c_str());
    return text;
}

long StatusKilobytes(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line[n] == ':')
            return atol(line.c_str() + n + 1);
    }
    return 0;
}

void Discard(char* block)
{
    if (!block) {
        fprintf(stderr, "a call gave no result\n");
        exit(1);
    }
    free(block);
}

// ---- the comparisons --------------------------------------------------------------

void EvalCost(const Exports& lib, bool loaded = false);

// The cost of a call once more while two other processes keep both cores
// busy (`yes >/dev/null`): the machine a host shares.
void EvalCostUnderLoad(const Exports& lib)
{
    std::vector<pid_t> load;
    for (int i = 0; i < 2; i++) {
        const char* argv[] = {"sh", "-c", "exec yes >/dev/null", nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
            load.push_back(pid);
    }
    EvalCost(lib, true);
    for (pid_t pid : load) {
        kill(pid, SIGTERM);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
}

// A marker in a system-call trace: a lookup of a path that exists nowhere.
void Mark(const char* what)
{
    std::string path = std::string("/nonexistent/tessary-bench-") + what;
    access(path.c_str(), F_OK);
}

// The steady state: after a warm-up, the marked stretch is n evaluations of
// 1+1, each with its output read, as a host does.
int SteadyChild(long n)
{
    Exports lib = Load();
    for (int i = 0; i < 2000; i++) {
        Discard(lib.eval("1+1"));
        Discard(lib.output(""));
    }
    Mark("begin");
    for (long i = 0; i < n; i++) {
        Discard(lib.eval("1+1"));
        Discard(lib.output(""));
    }
    Mark("end");
    return 0;
}

// System calls of every thread between the two marks of a trace written by
// strace -f: each call is one line, or an "unfinished" line and its
// "resumed" line; signals and exits are no calls.
long CallsBetweenMarks(const std::string& trace)
{
    std::ifstream in(trace);
    std::string line;
    long calls = 0;
    int marks = 0;
    while (std::getline(in, line)) {
        if (line.find("tessary-bench-begin") != std::string::npos) {
            marks = 1;
            continue;
        }
        if (line.find("tessary-bench-end") != std::string::npos) {
            marks = 2;
            break;
        }
        if (marks == 1 && line.find("resumed>") == std::string::npos && line.find(" --- ") == std::string::npos
            && line.find(" +++ ") == std::string::npos)
            calls++;
    }
    return marks == 2 ? calls : -1;
}

void SystemCalls()
{
    long n = 3000;
    std::string trace = "/tmp/tessary-bench-trace-" + std::to_string(getpid());
    if (!Run({"strace", "-f", "-qq", "-o", trace, Self, "--steady", std::to_string(n)})) {
        printf("%-44s (strace is not installed: not measured)\n\n", "System calls per evaluation");
        unlink(trace.c_str());
        return;
    }
    long calls = CallsBetweenMarks(trace);
    unlink(trace.c_str());
    double perEval = double(calls) / n;
    bool met = calls >= 0 && perEval <= 0.01;
    AllMet = AllMet && met;
    printf("%-44s %-26s %11ld\n", "System calls, steady state (strace -f)", "EvalRuby+GetRubyOutput", n);
    printf("%-44s %-26s %11ld\n", "", "system calls, all threads", calls);
    printf("%-44s %-26s %11.4f  (target <= 0.01: %s)\n\n", "", "per evaluation", perEval, met ? "met" : "NOT MET");
}

// Peak memory for an array result, in a fresh process: the growth of the
// high-water mark while the evaluation runs, through the library or (raw)
// by the interpreter alone. Writes the growth in kB to the file.
const char ArrayCode[] = "Array.new(10_000_000, 'x')";

int ArrayPeakChild(bool raw, const char* file)
{
    long base = 0;
    if (raw) {
        ruby_setup();
        base = StatusKilobytes("VmHWM");
        int state = 0;
        rb_eval_string_protect(ArrayCode, &state);
    } else {
        Exports lib = Load();
        Discard(lib.eval("GC.start; 1"));
        base = StatusKilobytes("VmHWM");
        char* text = lib.eval(ArrayCode);
        if (text) {
            fprintf(stderr, "an array result gave a text\n");
            return 1;
        }
    }
    std::ofstream(file) << StatusKilobytes("VmHWM") - base << '\n';
    return 0;
}

void ArrayPeak()
{
    std::vector<double> lib, raw;
    int rounds = Quick ? 1 : 3;
    for (int r = 0; r < rounds; r++) {
        lib.push_back(atof(RunForOutput({Self, "--array-peak", "library"}).c_str()));
        raw.push_back(atof(RunForOutput({Self, "--array-peak", "raw"}).c_str()));
    }
    Row("Peak memory, 10,000,000-element array result", "EvalRuby (null, no text)", Median(lib),
        "the interpreter alone", Median(raw), "kB", 1, 1.2);
}

void EvalCost(const Exports& lib, bool loaded)
{
    // Short rounds, many of them: the two sides alternate often enough that
    // a machine whose load comes and goes slows both alike.
    int batch = Quick ? 2000 : 5000;
    int rounds = Quick ? 3 : 61;
    const char* snippet = "def sq(a, b) a * a + b * b end; sq(3, 4) + sq(1, 2)";
    for (const char* code : {"1+1", snippet}) {
        if (loaded && code == snippet)
            break;
        Medians m = SideBySide(
            rounds,
            [&] {
                for (int i = 0; i < batch; i++)
                    Discard(lib.eval(code));
                return double(batch);
            },
            [&] {
                for (int i = 0; i < batch; i++)
                    Discard(RawEval(code));
                return double(batch);
            });
        std::string what = std::string("EvalRuby(") + (code == snippet ? "50-char method snippet" : "\"1+1\"") + ")"
            + (loaded ? ", both cores busy" : "");
        Row(what.c_str(), "through the exports", m.a, "raw protected eval + copy", m.b, "us/call", 1e6, 1.10);
    }
}

std::string PutsCode(long lines)
{
    return std::to_string(lines) + ".times { puts 'a line of output' }";
}

double OutputRound(const Exports& lib, long lines, int evals)
{
    std::string code = PutsCode(lines);
    for (int i = 0; i < evals; i++) {
        Discard(lib.eval(code.c_str()));
        Discard(lib.output(""));
    }
    return double(lines) * evals;
}

void OutputCost(const Exports& lib)
{
    long small = Quick ? 2000 : 20000, large = Quick ? 200000 : 2000000;
    int rounds = Quick ? 3 : 5;
    int repeats = static_cast<int>(large / small);
    Medians lin = SideBySide(
        rounds, [&] { return OutputRound(lib, large, 1); }, [&] { return OutputRound(lib, small, repeats); });
    Row("Output per line, N lines in one evaluation", "N = large", lin.a, "N = small (repeated)", lin.b, "ns/line", 1e9,
        1.3);

    std::string code = PutsCode(large);
    Medians bare = SideBySide(
        rounds, [&] { return OutputRound(lib, large, 1); },
        [&] {
            free(BareCapture(code.c_str()));
            return double(large);
        });
    Row("Output per line against a bare capture", "through the exports", bare.a, "bare console, joined once", bare.b,
        "ns/line", 1e9, 1.5);
}

// Seconds from InterruptRuby to EvalRuby's return, for code that started
// running: the caller waits for the code's mark (a file), then interrupts.
double InterruptLatency(const Exports& lib, const char* code)
{
    std::string marker = "/tmp/tessary-bench-mark-" + std::to_string(getpid());
    std::string full = "File.write('" + marker + "', ''); " + code;
    double called = 0;
    std::thread caller([&] {
        while (access(marker.c_str(), F_OK) != 0)
            usleep(200);
        unlink(marker.c_str());
        called = Now();
        lib.interrupt();
    });
    Discard(lib.eval(full.c_str()));
    double ended = Now();
    caller.join();
    return ended - called;
}

void InterruptCost(const Exports& lib)
{
    int rounds = Quick ? 3 : 15;
    std::vector<double> spin, sleeping;
    for (int r = 0; r < rounds; r++) {
        spin.push_back(InterruptLatency(lib, "loop {}"));
        sleeping.push_back(InterruptLatency(lib, "sleep"));
    }
    const double target = 0.100;
    for (auto& row : {std::make_pair("busy loop (loop {})", &spin), std::make_pair("sleep", &sleeping)}) {
        double median = Median(*row.second);
        bool met = median <= target;
        AllMet = AllMet && met;
        std::string what = std::string("InterruptRuby until EvalRuby returns: ") + row.first;
        printf("%-44s %-26s %11.3f ms\n", what.c_str(), "median", median * 1e3);
        printf("%-44s %-26s %11s     (target <= %.0f ms: %s)\n\n", "", "", "", target * 1e3, met ? "met" : "NOT MET");
    }
}

// The code that first needs RubyGems, and a default gem.
const char GemsCode[] = "require 'json'; Gem::Version.new('1.2')";

// One row of process starts: command a against command b, side by side.
void StartRow(const char* what, const char* aName, const std::vector<std::string>& a, const char* bName,
    const std::vector<std::string>& b, double target)
{
    Medians m = SideBySide(
        Quick ? 3 : 15, [&] { return MustRun(a); }, [&] { return MustRun(b); });
    Row(what, aName, m.a, bName, m.b, "ms", 1e3, target);
}

void ConnectCost()
{
    StartRow("ConnectRuby in a fresh process", "load, connect, 1+1", {Self, "--connect-once", "1+1"}, "ruby -e ''",
        {"ruby", "-e", ""}, 0.5);
    StartRow("... and a first require and Gem::Version", "load, connect, the code", {Self, "--connect-once", GemsCode},
        "ruby -e 'the code'", {"ruby", "-e", GemsCode}, 1.0);
    // The tessary program as ruby: the same start, and the program's own
    // Ruby side, its command line and its end of program.
    StartRow("The tessary program against ruby", "tessary -e 1", {TESSARY_PROGRAM, "-e", "1"}, "ruby -e 1",
        {"ruby", "-e", "1"}, 0.5);
}

// fib(27), the hot code: each process defines it, runs it once to warm up,
// then reports the median of its timed runs.
const char FibDefinition[] = "def fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2)";

int FibRuns()
{
    return Quick ? 2 : 5;
}

double Reported(const std::vector<std::string>& args, bool yjit)
{
    std::string text = RunForOutput(args, yjit);
    double seconds = atof(text.c_str());
    if (seconds <= 0) {
        fprintf(stderr, "%s %s gave no time\n", args[0].c_str(), args.size() > 1 ? args[1].c_str() : "");
        exit(1);
    }
    return seconds;
}

// Writes the median seconds of fib(27) through EvalRuby to the file.
int FibChild(const char* file)
{
    Exports lib = Load();
    Discard(lib.eval(FibDefinition));
    Discard(lib.eval("fib(27)"));
    std::vector<double> times;
    for (int i = 0; i < FibRuns(); i++) {
        double t0 = Now();
        Discard(lib.eval("fib(27)"));
        times.push_back(Now() - t0);
    }
    std::ofstream(file) << Median(times) << '\n';
    return 0;
}

void HotCode()
{
    int rounds = Quick ? 2 : 7;
    std::vector<std::string> tessary = {Self, "--fib", Quick ? "quick" : "full"};
    std::string script = std::string(FibDefinition) + "; fib(27); t = " + std::to_string(FibRuns())
        + ".times.map { s = Process.clock_gettime(Process::CLOCK_MONOTONIC); fib(27);"
          " Process.clock_gettime(Process::CLOCK_MONOTONIC) - s }.sort;"
          " File.write(ARGV[0], t[t.size / 2].to_s)";
    std::vector<double> on, off, ruby;
    for (int r = 0; r < rounds; r++) {
        on.push_back(Reported(tessary, true));
        off.push_back(Reported(tessary, false));
        ruby.push_back(Reported({"ruby", "-e", script}, false));
    }
    Row("fib(27) through EvalRuby, YJIT on and off", "TESSARY_YJIT=1", Median(on), "without", Median(off), "ms", 1e3,
        0.6);
    Row("fib(27), EvalRuby with YJIT against ruby", "TESSARY_YJIT=1", Median(on), "ruby -e (no JIT)", Median(ruby),
        "ms", 1e3, 0.6);
}

// The cost of a call once more in a process whose interpreter runs YJIT; the
// child prints its rows and fails when a target is not met.
void EvalCostWithYjit()
{
    bool met = Run({Self, "--eval-cost", Quick ? "quick" : "full"}, true, true);
    AllMet = AllMet && met;
}

// ---- the interpreter on a thread of its own ------------------------------------

// One process runs in one mode: each mode gets a process of its own, and the
// two serve their rounds in turn, asked through a pipe. A round of the
// default process times EvalRuby("1+1") and the raw call; a round of the
// other times the call from one host thread, then from four at once.
struct RoundServer {
    pid_t pid = 0;
    FILE* ask = nullptr;
    FILE* answer = nullptr;
};

RoundServer StartRoundServer(bool ownThread)
{
    int toChild[2], fromChild[2];
    // Close-on-exec: a server must not keep the other one's pipes open, or
    // that one never sees the end of its input.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        exit(1);
    std::vector<std::string> env = ChildEnvironment(false, ownThread);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* argv[] = {Self.c_str(), "--round-server", Quick ? "quick" : "full", nullptr};
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_adddup2(&io, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&io, fromChild[1], STDOUT_FILENO);
    RoundServer server;
    if (posix_spawn(&server.pid, Self.c_str(), &io, nullptr, const_cast<char**>(argv), envp.data()) != 0)
        exit(1);
    posix_spawn_file_actions_destroy(&io);
    close(toChild[0]);
    close(fromChild[1]);
    server.ask = fdopen(toChild[1], "w");
    server.answer = fdopen(fromChild[0], "r");
    return server;
}

// Asks for one round; its two figures, seconds per call.
void AskRound(const RoundServer& server, double& first, double& second)
{
    fputs("round\n", server.ask);
    fflush(server.ask);
    if (fscanf(server.answer, "%lf %lf", &first, &second) != 2) {
        fprintf(stderr, "a round server failed\n");
        exit(1);
    }
}

double CpuSeconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

int RoundServerChild(bool quick)
{
    Exports lib = Load();
    bool own = getenv("TESSARY_THREAD") && strcmp(getenv("TESSARY_THREAD"), "own") == 0;
    int batch = quick ? 2000 : 5000;
    auto calls = [&](int n) {
        for (int i = 0; i < n; i++)
            Discard(lib.eval("1+1"));
    };
    char line[32];
    while (fgets(line, sizeof line, stdin)) {
        if (strncmp(line, "idle", 4) == 0) {
            // The CPU the process uses while idle, after 10 ms of idleness.
            calls(100);
            usleep(10000);
            double cpu = CpuSeconds(), t0 = Now();
            usleep(500000);
            printf("%.9f %.9f\n", CpuSeconds() - cpu, Now() - t0);
            fflush(stdout);
            continue;
        }
        double t0 = Now();
        calls(batch);
        double first = (Now() - t0) / batch;
        t0 = Now();
        if (own) {
            std::vector<std::thread> four;
            for (int t = 0; t < 4; t++)
                four.emplace_back([&] { calls(batch / 4); });
            for (std::thread& t : four)
                t.join();
        } else {
            for (int i = 0; i < batch; i++)
                Discard(RawEval("1+1"));
        }
        printf("%.9f %.9f\n", first, (Now() - t0) / (batch / 4 * 4));
        fflush(stdout);
    }
    return 0;
}

void OwnThreadCost()
{
    RoundServer plain = StartRoundServer(false), own = StartRoundServer(true);
    int rounds = Quick ? 3 : 61;
    std::vector<double> plainEval, raw, ownOne, ownFour;
    for (int r = 0; r < rounds; r++) {
        double a, b;
        AskRound(plain, a, b);
        plainEval.push_back(a);
        raw.push_back(b);
        AskRound(own, a, b);
        ownOne.push_back(a);
        ownFour.push_back(b);
    }
    Row("EvalRuby(\"1+1\"), own thread vs default", "TESSARY_THREAD=own", Median(ownOne), "default mode",
        Median(plainEval), "us/call", 1e6, 1.5);
    Row("EvalRuby(\"1+1\"), own thread vs raw call", "TESSARY_THREAD=own", Median(ownOne), "raw protected eval + copy",
        Median(raw), "us/call", 1e6, 0);
    Row("EvalRuby(\"1+1\") from 4 threads, own thread", "4 threads, per call", Median(ownFour), "1 thread, per call",
        Median(ownOne), "us/call", 1e6, 0);
    fputs("idle\n", own.ask);
    fflush(own.ask);
    double cpu = 0, wall = 1;
    if (fscanf(own.answer, "%lf %lf", &cpu, &wall) != 2)
        exit(1);
    bool met = cpu / wall <= 0.01;
    AllMet = AllMet && met;
    printf("%-44s %-26s %11.3f ms\n", "Idle with TESSARY_THREAD=own, after 10 ms", "CPU used", cpu * 1e3);
    printf("%-44s %-26s %11.3f ms\n", "", "in wall time", wall * 1e3);
    printf("%-44s %-26s %11.4g  (target <= 0.01: %s)\n\n", "", "share", cpu / wall, met ? "met" : "NOT MET");
    for (RoundServer* s : {&plain, &own}) {
        fclose(s->ask);
        fclose(s->answer);
        while (waitpid(s->pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
}

void SpawnCost(const Exports& lib)
{
    int rounds = Quick ? 3 : 9;
    int batch = Quick ? 200 : 2000;
    Medians m = SideBySide(
        rounds,
        [&] {
            for (int i = 0; i < batch; i++)
                Discard(lib.eval("1+1"));
            return double(batch);
        },
        [&] {
            return MustRun({"ruby", "-e", "p 1+1"});
        });
    Row("1+1 through the library vs a new ruby", "EvalRuby(\"1+1\")", m.a, "spawn ruby -e 'p 1+1'", m.b, "us/call", 1e6,
        0);
}

void MemoryUse()
{
    std::string lines = RunForOutput({Self, "--memory", Quick ? "quick" : "full"});
    long early = 0, late = 0, base = 0, peak = 0, output = 0;
    if (sscanf(lines.c_str(), "%ld %ld %ld %ld %ld", &early, &late, &base, &peak, &output) != 5) {
        fprintf(stderr, "the memory run failed\n");
        exit(1);
    }
    long growth = late - early;
    bool met = growth <= 1024;
    AllMet = AllMet && met;
    printf("%-44s %-26s %11ld kB\n", "Resident size over many EvalRuby calls", Quick ? "after 1,000" : "after 10,000",
        early);
    printf("%-44s %-26s %11ld kB\n", "", Quick ? "after 100,000" : "after 1,000,000", late);
    printf("%-44s %-26s %11ld kB  (target <= 1024 kB: %s)\n\n", "", "growth", growth, met ? "met" : "NOT MET");

    double ratio = double(peak - base) / output;
    met = ratio <= 3.0;
    AllMet = AllMet && met;
    printf("%-44s %-26s %11ld kB\n", "Peak resident size for a large output", "output", output);
    printf("%-44s %-26s %11ld kB\n", "", "peak growth", peak - base);
    printf("%-44s %-26s %11.3f  (target <= 3.00: %s)\n\n", "", "ratio", ratio, met ? "met" : "NOT MET");
}

// In a fresh process: resident size over many calls, then the peak for a
// large output. Writes "early late base peak output" in kB to the file.
int MemoryChild(bool quick, const char* file)
{
    Exports lib = Load();
    const char* codes[] = {"1+1", "x = 5", "x + 1", "'abc' * 3", "[1, 2].sum"};
    long first = quick ? 1000 : 10000, total = quick ? 100000 : 1000000;
    long early = 0;
    for (long i = 0; i < total; i++) {
        Discard(lib.eval(codes[i % 5]));
        if (i + 1 == first)
            early = StatusKilobytes("VmRSS");
    }
    long late = StatusKilobytes("VmRSS");

    long outLines = quick ? 100000 : 1000000; // 100 bytes each: 100 MB in full
    Discard(lib.eval("GC.start"));
    long base = StatusKilobytes("VmRSS");
    std::string code = "s = 'x' * 99; " + std::to_string(outLines) + ".times { puts s }; nil";
    Discard(lib.eval(code.c_str()));
    Discard(lib.output(""));
    long peak = StatusKilobytes("VmHWM");
    std::ofstream(file) << early << ' ' << late << ' ' << base << ' ' << peak << ' ' << outLines * 100 / 1024 << '\n';
    return 0;
}

} // namespace

bool YjitRequested()
{
    const char* value = getenv("TESSARY_YJIT");
    return value && strcmp(value, "1") == 0;
}

int main(int argc, char** argv)
{
    Self = argv[0];
    if (argc == 3 && strcmp(argv[1], "--connect-once") == 0) {
        Discard(Load().eval(argv[2]));
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "--memory") == 0)
        return MemoryChild(strcmp(argv[2], "quick") == 0, argv[3]);
    if (argc == 3 && strcmp(argv[1], "--round-server") == 0)
        return RoundServerChild(strcmp(argv[2], "quick") == 0);
    if (argc == 3 && strcmp(argv[1], "--steady") == 0)
        return SteadyChild(atol(argv[2]));
    if (argc == 4 && strcmp(argv[1], "--array-peak") == 0)
        return ArrayPeakChild(strcmp(argv[2], "raw") == 0, argv[3]);
    if (argc == 4 && strcmp(argv[1], "--fib") == 0) {
        Quick = strcmp(argv[2], "quick") == 0;
        return FibChild(argv[3]);
    }
    if (argc == 3 && strcmp(argv[1], "--eval-cost") == 0) {
        Quick = strcmp(argv[2], "quick") == 0;
        // Run alone (without TESSARY_YJIT), the rows of the call's cost only.
        bool yjit = YjitRequested();
        Exports lib = Load();
        if (yjit) {
            Discard(lib.eval("RubyVM::YJIT.enabled? or raise 'YJIT is off'"));
            printf("With YJIT (TESSARY_YJIT=1):\n\n");
        }
        EvalCost(lib);
        if (!yjit)
            EvalCostUnderLoad(lib);
        return AllMet ? 0 : 3;
    }
    if (argc >= 2 && strcmp(argv[1], "--own-thread") == 0) {
        // The rows of the interpreter on its own thread only.
        Quick = argc == 3 && strcmp(argv[2], "quick") == 0;
        OwnThreadCost();
        return AllMet ? 0 : 3;
    }
    Quick = argc == 2 && strcmp(argv[1], "--quick") == 0;

    // What this process measures runs without YJIT and in the default mode,
    // whatever its environment.
    unsetenv("TESSARY_YJIT");
    unsetenv("TESSARY_THREAD");
    Exports lib = Load();
    printf("%-44s %-26s %11s\n\n", "comparison", "side", "median");
    EvalCost(lib);
    EvalCostUnderLoad(lib);
    SystemCalls();
    ArrayPeak();
    InterruptCost(lib);
    EvalCostWithYjit();
    OwnThreadCost();
    OutputCost(lib);
    ConnectCost();
    HotCode();
    SpawnCost(lib);
    MemoryUse();
    printf(AllMet ? "All targets met.\n" : "Some targets NOT MET.\n");
    return 0;
}
