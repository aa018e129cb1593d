// The command line: what to run and how.
#pragma once
#include <string>
#include <vector>

struct Options {
    std::vector<std::string> codes, libs, dirs;
    const char* find = nullptr;
    bool version = false;
    double timeout = 0;
    std::vector<std::string> rest;      // the script and its arguments
};

// Reads argv into options. -1 to go on, else the status to exit with (the
// help given, or the usage shown for a wrong command line).
int ParseOptions(int argc, char** argv, Options& options);
