// Ruby's Time and Date values as date-time numbers (days since 1899-12-30).
#pragma once
#include "RubyApi.h"

// The message of the ArgumentError raised for a value with no conversion.
extern const char WrongArgumentType[];

// True for a value that converts to a date-time: an object whose class is
// exactly Time or Date (subclasses such as DateTime are not).
bool IsDateTimeValue(VALUE v);

// The date-time number of a Time (at its own UTC offset) or a Date; raises
// ArgumentError "wrong argument type" for anything else.
double ValueToDateTime(VALUE v);
