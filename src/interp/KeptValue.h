// A VALUE kept outside the C stack, in a variable of static storage, that
// the garbage collector knows about: the collector neither frees nor moves
// what it holds.
#pragma once
#include "RubyApi.h"

// Registers its own address with the collector the first time it is given a
// value (the collector cannot be told before the interpreter runs), once for
// the life of the process. Static storage only: it is never unregistered.
class KeptValue {
public:
    constexpr explicit KeptValue(VALUE initial = Qnil) : value_(initial) {}
    KeptValue(const KeptValue&) = delete;
    KeptValue& operator=(const KeptValue&) = delete;

    KeptValue& operator=(VALUE value)
    {
        if (!registered_) {
            rb_gc_register_address(&value_);
            registered_ = true;
        }
        value_ = value;
        return *this;
    }
    operator VALUE() const { return value_; }

private:
    VALUE value_;
    bool registered_ = false;
};
