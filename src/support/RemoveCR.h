#pragma once
#include <cstddef>
#include <string>

// Removes every carriage return (byte 13) from text[0..length) in place and
// returns the new length; line feeds and all other bytes stay.
size_t RemoveCR(char* text, size_t length);
std::string RemoveCR(std::string text);
