#include "Repl.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <histedit.h>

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

// The line editor: libedit's own interface (histedit.h). Not its readline
// layer: Debian's libedit 3.1-20221030 keeps rl_line_buffer pointing into a
// buffer it has since reallocated once a line outgrows a kilobyte, and
// writes through it (its callback reading) or reads it (completion).
EditLine* Editor = nullptr;
History* EditorHistory = nullptr;
std::string HistoryPath;
std::string Prompt;

char* PromptText(EditLine*)
{
    return const_cast<char*>(Prompt.c_str());
}

// A UTF-8 sequence's length by its first byte (1 for a byte that starts none).
size_t SequenceLength(unsigned char first)
{
    return first >= 0xf8 ? 1 : first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc0 ? 2 : 1;
}

// A byte read that turned out to start the next key, not to go on this one.
int PendingByte = -1;

// The next key typed, for libedit: 1 with the character (a UTF-8 sequence
// decoded), 0 when input ended or Ctrl-C came, which ends the line as the
// end of input does (CtrlC then says which). This loop, not libedit, waits
// for input: the signal may come on any thread, at any moment, and its
// handler wakes this wait through a pipe rather than by interrupting a call.
int ReadKey(EditLine*, wchar_t* key)
{
    unsigned char bytes[4];
    size_t have = 0, need = 1;
    if (PendingByte >= 0) {
        bytes[have++] = static_cast<unsigned char>(PendingByte);
        need = SequenceLength(bytes[0]);
        PendingByte = -1;
    }
    while (have < need) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(STDIN_FILENO, &ready);
        FD_SET(CtrlCPipe[0], &ready);
        int n = select(std::max(STDIN_FILENO, CtrlCPipe[0]) + 1, &ready, nullptr, nullptr, nullptr);
        if (CtrlC)
            return 0;
        if (n <= 0 || !FD_ISSET(STDIN_FILENO, &ready))
            continue;
        ssize_t got = read(STDIN_FILENO, bytes + have, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0 && have == 0)
            return 0;
        if (got > 0 && have > 0 && (bytes[have] & 0xc0) != 0x80)
            PendingByte = bytes[have]; // the next key's: kept for it
        if (got <= 0 || PendingByte >= 0) {
            need = 1; // not a whole sequence: its first byte as it is
            break;
        }
        if (have == 0)
            need = SequenceLength(bytes[0]);
        have++;
    }
    wchar_t code = need == 1 ? bytes[0] : bytes[0] & (0x7f >> need);
    for (size_t i = 1; i < need; i++)
        code = (code << 6) | (bytes[i] & 0x3f);
    *key = code;
    return 1;
}

// Tab: the interpreter completes the line up to the cursor (so that a
// literal or a require's quote before the word counts); each whole-line
// answer is cut to the part that replaces the word. One candidate is put
// in, several put in what they share, or are listed when they share no
// more than is typed.
unsigned char CompleteKey(EditLine* editor, int)
{
    const LineInfo* line = el_line(editor);
    std::string before(line->buffer, static_cast<size_t>(line->cursor - line->buffer));
    size_t start = before.find_last_of(" \t\n\"'`><=;|&{(,+-*/%!^~[]");
    start = start == std::string::npos ? 0 : start + 1;
    std::string word = before.substr(start);
    Answer answer = Call(*Repl, "TessaryHost.complete(" + Quote(before, "Encoding::UTF_8") + ")");
    std::vector<std::string> candidates;
    std::istringstream lines(answer.text);
    for (std::string whole; std::getline(lines, whole);) {
        if (whole.size() >= before.size() && whole.compare(0, before.size(), before) == 0)
            candidates.push_back(whole.substr(start));
    }
    if (candidates.empty())
        return CC_REFRESH_BEEP;
    std::string shared = candidates[0];
    for (const std::string& c : candidates)
        shared.resize(std::mismatch(shared.begin(), shared.end(), c.begin(), c.end()).first - shared.begin());
    // Whole characters only: libedit takes no part of one.
    while (!shared.empty() && shared.size() < candidates[0].size()
        && (static_cast<unsigned char>(candidates[0][shared.size()]) & 0xc0) == 0x80)
        shared.pop_back();
    if (shared.size() > word.size() && el_insertstr(editor, shared.c_str() + word.size()) == 0)
        return CC_REFRESH;
    std::string list = "\n";
    for (const std::string& c : candidates)
        list += c + "  ";
    list += "\n";
    fputs(list.c_str(), stdout);
    return CC_REDISPLAY;
}

void OpenEditor()
{
    Editor = el_init("tessary", stdin, stdout, stderr);
    el_set(Editor, EL_EDITOR, "emacs");
    el_set(Editor, EL_SIGNAL, 0);
    el_set(Editor, EL_PROMPT, PromptText);
    el_set(Editor, EL_GETCFN, ReadKey);
    el_set(Editor, EL_ADDFN, "tessary-complete", "complete Ruby", CompleteKey);
    el_set(Editor, EL_BIND, "^I", "tessary-complete", nullptr);
    HistEvent event;
    EditorHistory = history_init();
    history(EditorHistory, &event, H_SETSIZE, 1000);
    HistoryPath = HistoryFile();
    if (!HistoryPath.empty())
        history(EditorHistory, &event, H_LOAD, HistoryPath.c_str());
    el_set(Editor, EL_HIST, history, EditorHistory);
    el_source(Editor, nullptr); // the user's ~/.editrc
}

// One line from the editor, without its newline. False at the end of input
// or when Ctrl-C came (CtrlC then says so).
bool ReadLine(const std::string& prompt, std::string& line)
{
    char drained[64];
    while (read(CtrlCPipe[0], drained, sizeof drained) > 0) {}
    CtrlC = 0;
    Prompt = prompt;
    int count = 0;
    const char* typed = el_gets(Editor, &count);
    if (!typed || count <= 0) {
        if (CtrlC)
            fputs("\n", stdout);
        return false;
    }
    line.assign(typed, static_cast<size_t>(count));
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return true;
}

// An entry in the history as one item, however many lines it has, so that
// it is recalled whole.
void Remember(std::string entry)
{
    while (!entry.empty() && entry.back() == '\n')
        entry.pop_back();
    if (entry.find_first_not_of(" \t\n") == std::string::npos)
        return;
    HistEvent event;
    history(EditorHistory, &event, H_ENTER, entry.c_str());
    if (!HistoryPath.empty())
        history(EditorHistory, &event, H_SAVE, HistoryPath.c_str());
}

const char HelpText[] =
    "Type Ruby code; an entry that goes on (an open def, block, bracket or string)\n"
    "continues on the next line, shown as tessary:NNN*. Its value is shown as => value.\n"
    "  Tab          complete a name, method, constant or require path\n"
    "  Up, Down     entries typed before (kept in ~/.tessary_history)\n"
    "  Ctrl-C       stop the code that runs, or drop the entry typed so far\n"
    "  Ctrl-D       drop an unfinished entry; at a new entry, leave\n"
    "  exit, quit   leave (exit N: with status N)\n";

std::string Trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// Columns of the terminal, for pretty-printed values.
int Width()
{
    struct winsize size;
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

// libedit shows characters and makes the line's bytes through the locale:
// where that is not UTF-8 (LANG=C, or unset) it would drop every character
// above 127, so the editor works in UTF-8, as a UTF-8 terminal sends it.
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
    if (!noprompt) {
        if (pipe2(CtrlCPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return perror("tessary: pipe"), 1;
        ReadUtf8();
        OpenEditor();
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
                if (!noprompt && !entry.empty()) {
                    Remember(entry);
                    // Ctrl-D on a continuation line drops the entry, not
                    // the session (once more at the prompt ends it).
                    if (!CtrlC) {
                        fputs("\ntessary: the unfinished entry is dropped\n", stdout);
                        ended = false;
                    }
                }
                // Ctrl-C drops the entry; with --noprompt, what is left at
                // the end is still run, so that its syntax error shows.
                if (!noprompt || CtrlC)
                    entry.clear();
                break;
            }
            number++;
            entry += line + "\n";
            Answer open = Call(lib, "TessaryHost.incomplete?(" + Quote(entry, "Encoding::UTF_8") + ")");
            if (open.text != "True") {
                if (!noprompt)
                    Remember(entry);
                break;
            }
        }
        std::string command = Trimmed(entry);
        if (!noprompt && command == "help") {
            fputs(HelpText, stdout);
            continue;
        }
        if (command == "quit")
            entry = "exit\n"; // as irb's quit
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
