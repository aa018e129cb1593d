// Which interpreter the library carries, for layers that must not see ruby.h.
#pragma once
#include <string>

// The version of the interpreter the library was linked with, as Ruby's own
// description names it ("3.1.2p20"). Needs no running interpreter.
std::string RubyVersionText();
