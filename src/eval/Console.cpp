#include "Console.h"

#include <ruby/encoding.h>
#include <ruby/io.h>
#include <ruby/thread.h>

#include <new>
#include <string>

#include "OutputCapture.h"
#include "platform/Platform.h"
#include "support/LibraryError.h"
#include "support/TextReader.h"

namespace {

// Standard input. The reader and the last line live here, not in console
// frames, so that no Ruby raise jumps over their destructors.
TextReader StdinReader(PlatformReadStdin);
std::string InputLine;

} // namespace

// ---- output ---------------------------------------------------------------------

// write(obj, ...): appends each object's text; returns the bytes written.
static VALUE ConsoleWrite(int argc, VALUE* argv, VALUE)
{
    GcStressBegin();
    long total = 0;
    for (int i = 0; i < argc; i++) {
        VALUE text = argv[i];
        if (!RB_TYPE_P(text, T_STRING))
            text = rb_obj_as_string(text);
        const char* bytes = RSTRING_PTR(text);
        long n = RSTRING_LEN(text);
        if (n != 0) {
            RubyCallCpp(rb_eIOError, [=] {
                if (!CaptureWrite(bytes, static_cast<size_t>(n)))
                    throw std::bad_alloc();
            });
        }
        RB_GC_GUARD(text);
        total += n;
    }
    GcStressEnd();
    return LONG2NUM(total);
}

// ---- input ----------------------------------------------------------------------

static void* WaitForInput(void*)
{
    PlatformWaitStdin(-1);
    return nullptr;
}

// Waits for input with the interpreter's lock released, so that other Ruby
// threads run meanwhile and an interruption (Thread#raise, InterruptRuby)
// ends the wait: it raises here, where no C++ object is in scope. A read
// then takes what is there without blocking, unless a line arrives in parts.
static void AwaitInput()
{
    while (!StdinReader.Buffered() && !PlatformWaitStdin(0)) {
        rb_thread_call_without_gvl2(WaitForInput, nullptr, RUBY_UBF_IO, nullptr);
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
static bool ChompOption(int argc, VALUE* argv)
{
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
    VALUE length;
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
    while (n < static_cast<int>(sizeof bytes)
           && MBCLEN_NEEDMORE_P(rb_enc_precise_mbclen(bytes, bytes + n, encoding)) && !InputEnded())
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

// ---- what needs a file descriptor ---------------------------------------------

static VALUE NotAFileDescriptor(int, VALUE*, VALUE)
{
    rb_raise(rb_eIOError, "the console is not a file descriptor: %s needs one", rb_id2name(rb_frame_this_func()));
}

// Everything of IO that works on a descriptor. (The console's writing methods
// print, puts, putc, printf and << are IO's own, which call write.)
static const char* const DescriptorMethods[] = {
    "dup", "clone", "initialize_copy", "to_io", "reopen", "stat", "fcntl", "ioctl", "pid",
    "sysread", "syswrite", "sysseek", "pread", "pwrite", "readpartial", "read_nonblock",
    "write_nonblock", "seek", "pos", "pos=", "tell", "rewind", "lineno", "lineno=", "advise",
    "autoclose=", "autoclose?", "close_on_exec=", "close_on_exec?", "close_read", "close_write",
    "binmode?", "each_codepoint", "set_encoding_by_bom",
};

// ---- the rest of the IO interface that Ruby's own code calls on $stdout ----

static VALUE ConsoleSelf(VALUE self) { return self; }
static VALUE ConsoleSelfArgs(int, VALUE*, VALUE self) { return self; }
static VALUE ConsoleTrue(VALUE) { return Qtrue; }
static VALUE ConsoleFalse(VALUE) { return Qfalse; }
static VALUE ConsoleNil(VALUE) { return Qnil; }
static VALUE ConsoleZero(VALUE) { return INT2FIX(0); }
static VALUE ConsoleSetSync(VALUE, VALUE value) { return value; }

// (The parentheses bypass the C++ arity-checking macros, which need a
// constant argument count.)
// Each console method is public on the class itself (module-function style)
// and on its instance: Ruby 3 reaches $stdin and $stdout with public calls.
static void DefineConsoleMethod(VALUE klass, const char* name, VALUE (*func)(ANYARGS), int argc)
{
    (rb_define_singleton_method)(klass, name, func, argc);
    (rb_define_method)(klass, name, func, argc);
}

#define CONSOLE_FUNC(f) reinterpret_cast<VALUE (*)(ANYARGS)>(f)

// The process's own STDOUT and STDERR as the interpreter made them, found
// with the console and registered with the garbage collector: the check after
// each evaluation then costs no lookup, and a call into Ruby only when a
// buffer holds bytes.
static VALUE ProcessStreams[2] = {Qnil, Qnil};

VALUE MakeConsole()
{
    static bool registered = false;
    if (!registered) {
        rb_global_variable(&ProcessStreams[0]);
        rb_global_variable(&ProcessStreams[1]);
        registered = true;
    }
    ProcessStreams[0] = rb_const_get(rb_cObject, rb_intern("STDOUT"));
    ProcessStreams[1] = rb_const_get(rb_cObject, rb_intern("STDERR"));
    // An IO, so that code which checks for one accepts it, but not a stream:
    // IO's own methods that need a descriptor are replaced below.
    VALUE klass = rb_define_class_under(rb_define_module("Tessary"), "Console", rb_cIO);
    rb_undef_alloc_func(klass);
    DefineConsoleMethod(klass, "write", CONSOLE_FUNC(ConsoleWrite), -1);
    DefineConsoleMethod(klass, "gets", CONSOLE_FUNC(ConsoleGets), -1);
    DefineConsoleMethod(klass, "getc", CONSOLE_FUNC(ConsoleGetc), 0);
    DefineConsoleMethod(klass, "readline", CONSOLE_FUNC(ConsoleReadline), -1);
    DefineConsoleMethod(klass, "readlines", CONSOLE_FUNC(ConsoleReadlines), -1);
    DefineConsoleMethod(klass, "each_line", CONSOLE_FUNC(ConsoleEachLine), -1);
    DefineConsoleMethod(klass, "each", CONSOLE_FUNC(ConsoleEachLine), -1);
    DefineConsoleMethod(klass, "read", CONSOLE_FUNC(ConsoleRead), -1);
    DefineConsoleMethod(klass, "eof?", CONSOLE_FUNC(ConsoleEof), 0);
    DefineConsoleMethod(klass, "eof", CONSOLE_FUNC(ConsoleEof), 0);
    DefineConsoleMethod(klass, "getbyte", CONSOLE_FUNC(ConsoleGetbyte), 0);
    DefineConsoleMethod(klass, "readbyte", CONSOLE_FUNC(ConsoleReadbyte), 0);
    DefineConsoleMethod(klass, "readchar", CONSOLE_FUNC(ConsoleReadchar), 0);
    DefineConsoleMethod(klass, "each_byte", CONSOLE_FUNC(ConsoleEachByte), 0);
    DefineConsoleMethod(klass, "each_char", CONSOLE_FUNC(ConsoleEachChar), 0);
    DefineConsoleMethod(klass, "ungetc", CONSOLE_FUNC(ConsoleUngetc), 1);
    DefineConsoleMethod(klass, "ungetbyte", CONSOLE_FUNC(ConsoleUngetc), 1);
    DefineConsoleMethod(klass, "flush", CONSOLE_FUNC(ConsoleSelf), 0);
    DefineConsoleMethod(klass, "sync", CONSOLE_FUNC(ConsoleTrue), 0);
    DefineConsoleMethod(klass, "sync=", CONSOLE_FUNC(ConsoleSetSync), 1);
    DefineConsoleMethod(klass, "fsync", CONSOLE_FUNC(ConsoleZero), 0);
    DefineConsoleMethod(klass, "fdatasync", CONSOLE_FUNC(ConsoleZero), 0);
    DefineConsoleMethod(klass, "fileno", CONSOLE_FUNC(ConsoleNil), 0);
    DefineConsoleMethod(klass, "to_i", CONSOLE_FUNC(ConsoleNil), 0);
    DefineConsoleMethod(klass, "tty?", CONSOLE_FUNC(ConsoleFalse), 0);
    DefineConsoleMethod(klass, "isatty", CONSOLE_FUNC(ConsoleFalse), 0);
    DefineConsoleMethod(klass, "closed?", CONSOLE_FUNC(ConsoleFalse), 0);
    DefineConsoleMethod(klass, "close", CONSOLE_FUNC(ConsoleNil), 0);
    DefineConsoleMethod(klass, "binmode", CONSOLE_FUNC(ConsoleSelf), 0);
    DefineConsoleMethod(klass, "set_encoding", CONSOLE_FUNC(ConsoleSelfArgs), -1);
    DefineConsoleMethod(klass, "external_encoding", CONSOLE_FUNC(ConsoleNil), 0);
    DefineConsoleMethod(klass, "internal_encoding", CONSOLE_FUNC(ConsoleNil), 0);
    for (const char* name : DescriptorMethods)
        (rb_define_method)(klass, name, CONSOLE_FUNC(NotAFileDescriptor), -1);
    // Without winsize, pp falls back to its default width.
    rb_undef_method(klass, "winsize");
    // No mark function: IO's own methods then find no stream here and raise
    // "uninitialized stream" instead of reading our data as one.
    return rb_data_object_wrap(klass, nullptr, nullptr, nullptr);
}


// ---- the process's own streams --------------------------------------------------

static bool HoldsBytes(VALUE io)
{
    return RB_TYPE_P(io, T_FILE) && RFILE(io)->fptr && RFILE(io)->fptr->wbuf.len > 0;
}

static VALUE FlushProcessStream(VALUE io)
{
    rb_io_flush(io);
    return Qnil;
}

void FlushProcessStreams()
{
    for (VALUE io : ProcessStreams) {
        if (!HoldsBytes(io))
            continue;
        int state = 0;
        RubyProtect(FlushProcessStream, io, &state);
        if (state)
            rb_set_errinfo(Qnil);   // a closed pipe: what cannot be written is dropped
    }
}
