#include "ChildProcesses.h"

#include "interp/RubyApi.h"

#include <ruby/io.h>

#include <cstddef>
#include <utility>

#include "platform/Platform.h"

namespace {

// When a call of the method has to do with a child.
enum Involves {
    Always,
    PipeCommand,    // its first argument is a command: "|cmd"
    ChildPipe,      // the IO is a child's pipe (closing it waits for the child)
};

// What the call does with the child.
enum Effect {
    Starts,         // starts it and returns
    Waits,          // waits for it before returning
    Detaches,       // returns a thread that waits for it
};

struct Wrapper {
    const char* owner;      // the module or class, by name
    RubyMethodKind kind;
    const char* name;
    int arity;              // the replaced method's own
    Involves involves;
    Effect effect;
};

// Every way evaluated code starts or waits for a child (fork and exec are
// refused in a host). Waits inside a C extension's own calls (PTY) are not
// seen here.
const Wrapper Wrappers[] = {
    {"Kernel", ModuleFunction, "system", -1, Always, Waits},
    {"Kernel", ModuleFunction, "`", 1, Always, Waits},
    {"Kernel", ModuleFunction, "spawn", -1, Always, Starts},
    {"Kernel", ModuleFunction, "open", -1, PipeCommand, Waits},
    {"Process", SingletonMethod, "spawn", -1, Always, Starts},
    {"Process", ModuleFunction, "wait", -1, Always, Waits},
    {"Process", ModuleFunction, "wait2", -1, Always, Waits},
    {"Process", ModuleFunction, "waitpid", -1, Always, Waits},
    {"Process", ModuleFunction, "waitpid2", -1, Always, Waits},
    {"Process", ModuleFunction, "waitall", 0, Always, Waits},
    {"Process", ModuleFunction, "detach", 1, Always, Detaches},
    {"Process::Status", SingletonMethod, "wait", -1, Always, Waits},
    {"IO", SingletonMethod, "popen", -1, Always, Waits},
    {"IO", SingletonMethod, "read", -1, PipeCommand, Waits},
    {"IO", SingletonMethod, "binread", -1, PipeCommand, Waits},
    {"IO", SingletonMethod, "readlines", -1, PipeCommand, Waits},
    {"IO", SingletonMethod, "foreach", -1, PipeCommand, Waits},
    {"IO", SingletonMethod, "write", -1, PipeCommand, Waits},
    {"IO", SingletonMethod, "binwrite", -1, PipeCommand, Waits},
    {"IO", InstanceMethod, "close", 0, ChildPipe, Waits},
    {"IO", InstanceMethod, "close_read", 0, ChildPipe, Waits},
    {"IO", InstanceMethod, "close_write", 0, ChildPipe, Waits},
};
const size_t WrapperCount = sizeof Wrappers / sizeof Wrappers[0];

// Touched only by the thread that holds the interpreter's lock.
VALUE Originals = Qnil;     // the replaced methods, unbound, by row; registered
VALUE Detached = Qnil;      // Process.detach threads that may still wait; registered
long WaitsUnderWay = 0;     // wrapped calls that wait, on any Ruby thread
bool Held = false;          // the running evaluation holds SIGCHLD

struct Call {
    VALUE original;
    int argc;               // self and the arguments
    const VALUE* argv;
    int keywords;
};

} // namespace

static VALUE CallOriginal(VALUE arg)
{
    static ID idBindCall = rb_intern("bind_call");
    const Call& call = *reinterpret_cast<const Call*>(arg);
    return rb_funcall_passing_block_kw(call.original, idBindCall, call.argc, call.argv, call.keywords);
}

static VALUE WaitEnded(VALUE)
{
    WaitsUnderWay--;
    return Qnil;
}

static void Hold()
{
    Held = true;
    PlatformHoldChildSignal();
}

static bool InvolvesChild(Involves involves, VALUE self, int argc, const VALUE* argv)
{
    switch (involves) {
    case Always:
        return true;
    case PipeCommand:
        return argc > 0 && RB_TYPE_P(argv[0], T_STRING) && RSTRING_LEN(argv[0]) > 0 && RSTRING_PTR(argv[0])[0] == '|';
    case ChildPipe:
        return RB_TYPE_P(self, T_FILE) && RFILE(self)->fptr && RFILE(self)->fptr->pid > 0;
    }
    return true;
}

// The replaced method, called as the wrapper was (block and keywords passed
// on), after holding SIGCHLD when the call has to do with a child.
static VALUE CallWrapped(size_t row, VALUE self, int argc, const VALUE* argv)
{
    const Wrapper& w = Wrappers[row];
    VALUE small[8];
    VALUE many = Qnil;
    const VALUE* args = small;
    if (argc < 8) {
        small[0] = self;
        for (int i = 0; i < argc; i++)
            small[i + 1] = argv[i];
    } else {
        many = rb_ary_new_from_values(argc, argv);
        rb_ary_unshift(many, self);
        args = RARRAY_CONST_PTR(many);
    }
    Call call = {RARRAY_AREF(Originals, static_cast<long>(row)), argc + 1, args,
                 rb_keyword_given_p() ? RB_PASS_KEYWORDS : RB_NO_KEYWORDS};
    VALUE result;
    if (!InvolvesChild(w.involves, self, argc, argv)) {
        result = CallOriginal(reinterpret_cast<VALUE>(&call));
    } else if (w.effect == Waits) {
        Hold();
        WaitsUnderWay++;
        result = rb_ensure(CallOriginal, reinterpret_cast<VALUE>(&call), WaitEnded, Qnil);
    } else {
        Hold();
        result = CallOriginal(reinterpret_cast<VALUE>(&call));
        if (w.effect == Detaches)
            rb_ary_push(Detached, result);
    }
    RB_GC_GUARD(many);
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

template <size_t Row> static VALUE WrappedOne(VALUE self, VALUE a)
{
    return CallWrapped(Row, self, 1, &a);
}

// Keeps the method it replaces, then defines the wrapper with the same
// argument count, kind and visibility: a C method, without a source location.
template <size_t Row> static void Wrap()
{
    static ID idInstanceMethod = rb_intern("instance_method");
    const Wrapper& w = Wrappers[Row];
    VALUE owner = rb_path2class(w.owner);
    VALUE holder = w.kind == SingletonMethod ? rb_singleton_class(owner) : owner;
    rb_ary_store(Originals, static_cast<long>(Row), rb_funcall(holder, idInstanceMethod, 1, ID2SYM(rb_intern(w.name))));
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
    if (NIL_P(Originals)) {
        rb_global_variable(&Originals);
        rb_global_variable(&Detached);
        Originals = rb_ary_new();
        Detached = rb_ary_new();
    }
    WrapAll(std::make_index_sequence<WrapperCount>());
}

void BeginChildWatch()
{
    if (WaitsUnderWay > 0 || (!NIL_P(Detached) && RARRAY_LEN(Detached) > 0))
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
    Held = false;
    PlatformReleaseChildSignal();
}
