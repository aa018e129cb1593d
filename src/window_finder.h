// Finds the first top-level window, in the system's top-to-bottom order,
// whose caption and class name contain given byte strings.
#pragma once
#include <string>

#include "platform/Platform.h"

// The per-window test that the system's enumeration calls: false ends the
// enumeration because this window passed.
bool EnumWindowsCallback(PlatformWindow window, void* unused);

// The first passing window, or 0. An empty caption part matches no window;
// an empty class part accepts every class. A null part counts as empty.
PlatformWindow FindWindowBySubstrings(const char* captionPart, const char* classPart);

// The handle of FindWindowBySubstrings as unsigned decimal text ("0" for none).
std::string FindWindowText(const char* captionPart, const char* classPart);
