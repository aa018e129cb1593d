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

// Bytes of the character that starts at text: 2 for a lead byte followed by
// its second byte, else 1.
size_t CharacterLength(const char* text)
{
    return PlatformIsLeadByte(text[0]) && text[1] != '\0' ? 2 : 1;
}

// Whether needle occurs in text as whole characters: it starts and ends where
// characters do, so that a part never matches half of a double-byte
// character (in code page 932 the second byte of '\x95\x5c' is '\\').
bool Occurs(const std::string& needle, const char* text)
{
    if (needle.empty())
        return false;
    size_t length = strlen(text);
    for (size_t start = 0; start + needle.size() <= length; start += CharacterLength(text + start)) {
        if (memcmp(text + start, needle.data(), needle.size()) != 0)
            continue;
        size_t end = start;
        while (end < start + needle.size())
            end += CharacterLength(text + end);
        if (end == start + needle.size())
            return true;
    }
    return false;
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
