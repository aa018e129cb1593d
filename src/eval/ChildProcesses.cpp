#include "ChildProcesses.h"

#include "Console.h"
#include "InterpreterObjects.h"
#include "interp/CMethod.h"
#include "interp/KeptValue.h"

#include <ruby/io.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/Platform.h"

namespace {

// When a call of the method has to do with a child.
enum Involves {
    Always,
    PipeCommand, // its first argument is a command: "|cmd"
    ChildPipe,   // the IO is a child's pipe (closing it waits for the child)
    ChildSignal, // its first argument names SIGCHLD
};

// What the call does with the child.
enum Effect {
    Starts,   // starts it and returns
    Waits,    // waits for it before returning
    Detaches, // returns a thread that waits for it
    Traps,    // sets what SIGCHLD runs (trap): held for good while trapped
};

// How the call starts its child. Ruby flushes $stdout and $stderr between
// making a child's pipes (or opening its redirections) and the objects that
// own them; the console's flush is a method call, after which Ruby takes
// pending interrupts, and one taken there would leave the pipes open for
// good. A quiet start has the process's own streams flushed there instead,
// which Ruby does without a call; the wait for the child's output or end
// stays interruptible.
enum Start {
    Plain,
    Quiet,          // the whole call is the start
    QuietPopen,     // IO.popen: the block runs after the start, as in Ruby's own
    QuietBackticks, // started as IO.popen is, then read
};

struct Wrapper {
    const char* owner; // the module or class, by name
    RubyMethodKind kind;
    const char* name;
    int arity; // the replaced method's own
    Involves involves;
    Effect effect;
    Start start;
};

// Every way evaluated code starts or waits for a child (fork and exec are
// refused in a host). Waits inside a C extension's own calls (PTY) are not
// seen here.
constexpr Wrapper Wrappers[] = {
    {"Kernel", ModuleFunction, "system", -1, Always, Waits, Plain},
    {"Kernel", ModuleFunction, "`", 1, Always, Waits, QuietBackticks},
    {"Kernel", ModuleFunction, "spawn", -1, Always, Starts, Quiet},
    {"Kernel", ModuleFunction, "open", -1, PipeCommand, Waits, Plain},
    {"Process", SingletonMethod, "spawn", -1, Always, Starts, Quiet},
    {"Process", ModuleFunction, "wait", -1, Always, Waits, Plain},
    {"Process", ModuleFunction, "wait2", -1, Always, Waits, Plain},
    {"Process", ModuleFunction, "waitpid", -1, Always, Waits, Plain},
    {"Process", ModuleFunction, "waitpid2", -1, Always, Waits, Plain},
    {"Process", ModuleFunction, "waitall", 0, Always, Waits, Plain},
    {"Process", ModuleFunction, "detach", 1, Always, Detaches, Plain},
    {"Process::Status", SingletonMethod, "wait", -1, Always, Waits, Plain},
    {"IO", SingletonMethod, "popen", -1, Always, Waits, QuietPopen},
    {"IO", SingletonMethod, "read", -1, PipeCommand, Waits, Plain},
    {"IO", SingletonMethod, "binread", -1, PipeCommand, Waits, Plain},
    {"IO", SingletonMethod, "readlines", -1, PipeCommand, Waits, Plain},
    {"IO", SingletonMethod, "foreach", -1, PipeCommand, Waits, Plain},
    {"IO", SingletonMethod, "write", -1, PipeCommand, Waits, Plain},
    {"IO", SingletonMethod, "binwrite", -1, PipeCommand, Waits, Plain},
    {"IO", InstanceMethod, "close", 0, ChildPipe, Waits, Plain},
    {"IO", InstanceMethod, "close_read", 0, ChildPipe, Waits, Plain},
    {"IO", InstanceMethod, "close_write", 0, ChildPipe, Waits, Plain},
    {"Kernel", ModuleFunction, "trap", -1, ChildSignal, Traps, Plain},
    {"Signal", ModuleFunction, "trap", -1, ChildSignal, Traps, Plain},
};
const size_t WrapperCount = sizeof Wrappers / sizeof Wrappers[0];
const size_t SystemRow = 0;
const size_t BackticksRow = 1;
const size_t PopenRow = 12;

constexpr bool Same(const char* a, const char* b)
{
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}
static_assert(Same(Wrappers[PopenRow].owner, "IO") && Same(Wrappers[PopenRow].name, "popen"));
static_assert(Same(Wrappers[SystemRow].name, "system") && Same(Wrappers[BackticksRow].name, "`"));

// The replaced methods' C functions, by row, and IO#read's (backticks).
CMethod Originals[WrapperCount];
CMethod IORead;

// Touched only by the thread that holds the interpreter's lock.
KeptValue Detached;        // Process.detach threads that may still wait
long WaitsUnderWay = 0;    // wrapped calls that wait, on any Ruby thread
bool Held = false;         // the running evaluation holds SIGCHLD
bool Trapped = false;      // code trapped SIGCHLD: it stays held between evaluations
int ChildSignalNumber = 0; // SIGCHLD's number in Signal.list; 0 where there is none

struct Call {
    size_t row;
    VALUE self;
    int argc;
    const VALUE* argv;
    VALUE saved[2]; // $stdout and $stderr during a quiet start
};

} // namespace

static VALUE CallOriginal(VALUE arg)
{
    const Call& call = *reinterpret_cast<const Call*>(arg);
    return CallCMethod(Originals[call.row], call.self, call.argc, call.argv);
}

// The process's own stream that stands in for the console while a child
// starts, or the stream as it is: only an open one flushes without raising.
static VALUE StandIn(VALUE stream, int which)
{
    VALUE own = ProcessStream(which);
    bool open = RB_TYPE_P(own, T_FILE) && RFILE(own)->fptr && RFILE(own)->fptr->fd >= 0;
    return stream == TheConsole() && open ? own : stream;
}

TESSARY_NO_STACK_GUARDS static VALUE Quietly(VALUE (*start)(VALUE), Call& call)
{
    call.saved[0] = rb_stdout;
    call.saved[1] = rb_stderr;
    rb_stdout = StandIn(rb_stdout, 0);
    rb_stderr = StandIn(rb_stderr, 1);
    Call* c = &call;
    VALUE result = RubyEnsure([=] { return start(reinterpret_cast<VALUE>(c)); },
        [=] {
            rb_stdout = c->saved[0];
            rb_stderr = c->saved[1];
            return Qnil;
        });
    RB_GC_GUARD(call.saved[0]);
    RB_GC_GUARD(call.saved[1]);
    return result;
}

// IO.popen's C function, without the caller's block: the block runs after
// the start, as Ruby's own IO.popen runs it.
static VALUE StartPopen(VALUE arg)
{
    const Call& call = *reinterpret_cast<const Call*>(arg);
    return CallCMethodWithoutBlock(
        Originals[PopenRow], call.self, call.argc, call.argv, rb_keyword_given_p() ? RB_PASS_KEYWORDS : RB_NO_KEYWORDS);
}

// As Ruby's own: the block gets the pipe, which is closed after it (and the
// child waited for) unless the block closed it.
TESSARY_NO_STACK_GUARDS static VALUE Popen(Call& call)
{
    if (!rb_block_given_p())
        return Quietly(CallOriginal, call);
    VALUE io = Quietly(StartPopen, call);
    if (NIL_P(io))
        return io;
    return RubyEnsure([=] { return rb_yield(io); }, [=] { return rb_io_close(io); });
}

TESSARY_NO_STACK_GUARDS static VALUE Backticks(Call& call)
{
    VALUE command = call.argv[0];
    StringValue(command);
    Call start = {PopenRow, rb_cIO, 1, &command, {Qnil, Qnil}};
    VALUE io = Quietly(CallOriginal, start);
    VALUE output = CallCMethod(IORead, io, 0, nullptr);
    rb_io_close(io);
    RB_GC_GUARD(command);
    return output;
}

static VALUE Run(VALUE arg)
{
    Call& call = *reinterpret_cast<Call*>(arg);
    switch (Wrappers[call.row].start) {
    case Plain: return CallOriginal(arg);
    case Quiet: return Quietly(CallOriginal, call);
    case QuietPopen: return Popen(call);
    case QuietBackticks: return Backticks(call);
    }
    return Qnil;
}

// A host's own SIGCHLD handler that reaps every child (waitpid(-1, ...))
// may take the status of Ruby's child before Ruby's wait: Ruby's system
// then answers true with a $? of pid -1 and status 0, and backticks leave
// $? nil. Success must never stand for a status nobody knows: $? says
// neither exit nor signal, system answers nil, as for a command that could
// not run (with exception: true it raises), and backticks raise.
static const char LostStatusText[] = "the child's status was taken by another waiter of the process (the host's)";

static bool ExceptionWanted(int argc, const VALUE* argv)
{
    if (argc == 0 || !RB_TYPE_P(argv[argc - 1], T_HASH))
        return false;
    return RTEST(rb_hash_lookup2(argv[argc - 1], ID2SYM(rb_intern("exception")), Qfalse));
}

static VALUE CheckStatusKnown(size_t row, int argc, const VALUE* argv, VALUE result)
{
    static ID idPid = rb_intern("pid");
    VALUE status = rb_last_status_get();
    bool lost = row == BackticksRow ? NIL_P(status) : !NIL_P(status) && rb_funcall(status, idPid, 0) == INT2FIX(-1);
    if (!lost)
        return result;
    // $? of no known end: neither exited nor signalled, success? nil.
    rb_last_status_set(-1, -1);
    if (row == SystemRow && !ExceptionWanted(argc, argv))
        return Qnil;
    rb_syserr_fail(ECHILD, LostStatusText);
}

static void Hold()
{
    Held = true;
    PlatformHoldChildSignal();
}

// Whether the string VALUE text holds exactly word.
static bool TextIs(VALUE text, const char* word)
{
    size_t length = strlen(word);
    return static_cast<size_t>(RSTRING_LEN(text)) == length && memcmp(RSTRING_PTR(text), word, length) == 0;
}

// "CHLD", "SIGCHLD", :CLD and the like, or SIGCHLD's number, as trap takes
// them. (No C++ object here: the wrapper's frame calls into Ruby.)
static bool NamesChildSignal(VALUE sig)
{
    if (FIXNUM_P(sig))
        return ChildSignalNumber != 0 && FIX2INT(sig) == ChildSignalNumber;
    if (SYMBOL_P(sig))
        sig = rb_sym2str(sig);
    if (!RB_TYPE_P(sig, T_STRING) || ChildSignalNumber == 0)
        return false;
    for (const char* name : {"CHLD", "CLD", "SIGCHLD", "SIGCLD"}) {
        if (TextIs(sig, name))
            return true;
    }
    return false;
}

// Whether trap's handler runs code for the signal: a block, a proc, or a
// command other than the default and ignoring ones.
static bool RunsCode(int argc, const VALUE* argv)
{
    if (argc < 2)
        return rb_block_given_p();
    VALUE handler = argv[1];
    if (NIL_P(handler))
        return false;
    if (SYMBOL_P(handler))
        handler = rb_sym2str(handler);
    if (!RB_TYPE_P(handler, T_STRING))
        return true;
    for (const char* plain : {"", "DEFAULT", "SIG_DFL", "SYSTEM_DEFAULT", "IGNORE", "SIG_IGN"}) {
        if (TextIs(handler, plain))
            return false;
    }
    return true;
}

static bool InvolvesChild(Involves involves, VALUE self, int argc, const VALUE* argv)
{
    switch (involves) {
    case Always: return true;
    case PipeCommand:
        return argc > 0 && RB_TYPE_P(argv[0], T_STRING) && RSTRING_LEN(argv[0]) > 0 && RSTRING_PTR(argv[0])[0] == '|';
    case ChildPipe: return RB_TYPE_P(self, T_FILE) && RFILE(self)->fptr && RFILE(self)->fptr->pid > 0;
    case ChildSignal: return argc > 0 && NamesChildSignal(argv[0]);
    }
    return true;
}

// The replaced method's C function, called in the wrapper's frame (so with
// its block and keywords, and no frame more than Ruby shows), after holding
// SIGCHLD when the call has to do with a child. The frames that hand the
// addresses of their locals to a call that may raise carry no sanitizer
// guards (see TESSARY_NO_STACK_GUARDS): the raise jumps over them.
TESSARY_NO_STACK_GUARDS static VALUE CallWrapped(size_t row, VALUE self, int argc, const VALUE* argv)
{
    const Wrapper& w = Wrappers[row];
    Call call = {row, self, argc, argv, {Qnil, Qnil}};
    VALUE arg = reinterpret_cast<VALUE>(&call);
    if (!InvolvesChild(w.involves, self, argc, argv))
        return CallOriginal(arg);
    Hold();
    VALUE result;
    if (w.effect == Waits) {
        WaitsUnderWay++;
        result = RubyEnsure([=] { return Run(arg); },
            [] {
                WaitsUnderWay--;
                return Qnil;
            });
    } else {
        result = Run(arg);
    }
    // Code that traps SIGCHLD owns it as in ruby, for as long as it traps it.
    if (w.effect == Traps)
        Trapped = RunsCode(argc, argv);
    if (w.effect == Detaches)
        rb_ary_push(Detached, result);
    if (row == SystemRow || row == BackticksRow)
        return CheckStatusKnown(row, argc, argv, result);
    return result;
}

template <size_t Row> static VALUE WrappedAny(int argc, VALUE* argv, VALUE self)
{
    return CallWrapped(Row, self, argc, argv);
}

template <size_t Row> static VALUE WrappedNone(VALUE self)
{
    return CallWrapped(Row, self, 0, nullptr);
}

template <size_t Row> TESSARY_NO_STACK_GUARDS static VALUE WrappedOne(VALUE self, VALUE a)
{
    return CallWrapped(Row, self, 1, &a);
}

// Keeps the C function of the method it replaces, then defines the wrapper
// with the same argument count, kind and visibility: a C method, without a
// source location.
template <size_t Row> static void Wrap()
{
    const Wrapper& w = Wrappers[Row];
    VALUE owner = rb_path2class(w.owner);
    VALUE holder = w.kind == SingletonMethod ? rb_singleton_class(owner) : owner;
    // Once per process: installed again, the method found would be the wrapper.
    if (!Originals[Row].func && (!FindCMethod(holder, w.name, Originals[Row]) || Originals[Row].arity != w.arity)) {
        Originals[Row] = CMethod();
        rb_raise(rb_eNotImpError, "%s's %s is not the C method this library was built for", w.owner, w.name);
    }
    if (w.arity == 0)
        DefineRubyMethod(w.kind, owner, w.name, WrappedNone<Row>);
    else if (w.arity == 1)
        DefineRubyMethod(w.kind, owner, w.name, WrappedOne<Row>);
    else
        DefineRubyMethod(w.kind, owner, w.name, WrappedAny<Row>);
}

template <size_t... Rows> static void WrapAll(std::index_sequence<Rows...>)
{
    (Wrap<Rows>(), ...);
}

void InstallChildWatch()
{
    if (NIL_P(Detached))
        Detached = rb_ary_new();
    if (!IORead.func && (!FindCMethod(rb_cIO, "read", IORead) || IORead.arity != -1))
        rb_raise(rb_eNotImpError, "IO#read is not the C method this library was built for");
    VALUE signalModule = rb_const_get(rb_cObject, rb_intern("Signal"));
    VALUE number = rb_hash_lookup(rb_funcall(signalModule, rb_intern("list"), 0), rb_str_new_cstr("CHLD"));
    ChildSignalNumber = FIXNUM_P(number) ? FIX2INT(number) : 0;
    WrapAll(std::make_index_sequence<WrapperCount>());
}

void BeginChildWatch()
{
    if (Trapped || WaitsUnderWay > 0 || (!NIL_P(Detached) && RARRAY_LEN(Detached) > 0))
        Hold();
}

// Forgets the Process.detach threads that have ended.
static VALUE ForgetEndedWaits(VALUE)
{
    static ID idAlive = rb_intern("alive?");
    VALUE waiting = rb_ary_new();
    for (long i = 0; i < RARRAY_LEN(Detached); i++) {
        VALUE thread = RARRAY_AREF(Detached, i);
        if (RTEST(rb_funcall(thread, idAlive, 0)))
            rb_ary_push(waiting, thread);
    }
    rb_ary_replace(Detached, waiting);
    return Qnil;
}

void EndChildWatch()
{
    if (!Held)
        return;
    if (RARRAY_LEN(Detached) > 0)
        RubyProtect([] { return ForgetEndedWaits(Qnil); });
    // Kept while a wait outlives the evaluation (a Ruby thread's system, a
    // Process.detach thread): with the interpreter on a thread of its own
    // they run between calls, and their children must not end unseen.
    if (Trapped || WaitsUnderWay > 0 || RARRAY_LEN(Detached) > 0)
        return;
    Held = false;
    PlatformReleaseChildSignal();
}
