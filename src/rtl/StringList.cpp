/*
 * Cuts appended bytes into lines with a state, tail_, that outlasts each call, so a line or CR LF
 * pair split between two appends still comes out whole.
 */
#include "StringList.h"

void TStringList::Clear()
{
    lines_.clear();
    tail_ = AtLineStart;
}

void TStringList::Add(const std::string& line)
{
    lines_.push_back(line);
    // Text appended next opens a new line instead of extending this one.
    tail_ = AtLineStart;
}

void TStringList::AppendText(const char* data, size_t size)
{
    for (size_t i = 0; i < size && tail_ != Stopped; i++) {
        char c = data[i];
        if (tail_ == AfterCR) {
            tail_ = AtLineStart;
            if (c == '\n')
                continue;   // CR LF ends one line
        }
        if (c == '\0') {
            // Later appends add nothing until Clear or Add resets the state.
            tail_ = Stopped;
        } else if (c == '\r' || c == '\n') {
            // A break with no line open makes an empty one: "a\n\nb" gives "a", "", "b".
            if (tail_ == AtLineStart)
                lines_.emplace_back();
            tail_ = c == '\r' ? AfterCR : AtLineStart;
        } else {
            if (tail_ == AtLineStart) {
                lines_.emplace_back();
                tail_ = InLine;
            }
            // Take the rest of the line in one piece.
            size_t end = i;
            while (end < size && data[end] != '\r' && data[end] != '\n' && data[end] != '\0')
                end++;
            lines_.back().append(data + i, end - i);
            // The loop's i++ then lands on end, so the terminator itself is examined next.
            i = end - 1;
        }
    }
}

std::string TStringList::Text() const
{
    size_t size = 0;
    for (const std::string& line : lines_)
        size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const std::string& line : lines_) {
        text += line;
        text += "\r\n";
    }
    return text;
}
