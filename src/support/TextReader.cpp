/*
 * Serves lines and characters from one buffer that Fill refills from the source only once it is
 * used up. Fill returns false both at the end of input and on failure, so callers tell the two
 * apart by failed. ReadLine leaves the position on the line's end, so SkipLine must follow before
 * the next line can be read.
 */
#include "TextReader.h"

#include <cstring>

bool TextReader::Fill(std::string& error, bool& failed)
{
    failed = false;
    if (pos_ < len_)
        return true;
    long n = source_(buf_, sizeof buf_, error);
    if (n < 0) {
        failed = true;
        return false;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    ended_ = n == 0;
    return n > 0;
}

bool TextReader::ReadLine(std::string& line, std::string& error)
{
    line.clear();
    bool failed;
    while (Fill(error, failed)) {
        char c = buf_[pos_];
        if (c == '\n' || c == CtrlZ)
            return true; // the position stays on it; SkipLine moves past
        pos_++;
        if (c != '\r')
            line += c;
    }
    // Input ending without a LF still succeeds, with the text gathered so far.
    return !failed;
}

bool TextReader::SkipLine(std::string& error)
{
    bool failed;
    while (Fill(error, failed)) {
        if (buf_[pos_++] == '\n')
            return true;
    }
    return !failed;
}

bool TextReader::ReadChar(char& c, std::string& error)
{
    bool failed;
    if (Fill(error, failed))
        c = buf_[pos_++];
    else
        c = CtrlZ;
    return !failed;
}

bool TextReader::CheckEnd(bool& ended, std::string& error)
{
    bool failed;
    ended = !Fill(error, failed) && !failed;
    return !failed;
}

bool TextReader::Unread(const char* bytes, size_t size)
{
    // Too little consumed space in front, so the unread bytes move up: with pos_ 2, len_ 10 and
    // size 5, eight bytes move to offset 5.
    if (size > pos_) {
        size_t held = len_ - pos_;
        if (size + held > sizeof buf_)
            return false;
        memmove(buf_ + size, buf_ + pos_, held);
        pos_ = size;
        len_ = size + held;
    }
    pos_ -= size;
    memcpy(buf_ + pos_, bytes, size);
    return true;
}
