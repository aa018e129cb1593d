#include "Runner.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Terminal.h"

Answer Evaluate(const Library& lib, const std::string& code, const char* name)
{
    fflush(stdout);
    if (Limit)
        Limit->Start();
    Answer answer = Call(lib, code, name);
    if (Limit)
        Limit->Stop();
    PrintOutput(lib);
    return answer;
}

void PrintOutput(const Library& lib)
{
    char* output = lib.output("");
    if (output) {
        std::string text = Take(output);
        std::string lines;
        lines.reserve(text.size());
        for (size_t i = 0; i < text.size(); i++)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                lines += text[i];
        fputs(lines.c_str(), stdout);
    }
    fflush(stdout);
}

bool EndsByBrokenPipe = false;

// A pipe whose reading end is closed shows as an error to poll.
static bool ReaderGone(int fd)
{
    pollfd stream = {fd, POLLOUT, 0};
    return poll(&stream, 1, 0) == 1 && (stream.revents & POLLERR) != 0;
}

int Outcome(const Library& lib, const Answer& answer)
{
    if (Limit && Limit->Fired())
        return TimedOut;
    // ruby's rule: a write to its own STDOUT or STDERR, whose names the
    // message ends with.
    auto endsWith = [&](const char* tail) {
        size_t n = strlen(tail);
        return answer.text.size() >= n && answer.text.compare(answer.text.size() - n, n, tail) == 0;
    };
    if (answer.errorClass == "Errno::EPIPE"
        && ((endsWith("<STDOUT>") && ReaderGone(STDOUT_FILENO))
            || (endsWith("<STDERR>") && ReaderGone(STDERR_FILENO)))) {
        EndsByBrokenPipe = true;
        return 1;
    }
    Answer status = Call(lib, "TessaryHost.status");
    Answer report = Call(lib, "TessaryHost.report");
    if (answer.errorClass != "SystemExit")
        ShowError(report.present && !report.text.empty() ? report.text : answer.text + " (" + answer.errorClass + ")");
    if (CtrlC)
        return Interrupted;
    if (answer.errorClass == "SystemExit" && status.present)
        return atoi(status.text.c_str());
    return 1;
}

static std::string ReadAll(FILE* file)
{
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    return text;
}

bool ReadScript(const std::string& name, std::string& script)
{
    if (name == "-") {
        script = ReadAll(stdin);
        return true;
    }
    FILE* file = fopen(name.c_str(), "rb");
    struct stat info;
    int error = !file ? errno : fstat(fileno(file), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (error) {
        if (file)
            fclose(file);
        fprintf(stderr, "tessary: %s -- %s (LoadError)\n", strerror(error), name.c_str());
        return false;
    }
    script = ReadAll(file);
    fclose(file);
    return true;
}

std::string Settings(const Options& options)
{
    auto flag = [](bool on) { return on ? "true" : "false"; };
    std::string hash = "{dirs: " + QuoteList(options.dirs) + ", libs: " + QuoteList(options.libs)
        + ", warnings: " + QuoteList(options.warnings) + ", debug: " + flag(options.debug)
        + ", chomp: " + flag(options.chomp) + ", no_did_you_mean: " + flag(options.noDidYouMean)
        + ", no_error_highlight: " + flag(options.noErrorHighlight) + ", no_gems: " + flag(options.noGems);
    if (!options.encoding.empty())
        hash += ", encoding: " + Quote(options.encoding);
    if (options.hasSplit)
        hash += ", split: " + Quote(options.split);
    if (options.editInPlace)
        hash += ", in_place: " + Quote(options.inPlace);
    if (!options.separator.empty())
        hash += ", separator: " + options.separator;
    return hash + "}";
}

int RunValues(const Library& lib, const std::vector<std::string>& codes)
{
    for (const std::string& code : codes) {
        Answer answer = Evaluate(lib, "TessaryHost.value(" + Quote(code, "Encoding::UTF_8") + ")");
        // An error with the code's status still 0 is the library's: the
        // value has no text form.
        if (!answer.errorClass.empty() && Call(lib, "TessaryHost.status").text != "0")
            return Outcome(lib, answer);
        if (!answer.errorClass.empty())
            return Fail(answer.text), 1;
        if (CtrlC)
            return Interrupted;
        if (!answer.present)
            return Fail(answer.reason), 1;
        printf("%s\n", answer.text.c_str());
    }
    return 0;
}

int RunProgram(const Library& lib, const std::string& name, const std::string& code, const Options& options)
{
    std::string loop;
    if (options.loop || options.print) {
        loop = options.print ? "p" : "n";
        loop += options.chomp ? "l" : "";
        loop += options.autosplit ? "a" : "";
    }
    Answer compiled = Evaluate(lib,
        "TessaryHost.compile(" + Quote(name) + ", " + Quote(code, "Encoding::UTF_8") + ", "
            + (loop.empty() ? "nil" : "'" + loop + "'") + ", " + (options.check ? "true" : "false") + ")");
    if (!compiled.errorClass.empty())
        return Outcome(lib, compiled);
    if (options.check) {
        puts("Syntax OK");
        return 0;
    }
    Answer answer;
    if (compiled.text == "loop") {
        // At the top of the evaluation, so that the loop's frames sit on the
        // evaluation's own and on nothing of this program's.
        answer = Evaluate(lib,
            "begin; TessaryHost.direct; "
            "eval(TessaryHost.code, TOPLEVEL_BINDING, TessaryHost.file, TessaryHost.line); "
            "rescue Exception; TessaryHost.failed($!); raise; end; nil");
    } else {
        // The program itself is the evaluation, under its name, as ruby runs
        // its main file: its frames are its own and nothing else. A BEGIN
        // block of ours points the streams at the process's own before any
        // of the program runs: before the program's own first BEGIN, else on
        // a last line, so that no line of the program moves. Ruby reads
        // nothing after a NUL byte, nor after __END__.
        char* rest = nullptr;
        size_t size = std::min(static_cast<size_t>(strtoul(compiled.text.c_str(), &rest, 10)), code.size());
        long firstBegin = strtol(rest, nullptr, 10);
        std::string program = code.substr(0, std::min(size, code.find('\0')));
        const char direct[] = "BEGIN { TessaryHost.direct }";
        if (firstBegin >= 0 && static_cast<size_t>(firstBegin) < program.size())
            program.insert(static_cast<size_t>(firstBegin), std::string(direct) + "; ");
        else
            program += std::string("\n") + direct;
        Call(lib, "TessaryHost.hush");
        answer = Evaluate(lib, program, name.c_str());
        if (!answer.errorClass.empty())
            Call(lib, "TessaryHost.failed(Tessary.last_error)"); // (first: it reads the last evaluation's error)
        Call(lib, "TessaryHost.unhush");                         // (when the program ended before its first BEGIN)
    }
    if (!answer.errorClass.empty())
        return Outcome(lib, answer);
    return CtrlC ? Interrupted : 0;
}
