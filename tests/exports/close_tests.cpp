// CloseRuby: ruby's end of program as one more evaluation, then an
// interpreter that is gone for good.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "ExportTest.h"

namespace {

// One row of the table below: the code runs through Eval, CloseRuby follows, and the other fields
// are what the library must report afterwards.
struct CloseCase {
    const char* code; // evaluated before CloseRuby
    // What CloseRuby returns: 0 for a plain end, the number given to exit, 1 for an uncaught
    // error, and 130 (128 + SIGINT's 2) for Interrupt.
    int status;
    std::string errorClass;
    std::string error;
    std::string output; // GetRubyOutput("none") afterwards
};

// Has to stay in CloseCase's namespace, because gtest finds it by argument-dependent lookup.
void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.code;
}

class Closes : public Connected, public testing::WithParamInterface<CloseCase> {};

} // namespace

// Status and error are checked separately because one doesn't imply the other: `at_exit { exit }`
// returns 0 yet still leaves SystemExit as the error class.
TEST_P(Closes, WithRubysStatusAndOutput)
{
    const CloseCase& c = GetParam();
    Eval(c.code);
    EXPECT_EQ(lib.close(), c.status);
    EXPECT_EQ(Error(), c.error);
    EXPECT_EQ(Take(lib.errorClass()), c.errorClass);
    EXPECT_EQ(Output("none"), c.output);
}

// Blocks run last registered first, so the second row prints 3, then 2 with its newline, then 1.
// When several blocks fail, the last to run decides status and error, while an earlier exception
// only shows in the output: 'first' is printed, then exit 2 gives 2. In the Queue row, q.pop waits
// until the thread is inside its begin, so its ensure is certain to run when closing ends it,
// after the at_exit block has seen it alive.
INSTANTIATE_TEST_SUITE_P(EndOfProgram, Closes,
    testing::Values(CloseCase{"nil", 0, "", "", "none"},
        CloseCase{"at_exit { puts 1 }; END { puts 2 }; at_exit { print 3 }", 0, "", "", "32\r\n1\r\n"},
        CloseCase{"Signal.trap('EXIT') { puts 'trap' }; at_exit { puts 'at_exit' }", 0, "", "", "trap\r\nat_exit\r\n"},
        CloseCase{"at_exit { at_exit { puts 'inner' }; puts 'outer' }", 0, "", "", "outer\r\ninner\r\n"},
        CloseCase{"at_exit { exit 4 }", 4, "SystemExit", "exit", "none"},
        CloseCase{"at_exit { exit }", 0, "SystemExit", "exit", "none"},
        CloseCase{"at_exit { exit false }", 1, "SystemExit", "exit", "none"},
        CloseCase{"at_exit { abort 'gave up' }", 1, "SystemExit", "gave up", "gave up\r\n"},
        CloseCase{"at_exit { raise ArgumentError, 'bad' }", 1, "ArgumentError", "bad",
            "eval:1:in `block in <main>': bad (ArgumentError)\r\n"},
        CloseCase{"at_exit { exit 2 }; at_exit { raise 'first' }", 2, "SystemExit", "exit",
            "eval:1:in `block in <main>': first (RuntimeError)\r\n"},
        CloseCase{"at_exit { exit }; at_exit { raise 'first' }; at_exit { puts 'last' }", 0, "SystemExit", "exit",
            "last\r\neval:1:in `block in <main>': first (RuntimeError)\r\n"},
        CloseCase{"at_exit { raise Interrupt }", 130, "Interrupt", "Interrupt",
            "eval:1:in `block in <main>': Interrupt (Interrupt)\r\n"},
        CloseCase{"q = Queue.new; t = Thread.new { begin; q << 1; sleep; ensure; puts 'thread ended'; end }; q.pop; "
                  "at_exit { puts t.alive? }",
            0, "", "", "true\r\nthread ended\r\n"},
        CloseCase{
            "ObjectSpace.define_finalizer($kept = Object.new, proc { puts 'finalized' })", 0, "", "", "finalized\r\n"},
        CloseCase{"require 'stringio'; $stdout = StringIO.new; at_exit { puts 'to the console' }", 0, "", "",
            "to the console\r\n"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(Connected, CloseWritesFilesOutAndRemovesTempfiles)
{
    std::string dir = Eval("require 'tmpdir'; Dir.tmpdir");
    // The process id keeps test processes running side by side off each other's file.
    std::string path = dir + "/tessary-close-" + Eval("Process.pid");
    // The globals keep both objects from being collected before CloseRuby. $f is neither flushed
    // nor closed here, and the last expression makes the temporary file's path the answer.
    std::string code = "$f = File.open('" + path + "', 'w'); $f.write('data'); require 'tempfile'; "
                       "$t = Tempfile.new('tessary'); $t.path";
    std::string temp = Eval(code.c_str());
    // Without this, the check for its absence after closing would also pass for a file that was
    // never created.
    ASSERT_TRUE(std::ifstream(temp).good()) << temp;
    EXPECT_EQ(lib.close(), 0);
    std::ifstream written(path);
    std::string data((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(data, "data");
    EXPECT_FALSE(std::ifstream(temp).good()) << temp;
    std::remove(path.c_str());
}

TEST_F(Connected, AfterCloseEveryExportSaysSo)
{
    Eval("at_exit { puts 'bye' }");
    ASSERT_EQ(lib.close(), 0);
    // Eval gives the refusal as its answer and leaves the error empty, whereas connect and close
    // below fail with null or -1 and put the reason in the error.
    EXPECT_EQ(Eval("1+1"), "Ruby interpreter was closed!");
    EXPECT_EQ(Error(), "");
    EXPECT_EQ(Take(lib.errorClass()), "");
    EXPECT_EQ(Output("none"), "bye\r\n"); // the closing's, for good
    EXPECT_EQ(lib.connect(nullptr), nullptr);
    EXPECT_EQ(Error(), "Ruby interpreter was closed and cannot start again in this process!");
    EXPECT_EQ(lib.close(), -1);
    EXPECT_EQ(Error(), "Ruby interpreter was closed!");
    lib.interrupt();
    EXPECT_EQ(Take(lib.find("no such window", nullptr)), "0");
    EXPECT_EQ(Eval(nullptr), "Ruby interpreter was closed!");
    // rfind from position 0 can only match at the start, so this is a prefix test that leaves
    // ruby's patch number open.
    EXPECT_EQ(std::string(lib.version()).rfind(TESSARY_VERSION " (ruby 3.1.", 0), 0u);
}

TEST_F(NotConnected, CloseBeforeConnectingDoesNothing)
{
    // The refused call must not use up the process's one interpreter: connecting afterwards still
    // works.
    EXPECT_EQ(lib.close(), -1);
    EXPECT_EQ(Error(), "Ruby interpreter not loaded!");
    EXPECT_STREQ(lib.connect(nullptr), "Ruby interpreter connected!");
    EXPECT_EQ(Eval("1+1"), "2");
}

TEST_F(Connected, CloseFromAnotherThreadIsRefused)
{
    Eval("at_exit { puts 'bye' }");
    int status = 0;
    std::string why;
    std::thread other([&] {
        status = lib.close();
        // Read on the thread that called CloseRuby, before it ends.
        why = Error();
    });
    other.join();
    if (OwnThreadMode()) {
        // Any thread may end it; the blocks' output is the closing thread's.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(why, "");
        EXPECT_EQ(Eval("1+1"), "Ruby interpreter was closed!");
        EXPECT_EQ(Output(), "");
        return;
    }
    EXPECT_EQ(status, -1);
    EXPECT_EQ(why, "CloseRuby was called on a thread other than the one that connected the Ruby interpreter");
    // A refused close leaves the interpreter running with its at_exit block still pending; 'bye'
    // appears only once the connecting thread closes.
    EXPECT_EQ(Eval("1+1"), "2");
    EXPECT_EQ(lib.close(), 0);
    EXPECT_EQ(Output(), "bye\r\n");
}
