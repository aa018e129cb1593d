#include "Repl.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <sys/ioctl.h>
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

// libedit's completion: the interpreter completes the line up to the
// cursor (so that a literal or a require's quote before the word counts),
// and each whole-line answer is cut to the part that replaces text.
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
    rl_attempted_completion_over = 1; // never file names
    Candidates.clear();
    std::string before(rl_line_buffer, std::min<size_t>(rl_point, strlen(rl_line_buffer)));
    size_t length = strlen(text);
    if (before.size() < length || before.compare(before.size() - length, length, text) != 0)
        return nullptr;
    size_t start = before.size() - length;
    Answer answer = Call(*Repl, "TessaryHost.complete(" + Quote(before, "Encoding::UTF_8") + ")");
    std::istringstream lines(answer.text);
    for (std::string line; std::getline(lines, line);)
        if (line.size() >= start && line.compare(0, start, before, 0, start) == 0)
            Candidates.push_back(line.substr(start));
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
    while (read(CtrlCPipe[0], drained, sizeof drained) > 0) {}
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

// Columns of the terminal, for pretty-printed values.
int Width()
{
    struct winsize size;
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

// libedit decodes what is typed through the locale: where that is not
// UTF-8 (LANG=C, or unset) it would drop every byte above 127, so the
// editor reads UTF-8, which keeps what a UTF-8 terminal sends.
void ReadUtf8()
{
    const char* codeset = nl_langinfo(CODESET);
    if (strcmp(codeset, "UTF-8") != 0)
        setlocale(LC_CTYPE, "C.UTF-8");
}

// One line of standard input as it is, without the newline: --noprompt.
// False at the end of input or when Ctrl-C came (CtrlC then says so).
bool ReadPlainLine(std::string& line)
{
    CtrlC = 0;
    line.clear();
    int c;
    while ((c = getchar()) != EOF && c != '\n')
        line += static_cast<char>(c);
    if (c == EOF && CtrlC) {
        clearerr(stdin);
        return false;
    }
    return c != EOF || !line.empty();
}

// One entry: its value shown as irb does, or its error.
void Show(const Library& lib, const Answer& answer, bool noprompt)
{
    if (Limit && Limit->Fired())
        return;
    if (!answer.errorClass.empty()) {
        Answer report = Call(lib, "TessaryHost.report");
        ShowError(report.present && !report.text.empty() ? report.text : answer.text);
    } else if (!answer.present) {
        ShowError(answer.reason);
    } else if (noprompt) {
        printf("%s\n", answer.text.c_str());
    } else {
        printf(answer.text.find('\n') == std::string::npos ? "=> %s\n" : "=>\n%s\n", answer.text.c_str());
    }
    fflush(stdout);
}

} // namespace

int RunRepl(const Library& lib, bool noprompt)
{
    Repl = &lib;
    std::string history;
    if (!noprompt) {
        if (pipe2(CtrlCPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return perror("tessary: pipe"), 1;
        ReadUtf8();
        rl_readline_name = "tessary";
        rl_catch_signals = 0;
        rl_attempted_completion_function = Complete;
        rl_completion_append_character = '\0';
        rl_completer_word_break_characters = const_cast<char*>(" \t\n\"'`><=;|&{(,+-*/%!^~[]");
        history = HistoryFile();
        using_history();
        stifle_history(1000);
        if (!history.empty())
            read_history(history.c_str());
    }

    int number = 1;
    for (;;) {
        std::string entry;
        int first = number;
        bool ended = false;
        for (;;) {
            char prompt[32];
            snprintf(prompt, sizeof prompt, "tessary:%03d%c ", number, entry.empty() ? '>' : '*');
            std::string line;
            if (noprompt ? !ReadPlainLine(line) : !ReadLine(prompt, line)) {
                ended = !CtrlC;
                // Ctrl-C drops the entry; with --noprompt, what is left at
                // the end is still run, so that its syntax error shows.
                if (!noprompt || CtrlC)
                    entry.clear();
                break;
            }
            number++;
            if (!noprompt && line.find_first_not_of(" \t") != std::string::npos) {
                add_history(line.c_str());
                if (!history.empty())
                    write_history(history.c_str());
            }
            entry += line + "\n";
            Answer open = Call(lib, "TessaryHost.incomplete?(" + Quote(entry, "Encoding::UTF_8") + ")");
            if (open.text != "True")
                break;
        }
        if (entry.find_first_not_of(" \t\n") != std::string::npos) {
            CtrlC = 0;
            // At the top of the evaluation, as a script runs: the entry's
            // frames sit on the evaluation's own and on nothing of ours.
            Answer answer = Evaluate(lib, "begin; TessaryHost.enter(" + Quote(entry, "Encoding::UTF_8") + ", "
                                              + std::to_string(first) + ", " + std::to_string(Width() - 1) + "); "
                                              "TessaryHost.show(eval(TessaryHost.code, TOPLEVEL_BINDING, "
                                              "TessaryHost.file, TessaryHost.line)); "
                                              "rescue Exception; TessaryHost.failed($!); raise; "
                                              "ensure; TessaryHost.leave; end");
            CtrlC = 0;
            if (answer.errorClass == "SystemExit")
                return Outcome(lib, answer);
            Show(lib, answer, noprompt);
        }
        if (ended) {
            if (!noprompt)
                fputs("\n", stdout);
            return 0;
        }
    }
}
