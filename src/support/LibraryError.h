// An error of the library itself: it carries nothing but its message text,
// which becomes GetRubyError's reason when it ends an exported call.
#pragma once
#include <stdexcept>
#include <string>

class LibraryError : public std::runtime_error {
public:
    explicit LibraryError(const std::string& message) : std::runtime_error(message) {}
};
