#include "window_finder.h"

std::string FindWindowBySubstrings(const char*, const char*)
{
    return "0";
}
