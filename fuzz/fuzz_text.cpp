// Fuzz target for the pure text functions: the number and date-time forms,
// the line-list rules and the standard-input reader. Each is checked against
// a plain reference of its documented rule, not only for crashes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Check.h"
#include "state/VariantToText.h"
#include "support/LibraryError.h"
#include "support/LineList.h"
#include "support/TextReader.h"

namespace {

// Takes bytes off the front of the fuzz input.
struct Input {
    const uint8_t* data;
    size_t size;

    uint8_t Byte() { return size ? (size--, *data++) : 0; }
    std::string Rest()
    {
        std::string s(reinterpret_cast<const char*>(data), size);
        size = 0;
        return s;
    }
};

void CheckNumber(Input in)
{
    double value;
    uint8_t raw[sizeof value];
    for (uint8_t& b : raw)
        b = in.Byte();
    memcpy(&value, raw, sizeof value);
    char sep = in.Byte() & 1 ? ',' : '.';
    std::string text = FormatDouble(value, sep);
    if (std::isnan(value)) {
        CHECK(text == "NAN");
        return;
    }
    if (std::isinf(value)) {
        CHECK(text == (value < 0 ? "-INF" : "INF"));
        return;
    }
    CHECK(!text.empty() && text.size() <= 24);
    std::string parsable = text;
    for (char& c : parsable) {
        CHECK(strchr("-0123456789E", c) || c == sep);
        if (c == sep)
            c = '.';
    }
    char* end = nullptr;
    // (Read back wider: near the largest double the fifteen-digit text lies
    // beyond the double range.)
    long double back = strtold(parsable.c_str(), &end);
    CHECK(*end == '\0');
    // Fifteen significant digits: within half a unit of the fifteenth.
    CHECK(std::fabs(back - value) <= std::fabs(static_cast<long double>(value)) * 1e-14L);

    try {
        FormatDateTime(value);
    } catch (const LibraryError&) {
        // outside the years 100 to 9999: refused, not formatted
    }
}

// The line rule, written the obvious way over the whole text.
std::vector<std::string> ReferenceLines(const std::string& whole)
{
    std::string text;
    for (char c : whole) {
        if (c != '\0')
            text += c;
    }
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                i++;
        } else {
            line += c;
            open = true;
        }
    }
    if (open)
        lines.push_back(line);
    return lines;
}

void CheckLines(Input in)
{
    size_t cut1 = in.Byte(), cut2 = in.Byte();
    std::string text = in.Rest();
    cut1 = std::min(cut1, text.size());
    cut2 = std::min(cut1 + cut2, text.size());
    std::vector<std::string> expected = ReferenceLines(text);

    LineList pieces;
    pieces.SetText(text.substr(0, cut1));
    pieces.AppendText(text.data() + cut1, cut2 - cut1);
    pieces.AppendText(text.data() + cut2, text.size() - cut2);

    std::string joined;
    CHECK(pieces.Count() == expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        CHECK(pieces[i] == expected[i]);
        joined += expected[i] + "\r\n";
    }
    CHECK(pieces.Text() == joined);
    std::string written(pieces.TextSize(), 'x');
    pieces.WriteText(&written[0], pieces.Count());
    CHECK(written == joined);
    // An open last line is the one the closed count leaves out.
    size_t last = text.find_last_not_of('\0');
    bool open = last != std::string::npos && text[last] != '\r' && text[last] != '\n';
    CHECK(pieces.ClosedCount() == expected.size() - (open ? 1 : 0));
}

// The reader's source hands out the fuzz text in chunks of chosen sizes.
std::string SourceText;
std::vector<size_t> SourceChunks;
size_t SourcePos, SourceChunk;

long ChunkedSource(char* buf, size_t size, std::string&)
{
    size_t n = SourceText.size() - SourcePos;
    if (!SourceChunks.empty())
        n = std::min(n, SourceChunks[SourceChunk++ % SourceChunks.size()]);
    n = std::min(n, size);
    memcpy(buf, SourceText.data() + SourcePos, n);
    SourcePos += n;
    return static_cast<long>(n);
}

struct Step {
    std::string line;
    char c;
    bool atEnd;
    bool operator==(const Step& o) const { return line == o.line && c == o.c && atEnd == o.atEnd; }
};

// Runs the same operations over the reader; the chunking must not show.
std::vector<Step> Replay(const std::string& ops, const std::vector<size_t>& chunks)
{
    SourceChunks = chunks;
    SourcePos = SourceChunk = 0;
    TextReader reader(ChunkedSource);
    std::vector<Step> steps;
    std::string error;
    for (char op : ops) {
        Step s{std::string(), 0, false};
        switch (op % 3) {
        case 0: CHECK(reader.ReadLine(s.line, error)); break;
        case 1: CHECK(reader.SkipLine(error)); break;
        default: CHECK(reader.ReadChar(s.c, error)); break;
        }
        s.atEnd = reader.AtEnd();
        steps.push_back(s);
    }
    return steps;
}

void CheckReader(Input in)
{
    std::vector<size_t> chunks;
    for (int n = in.Byte() % 4; n > 0; n--)
        chunks.push_back(1 + in.Byte() % 16);
    std::string ops;
    for (int n = in.Byte() % 16; n > 0; n--)
        ops += static_cast<char>(in.Byte());
    SourceText = in.Rest();

    CHECK(Replay(ops, chunks) == Replay(ops, {}));

    // Line by line: each line's text up to LF, without CR, cut at Ctrl-Z.
    SourceChunks = chunks;
    SourcePos = SourceChunk = 0;
    TextReader reader(ChunkedSource);
    std::string error, line;
    size_t start = 0;
    while (start < SourceText.size()) {
        size_t lf = SourceText.find('\n', start);
        std::string expected = SourceText.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        expected = expected.substr(0, expected.find('\x1a'));
        expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
        CHECK(reader.ReadLine(line, error) && reader.SkipLine(error));
        CHECK(line == expected);
        start = lf == std::string::npos ? SourceText.size() : lf + 1;
    }
    CHECK(reader.ReadLine(line, error) && line.empty() && reader.AtEnd());
    char c = 0;
    CHECK(reader.ReadChar(c, error) && c == 26);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    switch (in.Byte() % 3) {
    case 0: CheckNumber(in); break;
    case 1: CheckLines(in); break;
    default: CheckReader(in); break;
    }
    return 0;
}
