// Second half of the value-to-text pipeline: the exact text that the host
// receives for a result Variant (the first half, ValueToVariant, makes it).
#pragma once
#include <string>

#include "support/Variant.h"

// General format with 15 significant digits; sep is the decimal separator.
std::string FormatDouble(double value, char sep);

// The locale's short date and/or time of a date-time number: date only at
// midnight, time only on day zero (1899-12-30). Throws LibraryError outside the
// years 100 to 9999.
std::string FormatDateTime(double value);

// Text of a result value; throws LibraryError for an array, which has no text.
std::string VariantToText(const Variant& value);
