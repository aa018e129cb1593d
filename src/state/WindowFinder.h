// Finds the first top-level window, in the system's top-to-bottom order,
// whose caption and class name contain given texts.
#pragma once
#include <string>

#include "platform/Platform.h"

// The matching rule for one window: its caption contains captionPart (an
// empty part matches nothing) and its class name contains classPart (an
// empty part accepts every class); byte for byte, case-sensitive, and only
// whole characters of the host's encoding: never half of a double-byte one.
bool WindowMatches(const PlatformWindowRecord& window, const std::string& captionPart, const std::string& classPart);

// The first window that matches, or 0. A null part counts as empty.
PlatformWindow FindWindowBySubstrings(const char* captionPart, const char* classPart);

// The handle of FindWindowBySubstrings as unsigned decimal text ("0" for none).
std::string FindWindowText(const char* captionPart, const char* classPart);
