/*
 * Evaluates Ruby source built into the library, under an internal file name.
 */
#include "EnvironmentEncoding.h"

#include "interp/RubyApi.h"

#include "WindowsEnvironmentCode.h" // eval/windows_environment.rb, built in

void InstallEnvironmentEncoding()
{
    EvalLibraryRuby(WindowsEnvironmentCode, "<internal:tessary/windows_environment>");
}
