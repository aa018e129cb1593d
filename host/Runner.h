// Running a program: evaluations that Ctrl-C and --timeout may stop, the
// process's status from how they ended, and the script or -e codes.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "Library.h"

// An evaluation that Ctrl-C and --timeout may stop; then prints what it
// wrote to the captured console (CR LF lines shown as this system's lines).
Answer Evaluate(const Library& lib, const std::string& code);

// What a program's failure means for the process: the report of an uncaught
// exception on standard error, and ruby's exit status.
int Outcome(const Library& lib, const Answer& answer);

std::string ReadAll(FILE* file);

// Each -e code, its value printed; the exit status.
int RunCodes(const Library& lib, const std::vector<std::string>& codes);

// A script's text under its name; the exit status.
int RunScript(const Library& lib, const std::string& name, const std::string& script);
