// Running a program: evaluations that Ctrl-C and --timeout may stop, the
// process's status from how they ended, and the script, -e or -t codes.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "Library.h"
#include "Options.h"

// An evaluation that Ctrl-C and --timeout may stop; then prints what it
// wrote to the captured console (CR LF lines shown as this system's lines).
// With a name, the code is evaluated under that file name.
Answer Evaluate(const Library& lib, const std::string& code, const char* name = nullptr);

// Prints what the latest evaluation wrote to the captured console.
void PrintOutput(const Library& lib);

// What a program's failure means for the process: the report of an uncaught
// exception on standard error (or that the time ran out), and ruby's exit
// status. An Errno::EPIPE on standard output or error whose reader has gone
// (`tessary script | head`) is reported by nothing: the process ends by
// SIGPIPE at its end, as ruby's does (EndsByBrokenPipe).
int Outcome(const Library& lib, const Answer& answer);

// Whether the program ended on a write to a pipe that nobody reads.
extern bool EndsByBrokenPipe;

// The script's bytes, or false after saying why as ruby does.
bool ReadScript(const std::string& name, std::string& script);

// Ruby's settings from the command line, as a Hash for TessaryHost.start.
std::string Settings(const Options& options);

// Each -t code, the text of its value printed; the exit status.
int RunValues(const Library& lib, const std::vector<std::string>& codes);

// The program (a script's text, or the -e lines) under its name: checked
// only with -c, else run; the exit status.
int RunProgram(const Library& lib, const std::string& name, const std::string& code, const Options& options);
