// One entry into the interpreter for a whole evaluation or end of program,
// so that the protected calls inside are nested entries: the platform's
// signal handling knows the interpreter runs on this thread meanwhile.
#pragma once
#include "platform/Platform.h"

struct InterpreterEntry {
    InterpreterEntry() { PlatformEnterInterpreter(); }
    ~InterpreterEntry() { PlatformLeaveInterpreter(); }
    InterpreterEntry(const InterpreterEntry&) = delete;
    InterpreterEntry& operator=(const InterpreterEntry&) = delete;
};
