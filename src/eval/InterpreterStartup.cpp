#include "InterpreterStartup.h"
#include "InterpreterObjects.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ChildProcesses.h"
#include "Console.h"
#include "EnvironmentEncoding.h"
#include "Evaluator.h"
#include "HostGuards.h"
#include "LazyGems.h"
#include "ProgramEnd.h"
#include "interp/ErrorText.h"
#include "platform/Platform.h"
#include "support/LibraryError.h"

namespace {

bool SetupDone = false;
bool OptionsDone = false;
bool HaveOwner = false;
PlatformThread Owner;

} // namespace

static void KeepTopLevelObjects()
{
    ruby_script("ruby");
    KeepTopLevel(rb_const_get(rb_cObject, rb_intern("TOPLEVEL_BINDING")), rb_obj_freeze(rb_str_new_cstr("eval")));
}

static void InstallConsole()
{
    VALUE console = MakeConsole();
    rb_stdin = console;
    rb_stdout = console;
    rb_stderr = console;
    KeepConsole(console);
}

// What the library installs into a started interpreter, in this order; each
// step raises like any definition. The console comes last: once it is kept,
// the interpreter counts as running.
struct InstallStep {
    const char* what;
    void (*install)();
};
const InstallStep InstallSteps[] = {
    {"top-level binding", KeepTopLevelObjects},
    {"host guards", InstallHostGuards},
    {"environment encoding", InstallEnvironmentEncoding},
    {"end-of-program check", InstallEndCheck},
    {"child-process watch", InstallChildWatch},
    {"Tessary.last_error", InstallLastError},
    {"console", InstallConsole},
};

// What Ruby said of an error that stopped the start, as it would print it
// to standard error (which a windowed host never sees): ": message (Class)".
static std::string ReasonOf(VALUE error)
{
    if (NIL_P(error))
        return std::string();
    std::string message, className;
    ErrorMessage(error, message, className);
    return ": " + message + (className.empty() ? "" : " (" + className + ")");
}

// The name of the step that failed and why, or an empty text.
static std::string Install()
{
    for (const InstallStep& step : InstallSteps) {
        ProtectResult installed = RubyProtect(step.install);
        if (installed.Failed())
            return std::string(step.what) + ")" + ReasonOf(installed.error);
    }
    return std::string();
}

// YJIT only when the host asks for it. Ruby 3.1 fills YJIT's whole code area
// when it starts: its default 256 MiB would all be resident, and take a third
// of a second to fill. 3.1 has no YJIT on Windows, where the request is
// ignored.
static const char* JitOption()
{
    if (PlatformMayHaveYjit && PlatformEnvironment("TESSARY_YJIT") == "1")
        return "--yjit-exec-mem-size=32";
    return "--disable=yjit";
}

// Argument vector for the interpreter's options. It stays on the heap for the
// life of the process: Ruby later writes into argv[0] for `$0 =`.
static char** InterpreterArguments(int& argc)
{
    // The host's texts pass through as they are: the interpreter reads and
    // writes them in the host's own encoding.
    std::string encoding = std::string("-E") + PlatformTextEncoding();
    const char* const args[] = {
        "ruby",
        "--disable=rubyopt", // RUBYOPT would inject options and code into the host
        "--disable=gems",    // no did_you_mean: messages stay the exception's own; RubyGems comes on need
        JitOption(),
        encoding.c_str(),
        "-e",
        "",
    };
    argc = static_cast<int>(sizeof args / sizeof args[0]);
    char** argv = static_cast<char**>(calloc(argc + 1, sizeof(char*)));
    for (int i = 0; argv && i < argc; i++)
        argv[i] = strdup(args[i]);
    return argv;
}

// Each stage runs once; a failed stage is tried again by the next start.
static std::string StartStages()
{
    if (!GcCheckChosen())
        return "A checking build needs TESSARY_GC_CHECK=stress or compact";
    if (!SetupDone) {
        Owner = PlatformCurrentThread();
        HaveOwner = true;
        if (PlatformNeedsRubySysinit) {
            // ruby_sysinit rewrites argc/argv from the process's command
            // line, hence a pair of our own; the error mode it sets is the
            // host's again with the rest of the host state.
            static int sysArgc = 0;
            static char** sysArgv = nullptr;
            ruby_sysinit(&sysArgc, &sysArgv);
        }
        int rc = ruby_setup();
        if (rc != 0)
            return "The Ruby interpreter could not be started (error " + std::to_string(rc)
                + ")"; // (too early to ask Ruby why)
        SetupDone = true;
    }
    if (!OptionsDone) {
        int argc = 0;
        char** argv = InterpreterArguments(argc);
        if (!argv)
            return "Out of memory";
        int status = 0;
        if (!ruby_executable_node(ruby_options(argc, argv), &status)) {
            // Ruby's library missing beside its runtime says "unknown
            // encoding name" here.
            return "The Ruby interpreter could not be initialised (status " + std::to_string(status) + ")"
                + ReasonOf(rb_errinfo());
        }
        OptionsDone = true;
        RubyProtect(InstallLazyGems); // without it installed gems cannot be required
    }
    std::string failed = Install();
    if (!failed.empty())
        return "The Ruby interpreter could not be set up for the host (" + failed;
    GcCompactCheck();
    return std::string();
}

void StartInterpreter()
{
    if (TheConsole())
        return;
    if (!OnInterpreterThread())
        throw LibraryError("The Ruby interpreter can only be started again on the thread that first started it");
    PlatformHostState* hostState = PlatformSaveHostState();
    PlatformKeepStackEndUntouched(hostState);
    std::string failure = StartStages();
    PlatformSetInterpreterThreadCheck(RubyOwnsThisThread);
    PlatformRestoreHostState(hostState);
    PlatformFreeHostState(hostState);
    if (!failure.empty())
        throw LibraryError(failure);
}

bool OnInterpreterThread()
{
    return !HaveOwner || PlatformSameThread(Owner, PlatformCurrentThread());
}

bool OnRubyThread()
{
    return RubyOwnsThisThread();
}
