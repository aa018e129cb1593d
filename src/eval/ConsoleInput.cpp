#include "ConsoleInput.h"

#include <ruby/encoding.h>

#include <string>

#include "ConsoleMethod.h"
#include "platform/Platform.h"
#include "support/LibraryError.h"
#include "support/TextReader.h"

namespace {

// Standard input. The reader and the last line live here, not in console
// frames, so that no Ruby raise jumps over their destructors; never
// destroyed, as Ruby threads may read while the process ends.
TextReader& StdinReader = *new TextReader(PlatformReadStdin);
std::string& InputLine = *new std::string;

} // namespace

// Waits for input with the interpreter's lock released, so that other Ruby
// threads run meanwhile and an interruption (Thread#raise, InterruptRuby)
// ends the wait: it raises here, where no C++ object is in scope. A read
// then takes what is there without blocking, unless a line arrives in parts.
static void AwaitInput()
{
    while (!StdinReader.Buffered() && !PlatformWaitStdin(0)) {
        CallWithoutRubyLock(
            LeaveInterrupts, [] { PlatformWaitStdin(-1); }, RubyUnblockIo());
        rb_thread_check_ints();
    }
}

// Reads one line into InputLine and moves past its end; false at the end of
// input. A failed read raises IOError with the system's message.
static bool ReadInputLine()
{
    AwaitInput();
    bool ended = false;
    RubyCallCpp(rb_eIOError, [&] {
        std::string error;
        if (!StdinReader.ReadLine(InputLine, error) || !StdinReader.SkipLine(error))
            throw LibraryError(error);
        ended = InputLine.empty() && StdinReader.AtEnd();
    });
    return !ended;
}

// The next byte of input; 26 (Ctrl-Z) at its end. A failed read raises
// IOError with the system's message.
static char ReadInputChar()
{
    AwaitInput();
    char c = 0;
    RubyCallCpp(rb_eIOError, [&] {
        std::string error;
        if (!StdinReader.ReadChar(c, error))
            throw LibraryError(error);
    });
    return c;
}

// The console's line rule: an empty line, a line starting with Ctrl-D and the
// end of input give nil; any other line its text (up to a NUL) and one LF.
static VALUE NextConsoleLine(bool chomp)
{
    GcStressBegin();
    bool more = ReadInputLine();
    const char* text = InputLine.c_str();
    VALUE line = Qnil;
    if (more && text[0] != '\0' && text[0] != 4) {
        line = rb_str_new_cstr(text);
        if (!chomp)
            rb_str_cat(line, "\n", 1);
    }
    GcStressEnd();
    return line;
}

// The raw line rule of read, readlines and each_line: every line of the input
// with one LF, until the end of input (nil there).
static VALUE NextRawLine(bool chomp)
{
    GcStressBegin();
    VALUE line = Qnil;
    if (ReadInputLine()) {
        line = rb_str_new(InputLine.data(), static_cast<long>(InputLine.size()));
        if (!chomp)
            rb_str_cat(line, "\n", 1);
    }
    GcStressEnd();
    return line;
}

// Accepts (separator = $/, limit = nil, chomp: false) as IO#gets does; only
// line input is offered, so separator and limit are read but not used.
// A method called from C without arguments (to_a from a splat, and each from
// to_a) may get no argument list at all, which rb_scan_args must not see.
static bool ChompOption(int argc, VALUE* argv)
{
    if (argc == 0)
        return false;
    VALUE separator, limit, options;
    rb_scan_args(argc, argv, "02:", &separator, &limit, &options);
    if (NIL_P(options))
        return false;
    return RTEST(rb_hash_aref(options, ID2SYM(rb_intern("chomp"))));
}

static VALUE ConsoleGets(int argc, VALUE* argv, VALUE)
{
    VALUE line = NextConsoleLine(ChompOption(argc, argv));
    rb_lastline_set(line);
    return line;
}

static VALUE ConsoleReadline(int argc, VALUE* argv, VALUE self)
{
    VALUE line = ConsoleGets(argc, argv, self);
    if (NIL_P(line))
        rb_raise(rb_eEOFError, "end of file reached");
    return line;
}

static VALUE ConsoleReadlines(int argc, VALUE* argv, VALUE)
{
    bool chomp = ChompOption(argc, argv);
    VALUE lines = rb_ary_new();
    for (VALUE line; !NIL_P(line = NextRawLine(chomp));)
        rb_ary_push(lines, line);
    return lines;
}

static VALUE ConsoleEachLine(int argc, VALUE* argv, VALUE self)
{
    RETURN_ENUMERATOR(self, argc, argv);
    bool chomp = ChompOption(argc, argv);
    for (VALUE line; !NIL_P(line = NextRawLine(chomp));)
        rb_yield(line);
    return self;
}

// getc: the next byte as its code 0..255 (26 at the end of input), nil for NUL.
static VALUE ConsoleGetc(VALUE)
{
    char c = ReadInputChar();
    if (c == '\0')
        return Qnil;
    return INT2FIX(static_cast<unsigned char>(c));
}

// read: the rest of the input by the raw line rule; read(n): up to n bytes,
// nil when the input has ended.
static VALUE ConsoleRead(int argc, VALUE* argv, VALUE)
{
    VALUE length = Qnil;
    if (argc > 0) // (no argument list at all: see ChompOption)
        rb_scan_args(argc, argv, "01", &length);
    VALUE data = rb_str_new(nullptr, 0);
    if (NIL_P(length)) {
        for (VALUE line; !NIL_P(line = NextRawLine(false));)
            rb_str_append(data, line);
        return data;
    }
    long n = NUM2LONG(length);
    if (n < 0)
        rb_raise(rb_eArgError, "negative length %ld given", n);
    for (long i = 0; i < n; i++) {
        char c = ReadInputChar();
        if (StdinReader.AtEnd() && c == 26)
            break;
        rb_str_cat(data, &c, 1);
    }
    if (n > 0 && RSTRING_LEN(data) == 0)
        return Qnil;
    return data;
}

// True at the end of input; waits for input if need be.
static bool InputEnded()
{
    AwaitInput();
    bool ended = false;
    RubyCallCpp(rb_eIOError, [&] {
        std::string error;
        if (!StdinReader.CheckEnd(ended, error))
            throw LibraryError(error);
    });
    return ended;
}

static VALUE ConsoleEof(VALUE)
{
    return InputEnded() ? Qtrue : Qfalse;
}

// getbyte: the next byte's code, nil at the end of input.
static VALUE ConsoleGetbyte(VALUE)
{
    if (InputEnded())
        return Qnil;
    return INT2FIX(static_cast<unsigned char>(ReadInputChar()));
}

static VALUE ConsoleReadbyte(VALUE self)
{
    VALUE byte = ConsoleGetbyte(self);
    if (NIL_P(byte))
        rb_raise(rb_eEOFError, "end of file reached");
    return byte;
}

// The next character of input in the external encoding (a byte that starts
// no valid character stands alone); nil at the end of input.
static VALUE NextInputChar()
{
    if (InputEnded())
        return Qnil;
    rb_encoding* encoding = rb_default_external_encoding();
    char bytes[ONIGENC_CODE_TO_MBC_MAXLEN];
    int n = 0;
    bytes[n++] = ReadInputChar();
    while (n < static_cast<int>(sizeof bytes) && MBCLEN_NEEDMORE_P(rb_enc_precise_mbclen(bytes, bytes + n, encoding))
        && !InputEnded())
        bytes[n++] = ReadInputChar();
    int length = rb_enc_precise_mbclen(bytes, bytes + n, encoding);
    if (!MBCLEN_CHARFOUND_P(length) || MBCLEN_CHARFOUND_LEN(length) != n) {
        // Not one character: the first byte alone, the rest read again.
        StdinReader.Unread(bytes + 1, static_cast<size_t>(n - 1));
        n = 1;
    }
    return rb_enc_str_new(bytes, n, encoding);
}

static VALUE ConsoleReadchar(VALUE)
{
    VALUE c = NextInputChar();
    if (NIL_P(c))
        rb_raise(rb_eEOFError, "end of file reached");
    return c;
}

static VALUE ConsoleEachByte(VALUE self)
{
    RETURN_ENUMERATOR(self, 0, nullptr);
    for (VALUE byte; !NIL_P(byte = ConsoleGetbyte(self));)
        rb_yield(byte);
    return self;
}

static VALUE ConsoleEachChar(VALUE self)
{
    RETURN_ENUMERATOR(self, 0, nullptr);
    for (VALUE c; !NIL_P(c = NextInputChar());)
        rb_yield(c);
    return self;
}

// ungetc(string or character code): the bytes are read again first.
static VALUE ConsoleUngetc(VALUE, VALUE pushed)
{
    if (NIL_P(pushed))
        return Qnil;
    if (RB_INTEGER_TYPE_P(pushed))
        pushed = rb_enc_uint_chr(NUM2UINT(pushed), rb_default_external_encoding());
    StringValue(pushed);
    if (!StdinReader.Unread(RSTRING_PTR(pushed), static_cast<size_t>(RSTRING_LEN(pushed))))
        rb_raise(rb_eIOError, "ungetc failed: the console holds back at most 4096 bytes");
    RB_GC_GUARD(pushed);
    return Qnil;
}

void DefineConsoleInput(VALUE klass)
{
    DefineConsoleMethod(klass, "gets", ConsoleGets);
    DefineConsoleMethod(klass, "getc", ConsoleGetc);
    DefineConsoleMethod(klass, "readline", ConsoleReadline);
    DefineConsoleMethod(klass, "readlines", ConsoleReadlines);
    DefineConsoleMethod(klass, "each_line", ConsoleEachLine);
    DefineConsoleMethod(klass, "each", ConsoleEachLine);
    DefineConsoleMethod(klass, "read", ConsoleRead);
    DefineConsoleMethod(klass, "eof?", ConsoleEof);
    DefineConsoleMethod(klass, "eof", ConsoleEof);
    DefineConsoleMethod(klass, "getbyte", ConsoleGetbyte);
    DefineConsoleMethod(klass, "readbyte", ConsoleReadbyte);
    DefineConsoleMethod(klass, "readchar", ConsoleReadchar);
    DefineConsoleMethod(klass, "each_byte", ConsoleEachByte);
    DefineConsoleMethod(klass, "each_char", ConsoleEachChar);
    DefineConsoleMethod(klass, "ungetc", ConsoleUngetc);
    DefineConsoleMethod(klass, "ungetbyte", ConsoleUngetc);
}
