/*
 * Keeps the objects start-up makes and hands them to each evaluation.
 */
#include "InterpreterObjects.h"

#include "interp/KeptValue.h"

namespace {
// 0 rather than nil until set: Qnil is nonzero in C, so a plain truth test would pass.
KeptValue Binding{0};
KeptValue FileName{0};
KeptValue ConsoleObject{0};
} // namespace

VALUE TopLevelBinding()
{
    return Binding;
}

VALUE EvalFileName()
{
    return FileName;
}

VALUE TheConsole()
{
    return ConsoleObject;
}

void KeepTopLevel(VALUE binding, VALUE fileName)
{
    Binding = binding;
    FileName = fileName;
}

void KeepConsole(VALUE console)
{
    ConsoleObject = console;
}
