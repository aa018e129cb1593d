#include "Runner.h"

#include <cstdlib>

#include "Terminal.h"

Answer Evaluate(const Library& lib, const std::string& code)
{
    fflush(stdout);
    if (Limit)
        Limit->Start();
    Answer answer = Call(lib, code);
    if (Limit)
        Limit->Stop();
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
    return answer;
}

int Outcome(const Library& lib, const Answer& answer)
{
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

std::string ReadAll(FILE* file)
{
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    return text;
}

int RunCodes(const Library& lib, const std::vector<std::string>& codes)
{
    for (const std::string& code : codes) {
        Answer answer = Evaluate(lib, "TessaryHost.program('-e', " + Quote(code) + ", false)");
        if (!answer.errorClass.empty())
            return Outcome(lib, answer);
        if (CtrlC)
            return Interrupted;
        if (!answer.present)
            return Fail(answer.reason), 1;
        printf("%s\n", answer.text.c_str());
    }
    return 0;
}

int RunScript(const Library& lib, const std::string& name, const std::string& script)
{
    Answer answer = Evaluate(lib, "TessaryHost.program(" + Quote(name) + ", " + Quote(script, "Encoding::UTF_8") + ", true)");
    if (!answer.errorClass.empty())
        return Outcome(lib, answer);
    return CtrlC ? Interrupted : 0;
}
