// Interpreter values as byte strings and result values.
#pragma once
#include <string>

#include "RubyWrapper.h"
#include "rtl/Variant.h"

extern const char WrongArgumentType[];

// Bytes of a String, NUL bytes included; TypeError for any other value.
void RubyStrToStr(VALUE v, std::string& out);

// The result value of v: nil, Integer (64-bit), Float, String, true, false,
// Time, Date, or an Array of those. ArgumentError "wrong argument type" for
// every other kind (nested arrays included); RangeError past 64 bits.
void RubyToVariant(VALUE v, Variant& out);
