// Standard input, the process's own file descriptor, read by the code.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "ExportTest.h"

// Standard input is the process's own, read through the console's rules.
class ScriptedInput : public Connected {
protected:
    void Feed(const std::string& bytes)
    {
        char path[] = "/tmp/tessary-stdin-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        lseek(fd, 0, SEEK_SET);
        dup2(fd, STDIN_FILENO);
        close(fd);
        unlink(path);
    }
};

TEST_F(ScriptedInput, GetsFollowsTheLineRules)
{
    Feed(std::string("abc\r\n\n\x04xx\nzz\na\0b\nlast", 21));
    struct {
        const char* code;
        const char* answer;
    } steps[] = {
        {"gets", "abc\n"},
        {"$_", "abc\n"},
        {"gets.inspect", "nil"}, // empty line
        {"gets.inspect", "nil"}, // Ctrl-D line, consumed whole
        {"$stdin.gets(chomp: true)", "zz"},
        {"gets.bytes.size", "2"}, // "a" and the line feed
        {"gets", "last\n"},
        {"gets.inspect", "nil"}, // end of input
        {"$_.inspect", "nil"},
        {"begin; readline; rescue EOFError => e; e.message; end", "end of file reached"},
        {"$stdin.getc", "26"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(Eval(step.code), step.answer) << step.code;
}

TEST_F(ScriptedInput, GetcGivesByteCodes)
{
    Feed(std::string("\0A\xe4", 3));
    EXPECT_EQ(Eval("$stdin.getc.inspect"), "nil");
    EXPECT_EQ(Eval("$stdin.getc"), "65");
    EXPECT_EQ(Eval("$stdin.getc"), "228");
    EXPECT_EQ(Eval("$stdin.getc"), "26");
}

TEST_F(ScriptedInput, WholeInputReaders)
{
    Feed("one\r\ntwo\n\nthree");
    EXPECT_EQ(Eval("$stdin.readlines(chomp: true).join('|')"), "one|two||three");
    Feed("x\ny\n");
    EXPECT_EQ(Eval("$stdin.read.inspect"), "\"x\\ny\\n\"");
    Feed("abc");
    EXPECT_EQ(Eval("$stdin.read(2)"), "ab");
    EXPECT_EQ(Eval("[$stdin.read(5), $stdin.read(1).inspect].join"), "cnil");
    // A splat calls to_a from C with no argument list at all, and to_a calls each.
    Feed("p\nq\n");
    EXPECT_EQ(Eval("[*$stdin].inspect"), "[\"p\\n\", \"q\\n\"]");
}

TEST_F(ScriptedInput, ByteAndCharacterReaders)
{
    Feed("ab\xc3\xa9z\n");
    struct {
        const char* code;
        const char* answer;
    } steps[] = {
        {"$stdin.eof?", "False"},
        {"$stdin.getbyte", "97"},
        {"$stdin.readchar", "b"},
        {"$stdin.readchar", "\xc3\xa9"}, // one character of two bytes
        {"$stdin.ungetc('xy'); $stdin.readchar + $stdin.readchar", "xy"},
        {"$stdin.ungetc(0xe9); $stdin.readbyte", "195"},
        {"$stdin.each_char.to_a.join('|')", "\xa9|z|\n"},
        {"$stdin.eof", "True"},
        {"$stdin.getbyte.inspect", "nil"},
        {"begin; $stdin.readchar; rescue EOFError; 'end'; end", "end"},
        {"begin; $stdin.readbyte; rescue EOFError; 'end'; end", "end"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(Eval(step.code), step.answer) << step.code;
    Feed(
        "\xff"
        "a\x01");
    EXPECT_EQ(Eval("$stdin.readchar.bytes.inspect"), "[255]"); // no character: the byte
    EXPECT_EQ(Eval("$stdin.each_byte.to_a.inspect"), "[97, 1]");
}

// While the code waits for input, its other threads run: here the one that
// writes that input. (Were the wait to hold them off, the host's line after
// ten seconds would be the answer.)
TEST_F(Connected, OtherThreadsRunWhileInputIsAwaited)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    std::atomic<bool> answered{false};
    std::thread host([&] {
        for (int i = 0; i < 1000 && !answered; i++)
            usleep(10000);
        if (!answered) {
            EXPECT_EQ(write(fds[1], "host\n", 5), 5);
        }
    });
    std::string code = "Thread.new { sleep 0.05; IO.for_fd(" + std::to_string(fds[1])
        + ", \"w\", autoclose: false).syswrite(\"thread\\n\") }; $stdin.gets";
    EXPECT_EQ(Eval(code.c_str()), "thread\n") << Output();
    answered = true;
    host.join();
    close(fds[1]);
}

TEST_F(Connected, AFailedReadRaisesIOErrorInsideTheCode)
{
    close(STDIN_FILENO);
    EXPECT_EQ(
        Eval("begin; gets; rescue IOError => e; e.class.name + ': ' + e.message; end"), "IOError: Bad file descriptor");
    EXPECT_EQ(Eval("1+1"), "2");
}
