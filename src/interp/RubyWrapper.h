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
