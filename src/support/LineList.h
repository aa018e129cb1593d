// Ordered list of byte-string lines whose whole text can be set and read.
//
// Setting the text cuts it into lines at CR, LF or CR LF and leaves out zero
// bytes; reading it joins the lines with CR LF after every line.
// AppendText continues the cut where the previous text ended, so that
// SetText(a); AppendText(b) gives exactly the lines of SetText(a + b) at a
// cost linear in b; when it fails for want of memory, the list is unchanged.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

class LineList {
public:
    void SetText(const std::string& text)
    {
        Clear();
        AppendText(text.data(), text.size());
    }
    void AppendText(const char* data, size_t size);

    size_t Count() const { return ends_.size(); }
    // The lines that a line end has closed: all but a last one still open.
    size_t ClosedCount() const { return ends_.size() - (tail_ == InLine ? 1 : 0); }
    std::string operator[](size_t i) const;

    // The whole text, and the text of the first lines written into a buffer
    // of TextSize(lines) bytes.
    std::string Text() const;
    size_t TextSize() const { return TextSize(Count()); }
    size_t TextSize(size_t lines) const;
    void WriteText(char* out, size_t lines) const;

    // Clear also gives a large list's memory back, and then returns true.
    bool Clear();

private:
    enum Tail { AtLineStart, InLine, AfterCR };
    void Cut(const char* data, size_t size);
    // The lines' bytes back to back; ends_[i] is where line i ends. Far
    // cheaper than a string per line when output has millions of short lines.
    std::string chars_;
    std::vector<size_t> ends_;
    Tail tail_ = AtLineStart;
};
