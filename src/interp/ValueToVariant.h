// First half of the value-to-text pipeline: an interpreter value becomes a
// result Variant (the second half, VariantToText, renders it as text).
#pragma once
#include <string>

#include "RubyApi.h"
#include "support/Variant.h"

// Text of a String in the host's encoding (HostText.h), NUL bytes included;
// TypeError for any other value.
void StringBytes(VALUE v, std::string& out);

// The result value of v: nil, Integer (64-bit), Float, String, true, false,
// Time, Date, or an Array of those. ArgumentError "wrong argument type" for
// every other kind (nested arrays included); RangeError past 64 bits. With
// ArrayItems::Checked an array's elements are checked the same way but not
// copied: the result is an Array without items.
void ValueToVariant(VALUE v, Variant& out, ArrayItems items = ArrayItems::Kept);
