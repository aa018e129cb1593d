// Ordered list of byte-string lines whose whole text can be set and read.
//
// Setting the text cuts it into lines at CR, LF or CR LF and stops at the
// first zero byte; reading it joins the lines with CR LF after every line.
// AppendText continues the cut where the previous text ended, so that
// SetText(a); AppendText(b) gives exactly the lines of SetText(a + b) at a
// cost linear in b.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

class TStringList {
public:
    void Clear();
    void SetText(const std::string& text) { Clear(); AppendText(text.data(), text.size()); }
    void AppendText(const char* data, size_t size);
    std::string Text() const;

    size_t Count() const { return lines_.size(); }
    const std::string& operator[](size_t i) const { return lines_[i]; }
    void Add(const std::string& line);
    void Assign(const TStringList& other) { *this = other; }

private:
    enum Tail { AtLineStart, InLine, AfterCR, Stopped };
    std::vector<std::string> lines_;
    Tail tail_ = AtLineStart;
};
