// Finds the first top-level window whose caption and class name contain
// given texts.
#pragma once
#include <string>

// The window's handle as unsigned decimal text, or "0" when none passes.
std::string FindWindowBySubstrings(const char* captionPart, const char* classPart);
