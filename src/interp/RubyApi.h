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

#include <cstddef>
#include <cstring>
#include <exception>
#include <new>

// Raises klass with the message bytes (carriage returns removed, cut at the
// first NUL). Does not return.
[[noreturn]] void RaiseRubyError(VALUE klass, const char* message, size_t length);
[[noreturn]] void RaiseRubyError(VALUE klass, const char* message);

// rb_protect, and after a raise it caught, the sanitizer's picture of the
// stack is reset: the raise jumped over frames of ours without the sanitizer
// seeing it, and their stale guard zones would be taken for errors when the
// interpreter reuses that stack. The platform is told that the interpreter
// runs (its signals depend on it).
VALUE RubyProtect(VALUE (*body)(VALUE), VALUE arg, int* state);

// Whether the calling thread is one of the interpreter's; safe in a signal
// handler (it reads a thread-local).
bool RubyOwnsThisThread();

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

// Checking builds (TESSARY_GC_CHECK=stress) collect on every allocation
// while our own conversions and console methods run, so that a VALUE the
// collector cannot see is freed at once and the tests find it. Ending is safe
// outside an evaluation; in other builds both do nothing.
#ifdef TESSARY_GC_STRESS
void GcStressBegin();
void GcStressEnd();
#else
inline void GcStressBegin() {}
inline void GcStressEnd() {}
#endif

// Checking builds (TESSARY_GC_CHECK=compact) move every movable object once
// after start-up and verify every reference; in other builds nothing.
void GcCompactCheck();
