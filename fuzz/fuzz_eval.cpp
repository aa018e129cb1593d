// Fuzz target for EvalRuby and GetRubyOutput with arbitrary bytes, called as a
// host calls them. Every input must give an answer (or no result with a
// reason), and the interpreter must still answer afterwards.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Check.h"
#include "tessary.h"

// Runs before any input. SIGALRM interrupts code that would never end; the
// methods that would touch the machine outside this process are taken away,
// since random code could otherwise run commands or delete files. Locals live
// on from input to input, so code that squares a number or multiplies a
// string by itself each time would take all memory, which Ruby allows: the
// operations that grow fastest refuse results beyond about 16 MB (arrays: 2
// million elements, whose result the evaluator copies) here, and
// the run's sanitizer options make a single allocation beyond 2 GB fail as
// Ruby's NoMemoryError. What the session holds is noted, to forget later.
static const char Prelude[] =
    "Signal.trap('ALRM') { raise Interrupt }\n"
    "too_big = ->(ok) { raise ArgumentError, 'too big for fuzzing' unless ok }\n"
    "{String => 16_777_216, Array => 2_097_152}.each do |c, limit|\n"
    "  c.alias_method :fuzz_times, :*\n"
    "  c.define_method(:*) { |n| too_big[!n.respond_to?(:to_int) || size.fuzz_times(n.to_int) <= limit]; fuzz_times(n) "
    "}\n"
    "end\n"
    "Integer.alias_method :fuzz_times, :*\n"
    "Integer.define_method(:*) do |n|\n"
    "  too_big[!n.is_a?(Integer) || bit_length + n.bit_length <= 134_217_728]; fuzz_times(n)\n"
    "end\n"
    "Integer.alias_method :fuzz_power, :**\n"
    "Integer.define_method(:**) do |n|\n"
    "  too_big[!n.is_a?(Integer) || bit_length.fuzz_times(n.abs) <= 134_217_728]; fuzz_power(n)\n"
    "end\n"
    "Integer.alias_method :fuzz_shift, :<<\n"
    "Integer.define_method(:<<) { |n| too_big[!n.is_a?(Integer) || n <= 134_217_728]; fuzz_shift(n) }\n"
    "[Kernel, Kernel.singleton_class].each do |m|\n"
    "  %i[system ` spawn open trap exit abort sleep gets readline readlines select syscall]\n"
    "    .each { |name| m.send(:undef_method, name) rescue nil }\n"
    "end\n"
    "%w[Process Signal File Dir IO GC ObjectSpace FileUtils Socket].each do |name|\n"
    "  next unless Object.const_defined?(name)\n"
    "  s = Object.const_get(name).singleton_class\n"
    "  s.instance_methods(false).each { |m| s.send(:undef_method, m) }\n"
    "end\n"
    "[File, IO, Dir].each { |c| c.send(:undef_method, :initialize) }\n"
    "FUZZ_CONSTANTS = Object.constants + %i[FUZZ_CONSTANTS FUZZ_GLOBALS FUZZ_LOCALS]\n"
    "FUZZ_GLOBALS = global_variables\n"
    "FUZZ_LOCALS = local_variables\n"
    "true\n";

// Forgets what inputs left behind (their locals, globals, constants, the main
// object's instance variables), so that their data can be collected. Code
// may have broken any of this: each step is on its own, and failing is fine.
static const char Forget[] =
    "(local_variables - FUZZ_LOCALS).each { |v| binding.local_variable_set(v, nil) rescue nil } rescue nil\n"
    "(global_variables - FUZZ_GLOBALS).each { |g| eval(\"#{g} = nil\") rescue nil } rescue nil\n"
    "(Object.constants - FUZZ_CONSTANTS).each { |c| Object.send(:remove_const, c) rescue nil } rescue nil\n"
    "instance_variables.each { |v| remove_instance_variable(v) rescue nil } rescue nil\n"
    "nil\n";

// Threads that inputs started would share the interpreter with every later
// input (one that spins takes a time slice of each): they end with their input.
static const char EndThreads[] = "Thread.list.each { |t| t.kill unless t == Thread.current } rescue nil; nil\n";

// The process's resident size in MB (0 if unknown).
static long ResidentMb()
{
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

// Code can also grow memory in many small steps within one input, or rescue
// the alarm's Interrupt and go on: a watchdog stops an input that has grown
// the process by 1 GB or runs too long (by calling again and again: the
// second call is the stop that no rescue catches), well before libFuzzer's
// limits. Freed memory mostly stays with the process, so growth since the
// input began is what counts; the absolute bound only keeps a margin.
static const long GrowthStopMb = 1024, StopMb = 6144, ForgetGrowthMb = 512;
static const int StopAfterTicks = 150; // 3 s of 20 ms
static std::atomic<unsigned> InputsStarted{0};
static std::atomic<bool> InputRunning{false};
static std::atomic<long> ResidentAtStartMb{0};
static long ResidentAtForgetMb = 0;

static void Watchdog()
{
    unsigned input = 0;
    int ticks = 0;
    for (;;) {
        usleep(20000);
        unsigned now = InputsStarted;
        ticks = now == input ? ticks + 1 : 0;
        input = now;
        if (!InputRunning)
            continue;
        long resident = ResidentMb();
        if (ticks > StopAfterTicks || resident > StopMb || resident - ResidentAtStartMb > GrowthStopMb)
            InterruptRuby();
    }
}

// The harness's own code, under the same alarm as an input; its answer and
// output do not matter.
static void EvalTidying(const char* code)
{
    alarm(2);
    free(EvalRuby(code));
    alarm(0);
}

static std::string Take(char* text)
{
    CHECK(text != nullptr);
    std::string s(text);
    free(text);
    return s;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CHECK(ConnectRuby(nullptr) != nullptr);
    CHECK(Take(EvalRuby(Prelude)) == "True");
    std::thread(Watchdog).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string code(reinterpret_cast<const char*>(data), size); // EvalRuby reads up to a NUL
    alarm(2);
    ResidentAtStartMb = ResidentMb();
    InputsStarted++;
    InputRunning = true;
    char* answer = EvalRuby(code.c_str());
    InputRunning = false;
    alarm(0);
    if (answer) {
        free(answer);
    } else {
        std::string reason = Take(GetRubyError());
        CHECK(!reason.empty());
    }
    std::string output = Take(GetRubyOutput("none"));
    CHECK(output == "none" || (output.size() >= 2 && output.compare(output.size() - 2, 2, "\r\n") == 0));

    // Still usable. (Code may redefine anything, Integer#+ included, so the
    // value is only reported; an answer or a reason is what must come.)
    char* sum = EvalRuby("40 + 2");
    std::string after = sum ? Take(sum) : "(no result: " + Take(GetRubyError()) + ")";
    CHECK(after != "(no result: )");
    if (after != "42")
        fprintf(stderr, "after this input, 40 + 2 gave %s\n", after.c_str());
    EvalTidying(EndThreads);
    if (ResidentMb() > ResidentAtForgetMb + ForgetGrowthMb) {
        EvalTidying(Forget);
        ResidentAtForgetMb = ResidentMb();
    }
    return 0;
}
