// The one gate to the interpreter's C API: ruby.h is included here, and only
// the interpreter layer (interp/) and the evaluator (eval/) include this file.
//
// Rule for every function of these layers that calls into Ruby: a Ruby raise
// is a longjmp, so no C++ object with a destructor may be alive in a frame it
// can cross, and no C++ exception may cross a Ruby frame. Callbacks that Ruby
// calls do their C++ work through RubyCallCpp, which keeps the rule by
// construction.
#pragma once
#include <ruby.h>
#include <ruby/thread.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <type_traits>

// Raises klass with the message bytes (carriage returns removed, cut at the
// first NUL). Does not return.
[[noreturn]] void RaiseRubyError(VALUE klass, const char* message, size_t length);
[[noreturn]] void RaiseRubyError(VALUE klass, const char* message);

// The ways across the boundary between C++ and Ruby: RubyProtect when C++
// calls Ruby, RubyCallCpp when Ruby calls C++, RubyEnsure for Ruby's ensure
// and CallWithoutRubyLock for work outside Ruby's lock. DefineRubyMethod is
// how a C function becomes a Ruby method; a VALUE kept outside the stack is
// a KeptValue (KeptValue.h).

// The outcome of a protected call: the body's value, or the error it raised.
struct ProtectResult {
    VALUE value = Qnil; // the body's value; nil after a raise
    VALUE error = Qnil; // the exception raised; nil when none
    int state = 0;      // rb_protect's state: 0, or the tag of the jump
    bool Failed() const { return state != 0; }
};

// rb_protect around a plain body; the untyped core of RubyProtect below.
// After a raise it caught, the sanitizer's picture of the stack is reset:
// the raise jumped over frames of ours without the sanitizer seeing it, and
// their stale guard zones would be taken for errors when the interpreter
// reuses that stack. The platform is told that the interpreter runs (its
// signals depend on it). Leaves a caught error pending in rb_errinfo.
VALUE RubyProtectCall(VALUE (*body)(VALUE), VALUE arg, int* state);

template <class F> VALUE RubyProtectBody(VALUE arg)
{
    F& body = *reinterpret_cast<F*>(arg);
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        return Qnil;
    } else {
        return body();
    }
}

// Runs body() (returning a VALUE, or nothing) under rb_protect: whatever Ruby
// raises in it ends the body and comes back as the result's error, taken
// from rb_errinfo, which is left clear. A raise is a longjmp out of the body:
// between its calls into Ruby the body must hold no C++ object with a
// destructor (keep such objects outside, in the caller, and capture them by
// reference), and it must throw no C++ exception.
template <class F> ProtectResult RubyProtect(F body)
{
    ProtectResult result;
    result.value = RubyProtectCall(RubyProtectBody<F>, reinterpret_cast<VALUE>(&body), &result.state);
    if (result.state) {
        result.value = Qnil;
        result.error = rb_errinfo();
        rb_set_errinfo(Qnil);
    }
    return result;
}

// The frames of the two helpers below hold their lambdas, whose addresses
// go to Ruby: under AddressSanitizer such locals get guard zones, and a
// raise that jumps over the frame (Ruby's longjmp, which the sanitizer does
// not see) leaves those zones marked on the stack, where Ruby's own buffers
// later lie. So the sanitizer leaves these two frames alone.
#if defined(__SANITIZE_ADDRESS__)
#define TESSARY_NO_STACK_GUARDS __attribute__((no_sanitize_address))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSARY_NO_STACK_GUARDS __attribute__((no_sanitize_address))
#endif
#endif
#ifndef TESSARY_NO_STACK_GUARDS
#define TESSARY_NO_STACK_GUARDS
#endif

// rb_ensure with lambdas: runs body() and then, however it ends (a raise,
// a throw of Ruby's), ensure(). Both return a VALUE; the body's is the
// result. Neither may hold a C++ object with a destructor, as a raise jumps
// over them.
template <class Body, class Ensure> TESSARY_NO_STACK_GUARDS VALUE RubyEnsure(Body body, Ensure ensure)
{
    static_assert(std::is_trivially_destructible_v<Body> && std::is_trivially_destructible_v<Ensure>,
        "a raise would jump over the lambda's destructor");
    auto run = [](VALUE f) { return (*reinterpret_cast<Body*>(f))(); };
    auto after = [](VALUE f) { return (*reinterpret_cast<Ensure*>(f))(); };
    return rb_ensure(+run, reinterpret_cast<VALUE>(&body), +after, reinterpret_cast<VALUE>(&ensure));
}

// What a call without Ruby's lock does about interrupts that are due (a
// Thread#raise, a trap) when it returns.
enum RubyInterrupts {
    TakeInterrupts,  // rb_thread_call_without_gvl: takes them, and so may raise
    LeaveInterrupts, // rb_thread_call_without_gvl2: leaves them for the caller
};

// Ruby's own unblocking for a wait on a file descriptor (RUBY_UBF_IO).
struct RubyUnblockIo {};

// Runs work() with Ruby's lock released, so that other Ruby threads run
// meanwhile; work must not touch the interpreter. wake(), which Ruby calls
// from any thread, makes work return early when Ruby needs the thread (an
// interrupt). Neither may hold a C++ object with a destructor: with
// TakeInterrupts the return may raise.
template <class Work, class Wake>
TESSARY_NO_STACK_GUARDS void CallWithoutRubyLock(RubyInterrupts interrupts, Work work, Wake wake)
{
    static_assert(std::is_trivially_destructible_v<Work> && std::is_trivially_destructible_v<Wake>,
        "a raise would jump over the lambda's destructor");
    auto run = [](void* f) -> void* {
        (*static_cast<Work*>(f))();
        return nullptr;
    };
    rb_unblock_function_t* unblock;
    void* unblockArg;
    if constexpr (std::is_same_v<Wake, RubyUnblockIo>) {
        unblock = RUBY_UBF_IO;
        unblockArg = nullptr;
    } else {
        unblock = [](void* f) { (*static_cast<Wake*>(f))(); };
        unblockArg = &wake;
    }
    if (interrupts == TakeInterrupts)
        rb_thread_call_without_gvl(+run, &work, unblock, unblockArg);
    else
        rb_thread_call_without_gvl2(+run, &work, unblock, unblockArg);
}

// Whether the calling thread is one of the interpreter's; safe in a signal
// handler (it reads a thread-local).
bool RubyOwnsThisThread();

// Evaluates the library's own Ruby source at the top level, under a file name
// of its own (such as "<internal:tessary/...>"). May raise: callers run it
// under protection, as start-up does.
void EvalLibraryRuby(const char* code, const char* file);

// Runs f, C++ work that may throw, from inside a Ruby callback. Whatever f
// throws is caught and kept as plain bytes; only after the try scope (and
// every C++ object f made) is gone is it raised into Ruby: std::bad_alloc as
// NoMemoryError, any other exception as errorClass with its what() text.
// f itself must not call anything that raises a Ruby error.
template <class F> void RubyCallCpp(VALUE errorClass, F f) noexcept
{
    enum { Done, NoMemory, Failed } outcome = Done;
    char message[512] = "unknown error";
    try {
        f();
    } catch (const std::bad_alloc&) {
        outcome = NoMemory;
    } catch (const std::exception& e) {
        outcome = Failed;
        strncpy(message, e.what(), sizeof message - 1);
        message[sizeof message - 1] = '\0';
    } catch (...) {
        outcome = Failed;
    }
    if (outcome == NoMemory)
        rb_memerror();
    if (outcome == Failed)
        RaiseRubyError(errorClass, message);
}

// How DefineRubyMethod defines a method.
enum RubyMethodKind {
    InstanceMethod,  // rb_define_method
    SingletonMethod, // rb_define_singleton_method
    ModuleFunction,  // rb_define_module_function: private on instances, public on the module
};

// The method's argument count as Ruby wants it, from the C function's own
// signature: VALUE f(VALUE self, VALUE a, ...) takes as many as it names
// after self; VALUE f(int argc, VALUE* argv, VALUE self) takes any (-1).
template <class... A> struct RubyArity {
    static_assert((std::is_same_v<A, VALUE> && ...), "a method takes (VALUE self, VALUE...) or (int, VALUE*, VALUE)");
    static constexpr int value = static_cast<int>(sizeof...(A)) - 1;
};
template <> struct RubyArity<int, VALUE*, VALUE> {
    static constexpr int value = -1;
};

// Defines func as the Ruby method name of target; the argument count comes
// from func's signature. The one place that casts a method's function to the
// type the C API takes (the parentheses bypass ruby.h's C++ arity-checking
// macros, which want a constant count).
template <class... A> void DefineRubyMethod(RubyMethodKind kind, VALUE target, const char* name, VALUE (*func)(A...))
{
    auto any = reinterpret_cast<VALUE (*)(ANYARGS)>(func);
    int arity = RubyArity<A...>::value;
    if (kind == InstanceMethod)
        (rb_define_method)(target, name, any, arity);
    else if (kind == SingletonMethod)
        (rb_define_singleton_method)(target, name, any, arity);
    else
        (rb_define_module_function)(target, name, any, arity);
}

// Checking builds run with TESSARY_GC_CHECK=stress collect on every
// allocation while our own conversions and console methods run, so that a
// VALUE the collector cannot see is freed at once and the tests find it.
// Ending is safe outside an evaluation; otherwise both do nothing.
#ifdef TESSARY_GC_CHECKS
void GcStressBegin();
void GcStressEnd();
#else
inline void GcStressBegin() {}
inline void GcStressEnd() {}
#endif

// A checking build runs one of its checks, never none by mistake: without
// TESSARY_GC_CHECK=stress or compact its interpreter does not start.
#ifdef TESSARY_GC_CHECKS
bool GcCheckChosen();
#else
inline bool GcCheckChosen()
{
    return true;
}
#endif

// Checking builds run with TESSARY_GC_CHECK=compact move every movable
// object once after start-up and verify every reference; otherwise nothing.
void GcCompactCheck();
