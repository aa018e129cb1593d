// The process's own output streams, and code that reaches the library
// itself through the system's loader.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "ExportTest.h"

// Ruby buffers STDOUT (and STDERR when told to) in the process; the
// interpreter is never finalised, so each call writes its bytes out.
TEST_F(Connected, ProcessStreamsAreFlushedByEachCall)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    int out = dup(STDOUT_FILENO), err = dup(STDERR_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    std::string written[2];
    const char* codes[] = {
        "STDOUT.print 'out'; STDERR.sync = false; STDERR.print 'err'; 1",
        "STDOUT.print 'more'; raise 'failed'",
    };
    for (int i = 0; i < 2; i++) {
        Take(lib.eval(codes[i]));
        char buf[64];
        ssize_t n = read(fds[0], buf, sizeof buf);
        written[i].assign(buf, n > 0 ? n : 0);
    }
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out);
    close(err);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(written[0], "outerr");
    EXPECT_EQ(written[1], "more");
}

// Code that reaches the exports itself, through Ruby's foreign-function
// library, on the thread that is running it.
class Reentrant : public Connected {
protected:
    void SetUp() override
    {
        Connected::SetUp();
        std::string code = R"(
            require 'fiddle'
            lib = Fiddle.dlopen(')" TESSARY_LIBRARY R"(')
            text = Fiddle::TYPE_VOIDP
            $exports = {
              eval: Fiddle::Function.new(lib['EvalRuby'], [text], text),
              output: Fiddle::Function.new(lib['GetRubyOutput'], [text], text),
              error: Fiddle::Function.new(lib['GetRubyError'], [], text),
              close: Fiddle::Function.new(lib['CloseRuby'], [], Fiddle::TYPE_INT),
              connect: Fiddle::Function.new(lib['ConnectRuby'], [text], text),
            }
            $free = Fiddle::Function.new(lib['FreeRubyText'], [text], Fiddle::TYPE_VOID)
            def host(name, *args)
              block = $exports[name].call(*args)
              return nil if block.null?
              text = block.to_s
              $free.call(block)
              text
            end
            'ready')";
        ASSERT_EQ(Eval(code.c_str()), "ready");
    }
};

// A Ruby thread that calls EvalRuby is refused: it runs in the interpreter,
// and with the interpreter on a thread of its own it would wait for the lock
// it holds.
TEST_F(Reentrant, EvalFromARubyThreadIsRefused)
{
    EXPECT_EQ(Eval("Thread.new { [host(:eval, '1+1').inspect, host(:error)].join('|') }.value"),
        OwnThreadMode() ? "nil|EvalRuby was called from code that EvalRuby is running; evaluations cannot be nested"
                        : "nil|EvalRuby was called on a thread other than the one that connected the Ruby interpreter");
    EXPECT_EQ(Eval("2"), "2");
}

TEST_F(Reentrant, NestedEvalIsRefusedAndTheOuterCaptureStays)
{
    EXPECT_EQ(Eval("puts 'before'; print 'open'; r = host(:eval, 'puts 1; 2'); why = host(:error); "
                   "puts ' after'; [r.inspect, why].join('|')"),
        "nil|EvalRuby was called from code that EvalRuby is running; evaluations cannot be nested");
    EXPECT_EQ(Output(), "before\r\nopen after\r\n");
    EXPECT_EQ(Eval("print 'next'; 2"), "2");
    EXPECT_EQ(Output(), "next\r\n");
}

TEST_F(Reentrant, CloseFromEvaluatedCodeIsRefused)
{
    EXPECT_EQ(Eval("at_exit { puts 'bye' }; puts 'before'; [$exports[:close].call, host(:error)].join('|')"),
        "-1|CloseRuby was called from code that EvalRuby is running");
    EXPECT_EQ(Output(), "before\r\n");
    EXPECT_EQ(Eval("2"), "2");
    EXPECT_EQ(lib.close(), 0);
    EXPECT_EQ(Output(), "bye\r\n");
}

// The end-of-program blocks find the interpreter closed already.
TEST_F(Reentrant, ExportsCalledWhileClosingSayClosed)
{
    Eval(
        "at_exit { puts [$exports[:connect].call(nil).null?, host(:error), host(:eval, '1'), "
        "$exports[:close].call, host(:error)].join('|') }");
    EXPECT_EQ(lib.close(), 0);
    EXPECT_EQ(Output(),
        "true|Ruby interpreter was closed and cannot start again in this process!|"
        "Ruby interpreter was closed!|-1|Ruby interpreter was closed!\r\n");
}

// While the code runs, the output read has only the lines a line end
// closed; the open last line comes with the rest when the call is over.
TEST_F(Reentrant, OutputReadDuringTheCallHasOnlyClosedLines)
{
    EXPECT_EQ(Eval("print 'part'; host(:output, 'none')"), "none");
    EXPECT_EQ(Output(), "part\r\n");
    EXPECT_EQ(Eval("print \"one\\ntw\"; a = host(:output, ''); print \"o\\rth\"; b = host(:output, ''); a + '|' + b"),
        "one\r\n|one\r\ntwo\r\n");
    EXPECT_EQ(Output(), "one\r\ntwo\r\nth\r\n");
}
