#include "window_finder.h"

#include <cstring>
#include <memory>

// Search state of the current or most recent search, one per thread: hosts
// search from any thread, and two searches at once must not mix their parts.
static thread_local std::string SearchCaption;
static thread_local std::string SearchClassName;
static thread_local PlatformWindow FoundWindow = 0;

// Byte-for-byte, case-sensitive; an empty needle never occurs.
static bool Occurs(const std::string& needle, const char* text)
{
    return !needle.empty() && strstr(text, needle.c_str()) != nullptr;
}

bool EnumWindowsCallback(PlatformWindow window, void*)
{
    enum { BufferSize = 255 };  // texts are cut to 254 bytes
    std::unique_ptr<char[]> buffer(new char[BufferSize]);

    bool captionMatched = PlatformGetWindowText(window, buffer.get(), BufferSize) > 0
        && Occurs(SearchCaption, buffer.get());
    bool classMatched = SearchClassName.empty()
        || (PlatformGetClassName(window, buffer.get(), BufferSize) > 0 && Occurs(SearchClassName, buffer.get()));
    if (captionMatched && classMatched) {
        FoundWindow = window;
        return false;
    }
    return true;
}

PlatformWindow FindWindowBySubstrings(const char* captionPart, const char* classPart)
{
    SearchCaption = captionPart ? captionPart : "";
    SearchClassName = classPart ? classPart : "";
    FoundWindow = 0;
    PlatformEnumWindows(EnumWindowsCallback, nullptr);
    return FoundWindow;
}

std::string FindWindowText(const char* captionPart, const char* classPart)
{
    return std::to_string(static_cast<uint32_t>(FindWindowBySubstrings(captionPart, classPart)));
}
