// The one gate to the interpreter's C API: ruby.h is included here and in the
// modules that include this header (interp/ and eval/), nowhere else.
//
// Rule for every function of these modules that calls into Ruby: a Ruby raise
// is a longjmp, so no C++ object with a destructor may be alive in a frame it
// can cross, and no C++ exception may cross a Ruby frame.
#pragma once
#include <ruby.h>
#include <ruby/encoding.h>

#include <cstddef>

// True when obj is a kind of klass.
bool RubyKindOf(VALUE obj, VALUE klass);

// Data pointer of a data object; nullptr for nil. Raises TypeError otherwise.
void* RubyDataPtr(VALUE v);

// Raises klass with the message bytes (carriage returns removed, cut at the
// first NUL). Does not return.
[[noreturn]] void RaiseRubyError(VALUE klass, const char* message, size_t length);
[[noreturn]] void RaiseRubyError(VALUE klass, const char* message);

// rb_protect, and after a raise it caught, the sanitizer's picture of the
// stack is reset: the raise jumped over frames of ours without the sanitizer
// seeing it, and their stale guard zones would be taken for errors when the
// interpreter reuses that stack.
VALUE RubyProtect(VALUE (*body)(VALUE), VALUE arg, int* state);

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

// Runs f (C++ work that may throw) and turns a failure into Ruby's
// NoMemoryError once the try scope has closed.
template <class F> void RubyGuarded(F f)
{
    bool ok = false;
    try {
        f();
        ok = true;
    } catch (...) {
    }
    if (!ok)
        rb_memerror();
}
