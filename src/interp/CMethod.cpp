#include "CMethod.h"

// Ruby 3.1's method entries, as far as they are read here (method.h): the
// entry points to its definition, which begins with its type in the low
// bits of an 8-byte head (Ruby asserts the head's size), followed by the C
// function and its argument count when the type is a C method.
extern "C" const void* rb_method_entry(VALUE klass, ID id);
// A Proc of a C function with a scope of its own (rb_proc_new's sees the
// caller's block); exported by libruby, though not declared in its headers.
extern "C" VALUE rb_func_proc_new(rb_block_call_func_t func, VALUE arg);

namespace {

struct MethodEntryHead { // rb_method_entry_t
    VALUE flags;
    VALUE definedClass;
    const void* definition;
};

struct CFuncDefinition { // rb_method_definition_t of a C method
    uint32_t type;       // the low 4 bits: rb_method_type_t
    uint32_t counts;
    VALUE (*func)(ANYARGS);
    void* invoker;
    int argc;
};

const uint32_t TypeBits = 0xF;
const uint32_t CFuncType = 1; // VM_METHOD_TYPE_CFUNC

} // namespace

bool FindCMethod(VALUE klass, const char* name, CMethod& method)
{
    auto entry = static_cast<const MethodEntryHead*>(rb_method_entry(klass, rb_intern(name)));
    if (!entry || !entry->definition)
        return false;
    auto definition = static_cast<const CFuncDefinition*>(entry->definition);
    if ((definition->type & TypeBits) != CFuncType || definition->argc < -1 || definition->argc > 15)
        return false;
    method.func = definition->func;
    method.arity = definition->argc;
    return true;
}

VALUE CallCMethod(const CMethod& method, VALUE self, int argc, const VALUE* argv)
{
    switch (method.arity) {
    case 0: return reinterpret_cast<VALUE (*)(VALUE)>(method.func)(self);
    case 1: return reinterpret_cast<VALUE (*)(VALUE, VALUE)>(method.func)(self, argv[0]);
    default: return reinterpret_cast<VALUE (*)(int, const VALUE*, VALUE)>(method.func)(argc, argv, self);
    }
}

namespace {

struct BlocklessCall {
    const CMethod* method;
    VALUE self;
};

} // namespace

// The block callback's parameters spelled out: clang warns of the unused
// ones that the header's macro names.
static VALUE CallBlockless(VALUE, VALUE arg, int argc, const VALUE* argv, VALUE)
{
    const BlocklessCall& call = *reinterpret_cast<const BlocklessCall*>(arg);
    return CallCMethod(*call.method, call.self, argc, argv);
}

// Called as a block whose scope has none: the function finds no block, and
// the keywords flag of the block's call. Ruby does not show a block of C.
VALUE CallCMethodWithoutBlock(const CMethod& method, VALUE self, int argc, const VALUE* argv, int kw)
{
    BlocklessCall call = {&method, self};
    VALUE proc = rb_func_proc_new(CallBlockless, reinterpret_cast<VALUE>(&call));
    VALUE result = rb_proc_call_with_block_kw(proc, argc, argv, Qnil, kw);
    RB_GC_GUARD(proc);
    return result;
}
