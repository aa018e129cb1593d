// The C function behind a method Ruby defines in C, for a replacement of the
// method that calls it in its own frame: Ruby then shows one frame for the
// call, as it does without the replacement, and the function sees the
// replacement's block and keywords as its own.
#pragma once
#include "RubyApi.h"

struct CMethod {
    VALUE (*func)(ANYARGS) = nullptr;
    int arity = 0; // -1: (int argc, VALUE* argv, VALUE self)
};

// The C function of klass's method name (an instance method of klass). False
// when the method is not one defined in C.
bool FindCMethod(VALUE klass, const char* name, CMethod& method);

// Calls the function as Ruby calls it for a method of its arity (0, 1 or -1).
VALUE CallCMethod(const CMethod& method, VALUE self, int argc, const VALUE* argv);

// The same without the caller's block, as though called without one; kw
// says whether the last argument is keywords (RB_PASS_KEYWORDS or
// RB_NO_KEYWORDS). Adds no frame that Ruby shows.
VALUE CallCMethodWithoutBlock(const CMethod& method, VALUE self, int argc, const VALUE* argv, int kw);
