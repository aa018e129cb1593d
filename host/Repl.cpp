#include "Repl.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/select.h>
#include <unistd.h>

#include <editline/readline.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Runner.h"
#include "Terminal.h"

namespace {

const Library* Repl = nullptr;

std::string HistoryFile()
{
    const char* home = getenv("HOME");
    if (!home || !*home) {
        struct passwd* user = getpwuid(getuid());
        home = user ? user->pw_dir : nullptr;
    }
    return home ? std::string(home) + "/.tessary_history" : "";
}

// libedit's completion: the interpreter's names that begin with text.
std::vector<std::string> Candidates;

char* NextCandidate(const char*, int state)
{
    static size_t next;
    if (state == 0)
        next = 0;
    return next < Candidates.size() ? strdup(Candidates[next++].c_str()) : nullptr;
}

char** Complete(const char* text, int, int)
{
    rl_attempted_completion_over = 1;     // never file names
    Candidates.clear();
    Answer answer = Call(*Repl, "TessaryHost.complete(" + Quote(text) + ")");
    std::istringstream lines(answer.text);
    for (std::string line; std::getline(lines, line);)
        Candidates.push_back(line);
    if (Candidates.empty())
        return nullptr;
    return rl_completion_matches(text, NextCandidate);
}

// One line from libedit's callback interface, so that this loop (not
// libedit) waits for input and sees Ctrl-C. False at the end of input or
// when Ctrl-C came (CtrlC then says so).
bool LineDone = false;
char* Line = nullptr;

void OnLine(char* line)
{
    Line = line;
    LineDone = true;
    rl_callback_handler_remove();
}

// The signal may come on any thread, at any moment: its handler wakes this
// wait through a pipe rather than by interrupting a call.
bool ReadLine(const std::string& prompt, std::string& line)
{
    char drained[64];
    while (read(CtrlCPipe[0], drained, sizeof drained) > 0) {
    }
    CtrlC = 0;
    LineDone = false;
    Line = nullptr;
    rl_callback_handler_install(prompt.c_str(), OnLine);
    while (!LineDone) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(STDIN_FILENO, &ready);
        FD_SET(CtrlCPipe[0], &ready);
        int n = select(std::max(STDIN_FILENO, CtrlCPipe[0]) + 1, &ready, nullptr, nullptr, nullptr);
        if (CtrlC) {
            rl_replace_line("", 0);
            rl_callback_handler_remove();
            fputs("\n", stdout);
            return false;
        }
        if (n > 0 && FD_ISSET(STDIN_FILENO, &ready))
            rl_callback_read_char();
    }
    if (!Line)
        return false;
    line = Line;
    free(Line);
    return true;
}

} // namespace

int RunRepl(const Library& lib)
{
    Repl = &lib;
    if (pipe2(CtrlCPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return perror("tessary: pipe"), 1;
    rl_readline_name = "tessary";
    rl_catch_signals = 0;
    rl_attempted_completion_function = Complete;
    rl_completion_append_character = '\0';
    rl_completer_word_break_characters = const_cast<char*>(" \t\n\"'`><=;|&{(,+-*/%!^~[]");
    std::string history = HistoryFile();
    using_history();
    stifle_history(1000);
    if (!history.empty())
        read_history(history.c_str());

    int number = 1;
    for (;;) {
        std::string entry;
        int first = number;
        bool ended = false;
        for (;;) {
            char prompt[32];
            snprintf(prompt, sizeof prompt, "tessary:%03d%c ", number, entry.empty() ? '>' : '*');
            std::string line;
            if (!ReadLine(prompt, line)) {
                ended = !CtrlC;
                entry.clear();
                break;
            }
            number++;
            if (line.find_first_not_of(" \t") != std::string::npos) {
                add_history(line.c_str());
                if (!history.empty())
                    write_history(history.c_str());
            }
            entry += line + "\n";
            Answer open = Call(lib, "TessaryHost.incomplete?(" + Quote(entry) + ")");
            if (open.text != "True")
                break;
        }
        if (ended) {
            fputs("\n", stdout);
            return 0;
        }
        if (entry.find_first_not_of(" \t\n") == std::string::npos)
            continue;
        CtrlC = 0;
        Answer answer = Evaluate(lib, "TessaryHost.entry(" + Quote(entry) + ", " + std::to_string(first) + ")");
        CtrlC = 0;
        if (answer.errorClass == "SystemExit")
            return Outcome(lib, answer);
        if (!answer.errorClass.empty()) {
            Answer report = Call(lib, "TessaryHost.report");
            ShowError(report.present && !report.text.empty() ? report.text : answer.text);
        } else if (answer.present) {
            printf("=> %s\n", answer.text.c_str());
        } else {
            ShowError(answer.reason);
        }
    }
}
