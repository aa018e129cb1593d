#include "LineList.h"

#include <cstring>

bool LineList::Clear()
{
    bool large = false;
    // A large output's memory goes back to the system; a small one's is kept
    // for the next output, which saves an allocation per line.
    const size_t keep = 1 << 20;
    if (chars_.capacity() > keep) {
        std::string().swap(chars_);
        large = true;
    } else {
        chars_.clear();
    }
    if (ends_.capacity() * sizeof(size_t) > keep) {
        std::vector<size_t>().swap(ends_);
        large = true;
    } else {
        ends_.clear();
    }
    tail_ = AtLineStart;
    return large;
}

void LineList::AppendText(const char* data, size_t size)
{
    // On failure the list is left as it was.
    size_t chars = chars_.size(), lines = ends_.size();
    size_t lastEnd = lines ? ends_.back() : 0;
    Tail tail = tail_;
    try {
        Cut(data, size);
    } catch (...) {
        chars_.resize(chars);
        ends_.resize(lines);
        if (lines)
            ends_.back() = lastEnd;
        tail_ = tail;
        throw;
    }
}

void LineList::Cut(const char* data, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        char c = data[i];
        if (c == '\0')
            continue; // a zero-terminated text cannot carry it
        if (tail_ == AfterCR) {
            tail_ = AtLineStart;
            if (c == '\n')
                continue; // CR LF ends one line
        }
        if (c == '\r' || c == '\n') {
            if (tail_ == AtLineStart)
                ends_.push_back(chars_.size()); // an empty line
            tail_ = c == '\r' ? AfterCR : AtLineStart;
        } else {
            if (tail_ == AtLineStart) {
                ends_.push_back(chars_.size());
                tail_ = InLine;
            }
            // Take the rest of the line in one piece.
            size_t end = i;
            while (end < size && data[end] != '\r' && data[end] != '\n' && data[end] != '\0')
                end++;
            chars_.append(data + i, end - i);
            ends_.back() = chars_.size();
            i = end - 1;
        }
    }
}

std::string LineList::operator[](size_t i) const
{
    size_t start = i ? ends_[i - 1] : 0;
    return chars_.substr(start, ends_[i] - start);
}

size_t LineList::TextSize(size_t lines) const
{
    return (lines ? ends_[lines - 1] : 0) + 2 * lines;
}

void LineList::WriteText(char* out, size_t lines) const
{
    size_t start = 0;
    for (size_t i = 0; i < lines; i++) {
        size_t end = ends_[i];
        memcpy(out, chars_.data() + start, end - start);
        out += end - start;
        *out++ = '\r';
        *out++ = '\n';
        start = end;
    }
}

std::string LineList::Text() const
{
    std::string text(TextSize(), '\0');
    WriteText(&text[0], Count());
    return text;
}
