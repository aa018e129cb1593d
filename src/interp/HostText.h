// Strings as the host reads them: bytes of the host's text encoding (UTF-8,
// or the ANSI code page on Windows).
#pragma once
#include <string>

#include "RubyApi.h"

// Whether the string's bytes are the host's text as they stand: it is in the
// host's encoding, binary, or ASCII only.
bool IsHostText(VALUE string);

// The string's text in the host's encoding. One in another encoding (made
// UTF-8 by a \u escape, read from a file in its own) is converted through
// UTF-8 as the system converts; one Ruby cannot convert keeps its bytes.
// Raises nothing into Ruby (its calls are protected); may throw
// std::bad_alloc.
void HostTextOf(VALUE string, std::string& out);
