// The exact texts that the host receives for a result value.
#pragma once
#include <string>

#include "rtl/Variant.h"

// General format with 15 significant digits; sep is the decimal separator.
std::string FormatDouble(double value, char sep);

// The locale's short date and/or time of a date-time number: date only at
// midnight, time only on day zero (1899-12-30). Throws Exception outside the
// years 100 to 9999.
std::string FormatDateTime(double value);

// Text of a result value; throws Exception for an array, which has no text.
std::string ResultToText(const Variant& value);
