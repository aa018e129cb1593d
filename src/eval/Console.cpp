#include "Console.h"

#include <ruby/io.h>

#include <new>

#include "ConsoleInput.h"
#include "ConsoleMethod.h"
#include "OutputCapture.h"
#include "interp/HostText.h"
#include "interp/KeptValue.h"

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
        if (n != 0 && IsHostText(text)) {
            RubyCallCpp(rb_eIOError, [=] {
                if (!CaptureWrite(bytes, static_cast<size_t>(n)))
                    throw std::bad_alloc();
            });
        } else if (n != 0) {
            // Text in another encoding reaches the host in its own.
            RubyCallCpp(rb_eIOError, [=] {
                std::string converted;
                HostTextOf(text, converted);
                if (!CaptureWrite(converted.data(), converted.size()))
                    throw std::bad_alloc();
            });
        }
        RB_GC_GUARD(text);
        total += n;
    }
    GcStressEnd();
    return LONG2NUM(total);
}

// ---- what needs a file descriptor ---------------------------------------------

static VALUE NotAFileDescriptor(int, VALUE*, VALUE)
{
    rb_raise(rb_eIOError, "the console is not a file descriptor: %s needs one", rb_id2name(rb_frame_this_func()));
}

// Everything of IO that works on a descriptor. (The console's writing methods
// print, puts, putc, printf and << are IO's own, which call write.)
static const char* const DescriptorMethods[] = {
    "dup",
    "clone",
    "initialize_copy",
    "to_io",
    "reopen",
    "stat",
    "fcntl",
    "ioctl",
    "pid",
    "sysread",
    "syswrite",
    "sysseek",
    "pread",
    "pwrite",
    "readpartial",
    "read_nonblock",
    "write_nonblock",
    "seek",
    "pos",
    "pos=",
    "tell",
    "rewind",
    "lineno",
    "lineno=",
    "advise",
    "autoclose=",
    "autoclose?",
    "close_on_exec=",
    "close_on_exec?",
    "close_read",
    "close_write",
    "binmode?",
    "each_codepoint",
    "set_encoding_by_bom",
};

// ---- the rest of the IO interface that Ruby's own code calls on $stdout ----

static VALUE ConsoleSelf(VALUE self)
{
    return self;
}
static VALUE ConsoleSelfArgs(int, VALUE*, VALUE self)
{
    return self;
}
static VALUE ConsoleTrue(VALUE)
{
    return Qtrue;
}
static VALUE ConsoleFalse(VALUE)
{
    return Qfalse;
}
static VALUE ConsoleNil(VALUE)
{
    return Qnil;
}
static VALUE ConsoleZero(VALUE)
{
    return INT2FIX(0);
}
static VALUE ConsoleSetSync(VALUE, VALUE value)
{
    return value;
}

// The process's own STDOUT and STDERR as the interpreter made them, found
// with the console: the check after
// each evaluation then costs no lookup, and a call into Ruby only when a
// buffer holds bytes.
static KeptValue ProcessStreams[2];

VALUE MakeConsole()
{
    ProcessStreams[0] = rb_const_get(rb_cObject, rb_intern("STDOUT"));
    ProcessStreams[1] = rb_const_get(rb_cObject, rb_intern("STDERR"));
    // An IO, so that code which checks for one accepts it, but not a stream:
    // IO's own methods that need a descriptor are replaced below.
    VALUE klass = rb_define_class_under(rb_define_module("Tessary"), "Console", rb_cIO);
    rb_undef_alloc_func(klass);
    DefineConsoleMethod(klass, "write", ConsoleWrite);
    DefineConsoleInput(klass);
    DefineConsoleMethod(klass, "flush", ConsoleSelf);
    DefineConsoleMethod(klass, "sync", ConsoleTrue);
    DefineConsoleMethod(klass, "sync=", ConsoleSetSync);
    DefineConsoleMethod(klass, "fsync", ConsoleZero);
    DefineConsoleMethod(klass, "fdatasync", ConsoleZero);
    DefineConsoleMethod(klass, "fileno", ConsoleNil);
    DefineConsoleMethod(klass, "to_i", ConsoleNil);
    DefineConsoleMethod(klass, "tty?", ConsoleFalse);
    DefineConsoleMethod(klass, "isatty", ConsoleFalse);
    DefineConsoleMethod(klass, "closed?", ConsoleFalse);
    DefineConsoleMethod(klass, "close", ConsoleNil);
    DefineConsoleMethod(klass, "binmode", ConsoleSelf);
    DefineConsoleMethod(klass, "set_encoding", ConsoleSelfArgs);
    DefineConsoleMethod(klass, "external_encoding", ConsoleNil);
    DefineConsoleMethod(klass, "internal_encoding", ConsoleNil);
    for (const char* name : DescriptorMethods)
        DefineRubyMethod(InstanceMethod, klass, name, NotAFileDescriptor);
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

VALUE ProcessStream(int which)
{
    return ProcessStreams[which];
}

void FlushProcessStreams()
{
    for (VALUE io : ProcessStreams) {
        if (!HoldsBytes(io))
            continue;
        // A closed pipe raises: what cannot be written is dropped.
        RubyProtect([=] { return rb_io_flush(io); });
    }
}
