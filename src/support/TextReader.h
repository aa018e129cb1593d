// Buffered text reader over a byte source (the process's standard input).
//
// A line read takes the bytes up to the next LF, drops every CR and stops
// before the LF; SkipLine then consumes through that LF. Byte 26 (Ctrl-Z)
// ends a line's text; the rest of that input line is never returned. At the
// end of input a line read gives the empty text and a character read gives 26.
#pragma once
#include <cstddef>
#include <string>

class TextReader {
public:
    // Reads up to size bytes into buf; returns the count, 0 at the end of
    // input, or -1 with error set to the system's message.
    typedef long (*Source)(char* buf, size_t size, std::string& error);

    explicit TextReader(Source source) : source_(source) {}

    // Each returns false when the source failed; error then holds why.
    bool ReadLine(std::string& line, std::string& error);
    bool SkipLine(std::string& error);
    bool ReadChar(char& c, std::string& error);
    // Sets ended when no byte is left to read, waiting for one if need be.
    bool CheckEnd(bool& ended, std::string& error);
    // Puts bytes back before the next one to read; false (and nothing put
    // back) when they do not fit in the buffer beside what it holds.
    bool Unread(const char* bytes, size_t size);

    // True when the latest read found the end of input. The end is not final:
    // a terminal or a replaced input may deliver more to a later read.
    bool AtEnd() const { return ended_ && pos_ == len_; }
    // True when a byte is buffered, so the next read takes it without asking
    // the source.
    bool Buffered() const { return pos_ < len_; }

private:
    enum { CtrlZ = 26 };
    // Makes sure a byte is buffered; false with ended_ or an error when none.
    bool Fill(std::string& error, bool& failed);

    Source source_;
    char buf_[4096];
    size_t pos_ = 0, len_ = 0;
    bool ended_ = false;
};
