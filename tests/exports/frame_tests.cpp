// Evaluated code sees the frames `ruby -e` shows for the same code: each
// case runs through EvalRuby and through the system's ruby, and the texts
// must be the same but for the file name ("eval" here, "-e" there).
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "HostLibrary.h"

namespace {

// What `ruby -e` prints for the text of code's value, with "-e" named as
// the library names evaluated code.
std::string RubyAnswer(const std::string& code)
{
    // The child writes into out[1] and the parent reads from out[0].
    int out[2];
    if (pipe(out) != 0)
        return "<pipe failed>";
    // SetUp has already connected the interpreter in this process, so the child just redirects its
    // output, builds the program text and execs.
    pid_t pid = fork();
    if (pid == 0) {
        // Standard output must point at the pipe before the original descriptors are closed.
        // Standard error is left alone, so ruby's complaints do not mix with the answer.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::string program = "print((" + code + "))";
        // RubyGems stays out, as it does in the connected interpreter until first needed. The cast
        // makes the end marker a real pointer, which a variadic call cannot work out by itself.
        execlp("ruby", "ruby", "--disable=gems", "-e", program.c_str(), (char*)nullptr);
        // Reached when exec fails. _exit skips the exit handlers and buffered output copied from
        // the test process. The parent then reads nothing, which the caller treats as a failure.
        _exit(127);
    }
    // While the parent holds a write end open, read never reports the end of the output, and the
    // loop below would hang.
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    // Waiting comes after reading to the end: a child with more output than the pipe holds would
    // block on its write while the parent waited for its exit. The status is not looked at; empty
    // text is the sign of failure.
    waitpid(pid, &status, 0);
    // The name shows up in two forms: before a line number, as in -e:1:in, and quoted by inspect
    // where a case asks for a location's path.
    for (const char* name : {"-e:", "\"-e\""}) {
        std::string from = name, to = from[0] == '-' ? "eval:" : "\"eval\"";
        // The search resumes after the replacement, so replaced text is not scanned again: with
        // "-e:1" at position 0 it becomes "eval:1" and the search goes on at 5.
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    }
    return text;
}

class Frames : public testing::TestWithParam<const char*> {
protected:
    Library lib;
    void SetUp() override
    {
        lib.Load();
        // The exact text matters: "was connected before!" would mean that the case runs on an
        // interpreter which earlier code may have changed. A failed ASSERT in SetUp also keeps the
        // test body from running.
        ASSERT_STREQ(lib.connect(nullptr), "Ruby interpreter connected!");
    }
};

TEST_P(Frames, AsRubyShowsThem)
{
    std::string expected = RubyAnswer(GetParam());
    // Without this, a missing ruby or a case that ruby rejects would show up as a puzzling
    // mismatch against empty text.
    ASSERT_FALSE(expected.empty()) << "ruby printed nothing";
    EXPECT_EQ(Take(lib.eval(GetParam())), expected);
}

// Each case is one line, whose value is a String.
INSTANTIATE_TEST_SUITE_P(Caller, Frames,
    testing::Values("caller.inspect", "caller(0).inspect", "caller_locations(0).map(&:to_s).inspect",
        "def a = b; def b = c; def c = caller; a.inspect",
        "def a = b; def b = c; def c = [caller.size, caller(0).size, caller_locations.size]; a.inspect",
        "def a = b; def b = [caller(1..-2), caller(..0), caller(0, 1), caller(0..), caller(1, 0)]; a.inspect",
        "def a = b; def b = [caller(-1..), caller(2..5), caller(0...-1), caller(3)]; a.inspect",
        "def a = [caller(100), caller(1), caller(2), caller_locations(2)]; a.inspect",
        "begin; caller(-1); rescue ArgumentError => e; e.message; end", "[1].map { caller(0) }.inspect",
        "1.then { caller_locations(0).map(&:label) }.inspect", "eval('caller(0)').inspect",
        "TOPLEVEL_BINDING.eval('caller(0)').inspect", "Fiber.new { caller(0) }.resume.inspect",
        "Thread.new { caller(0) }.value.inspect", "Thread.current.backtrace.inspect",
        "Thread.current.backtrace_locations.map(&:to_s).inspect", "Thread.current.backtrace(0, 1).inspect",
        "Thread.new { Thread.current.backtrace }.value.inspect",
        "caller_locations(0).map { |l| [l.path, l.lineno, l.label, l.base_label] }.inspect",
        "def f = __method__; [f, __method__].inspect"),
    [](const auto& info) { return std::to_string(info.index); });

// Several cases ask for the backtrace twice, add to it, clear it or set it. Leaving out frames
// must not disturb this: an array built anew on each call would lose the 'added' entry that the
// next call is asked for.
INSTANTIATE_TEST_SUITE_P(Exceptions, Frames,
    testing::Values("def f = raise('boom'); begin; f; rescue => e; e.backtrace.inspect; end",
        "def f = raise('boom'); begin; f; rescue => e; e.backtrace_locations.map(&:to_s).inspect; end",
        "def f = raise('boom'); begin; f; rescue => e; e.full_message(highlight: false); end",
        "def f = raise('boom'); begin; f; rescue => e; e.full_message(highlight: false, order: :bottom); end",
        "e = (raise 'x' rescue $!); e.backtrace.equal?(e.backtrace).inspect",
        "e = (raise 'x' rescue $!); e.backtrace << 'added'; e.backtrace.last",
        "e = (raise 'x' rescue $!); e.backtrace.clear; [e.backtrace, e.backtrace_locations.size].inspect",
        "e = RuntimeError.new('x'); [e.backtrace, e.backtrace_locations].inspect",
        "e = (raise 'x' rescue $!); e.set_backtrace(['a:1']); [e.backtrace, e.backtrace_locations].inspect",
        "begin; [1].each { Integer('z') }; rescue => e; e.backtrace.inspect; end",
        "begin; 1 / 0; rescue => e; e.backtrace_locations.map(&:label).inspect; end",
        "def f = [1].map { raise 'in block' }; begin; f; rescue => e; e.backtrace.inspect; end"),
    [](const auto& info) { return std::to_string(info.index); });

// Starting and waiting for a child: the library's own handling of these
// calls adds no frame.
INSTANTIATE_TEST_SUITE_P(Children, Frames,
    testing::Values("def f = spawn('/nonexistent'); begin; f; rescue => e; [e.class, e.backtrace].inspect; end",
        "begin; Process.spawn('/nonexistent', out: File::NULL); rescue => e; [e.class, e.backtrace].inspect; end",
        "begin; IO.popen('/nonexistent'); rescue => e; [e.class, e.backtrace].inspect; end",
        "begin; IO.popen(['/nonexistent'], err: File::NULL) { }; rescue => e; [e.class, e.backtrace].inspect; end",
        "begin; `/nonexistent`; rescue => e; [e.class, e.backtrace_locations.map(&:to_s)].inspect; end",
        "begin; [1].each { system('/nonexistent', exception: true) }; rescue => e; [e.class, e.backtrace].inspect; end",
        "begin; system('exit 3', exception: true); rescue => e; [e.class, e.message, e.backtrace].inspect; end",
        "begin; Process.wait(-5); rescue => e; [e.class, e.backtrace].inspect; end",
        "begin; Process::Status.wait(-5).inspect; Process.waitpid2(-5); rescue => e; [e.class, e.backtrace].inspect; "
        "end",
        "begin; Process.detach(nil); rescue => e; [e.class, e.backtrace].inspect; end",
        "begin; open('|/nonexistent'); rescue => e; [e.class, e.backtrace].inspect; end",
        "begin; IO.read('|/nonexistent'); rescue => e; [e.class, e.backtrace].inspect; end",
        "IO.popen('echo 1') { |io| [io.read, caller(0), caller_locations(0).map(&:label)] }.inspect",
        "IO.popen(['echo', '2'], mode: 'r', &:read) + `echo 3` + IO.popen('cat', 'r+') { |io| io.write('4'); "
        "io.close_write; io.read }",
        "def f = IO.foreach('|echo 5') { |line| return caller(0) }; f.inspect",
        "[method(:spawn), method(:`), method(:system), IO.method(:popen), Process.method(:spawn), "
        "Process.method(:wait)]"
        ".map { |m| [m.arity, m.owner, m.source_location] }.inspect",
        "[IO.singleton_methods(false).size, Process.singleton_methods.size, "
        "IO.private_instance_methods(false).size].inspect"),
    [](const auto& info) { return std::to_string(info.index); });

// Nothing of the library is to be seen in the classes and methods.
INSTANTIATE_TEST_SUITE_P(NothingAdded, Frames,
    testing::Values("[Object.ancestors, Exception.ancestors, Kernel.ancestors].inspect",
        "[method(:caller), method(:caller_locations)].map(&:source_location).inspect",
        "[RuntimeError.instance_method(:backtrace), "
        "Exception.instance_method(:backtrace_locations)].map(&:source_location).inspect",
        "[method(:caller).owner, method(:caller_locations).owner, "
        "RuntimeError.instance_method(:backtrace).owner].inspect",
        "[method(:caller).arity, method(:caller_locations).arity].inspect"),
    [](const auto& info) { return std::to_string(info.index); });

// Locals assigned by one evaluation stay for the next, and evaluation keeps
// ruby's frames while they accumulate.
TEST_F(Frames, LocalsPersistWithoutFrames)
{
    // A TEST_F on this parameterized fixture has no parameter, so nothing here may call GetParam.
    EXPECT_EQ(Take(lib.eval("x = 2")), "2");
    EXPECT_EQ(Take(lib.eval("y = x * 3")), "6");
    // x and y come from two earlier calls, 2 and 2 * 3. Carrying them over must not cost a frame:
    // the list holds f and <main> and nothing else.
    EXPECT_EQ(
        Take(lib.eval("def f = caller(0); [x, y, f].inspect")), "[2, 6, [\"eval:1:in `f'\", \"eval:1:in `<main>'\"]]");
    // The locals must be visible to reflection as well as by name. Sorting makes the order fixed,
    // and f is missing from the list because def makes a method, not a local.
    EXPECT_EQ(Take(lib.eval("[binding.local_variable_get(:y), local_variables.sort].inspect")), "[6, [:x, :y]]");
}

} // namespace
