// The texts of an exception as the host sees them: its message and the name
// of its class, read so that reading them never raises.
#pragma once
#include <string>

#include "RubyApi.h"

// The message of error: Exception#message, as Ruby itself shows an error
// (some errors, RubyGems' among them, override it and leave to_s as the bare
// class name), or failing that its own text, or the text of the error that
// its text raised, or its class name. className is the name of its class
// (left as it is when even that cannot be had). Raises nothing.
void ErrorMessage(VALUE error, std::string& message, std::string& className);
