// The library as this program calls it: loading it, one EvalRuby with its
// answer, and texts handed to Ruby whatever their bytes.
#pragma once
#include <string>
#include <vector>

#include "TessaryLoader.h"

typedef TessaryExports Library;

// The library beside this program (the build tree), else wherever the loader
// finds it: this program's run path after installation, then the system's.
bool Load(Library& lib);

// Takes a host-owned block: returns its text and frees it.
std::string Take(char* block);

// Why the latest call gave no answer.
std::string Reason(const Library& lib);

// Says on standard error that there is no result, and why.
bool Fail(const std::string& reason);

std::string Hex(const std::string& text);

// A Ruby expression giving text's bytes, whatever they are, in the locale's
// encoding (or another) when they are valid there.
std::string Quote(const std::string& text, const char* encoding = "Encoding.default_external");
std::string QuoteList(const std::vector<std::string>& texts);

// One EvalRuby (EvalRubyNamed with a name): the answer (or null), and the
// class of the exception that ended it, empty when it gave a value.
struct Answer {
    bool present = false;
    std::string text;
    std::string errorClass;
    std::string reason; // why there is no answer
};

Answer Call(const Library& lib, const std::string& code, const char* name = nullptr);
