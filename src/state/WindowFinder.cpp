#include "WindowFinder.h"

#include <cstring>

namespace {

// One search: its parts and what it found. It lives on the searching
// thread's stack, so searches from several threads never mix.
struct Search {
    std::string captionPart;
    std::string classPart;
    PlatformWindow found = 0;
};

bool Occurs(const std::string& needle, const char* text)
{
    return !needle.empty() && strstr(text, needle.c_str()) != nullptr;
}

bool VisitWindow(const PlatformWindowRecord& window, void* context)
{
    Search* search = static_cast<Search*>(context);
    if (!WindowMatches(window, search->captionPart, search->classPart))
        return true;
    search->found = window.id;
    return false;
}

} // namespace

bool WindowMatches(const PlatformWindowRecord& window, const std::string& captionPart, const std::string& classPart)
{
    return Occurs(captionPart, window.caption) && (classPart.empty() || Occurs(classPart, window.className));
}

PlatformWindow FindWindowBySubstrings(const char* captionPart, const char* classPart)
{
    Search search;
    search.captionPart = captionPart ? captionPart : "";
    search.classPart = classPart ? classPart : "";
    PlatformEnumWindows(VisitWindow, &search);
    return search.found;
}

std::string FindWindowText(const char* captionPart, const char* classPart)
{
    return std::to_string(static_cast<uint32_t>(FindWindowBySubstrings(captionPart, classPart)));
}
