/*
 * Connects the program to the library's table of functions and turns the C strings it hands back
 * into std::string values. Load has to succeed first, since Call and Reason go through the table
 * it fills. Call runs one evaluation, then collects the reason and exception class belonging to
 * it, freeing each block through Take. Quote and QuoteList work the other way: they build Ruby
 * source for Call to evaluate, which needs the TessaryHost module to be defined by then.
 */
#include "Library.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

bool Load(Library& lib)
{
    std::string error;
    char exe[4096];
    // readlink writes no terminating NUL, so one byte is held back for the one added below. A
    // failure gives -1 and goes straight to the search by bare name.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string path(exe);
        // The slash is kept: /opt/bin/tessary becomes /opt/bin/ plus the library's name. Without a
        // slash, npos + 1 wraps to 0 and leaves the bare name.
        path = path.substr(0, path.rfind('/') + 1) + TESSARY_SONAME;
        if (LoadTessary(path.c_str(), lib, error))
            return true;
    }
    if (LoadTessary(TESSARY_SONAME, lib, error))
        return true;
    fprintf(stderr, "tessary: %s\n", error.c_str());
    return false;
}

std::string Take(char* block)
{
    // The block must not be null, which std::string cannot take, so Reason and Call test for null
    // first. It must also come from malloc, as free releases it.
    std::string text(block);
    free(block);
    return text;
}

std::string Reason(const Library& lib)
{
    char* reason = lib.error();
    return reason ? Take(reason) : "(unknown)";
}

// The result is false in both senses: a caller can report and return failure in one statement.
bool Fail(const std::string& reason)
{
    fprintf(stderr, "tessary: no result: %s\n", reason.c_str());
    return false;
}

std::string Hex(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 2);
    // The bytes are read as unsigned: as a signed char, 0xE9 would be negative and index before
    // the table. Here it gives digits 14 and 9, "e9".
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string Quote(const std::string& text, const char* encoding)
{
    // Only the text is turned into hex; encoding goes in as Ruby source. With the default
    // encoding, "hi" becomes TessaryHost.text("6869", Encoding.default_external).
    return "TessaryHost.text(\"" + Hex(text) + "\", " + encoding + ")";
}

std::string QuoteList(const std::vector<std::string>& texts)
{
    std::string list = "[";
    // Ruby accepts the comma left after the last element, and an empty list gives "[]".
    for (const std::string& text : texts)
        list += Quote(text) + ",";
    return list + "]";
}

Answer Call(const Library& lib, const std::string& code, const char* name)
{
    Answer answer;
    // Both calls take a C string, so code ends at its first NUL byte.
    char* text = name ? lib.evalNamed(code.c_str(), name) : lib.eval(code.c_str());
    // The reason describes the latest evaluation, so it is fetched before another one can replace
    // it.
    answer.reason = text ? "" : Reason(lib);
    char* errorClass = lib.errorClass();
    if (errorClass)
        answer.errorClass = Take(errorClass);
    // present tells an answer that is an empty string from no answer at all; text is empty in both
    // cases.
    if (text) {
        answer.present = true;
        answer.text = Take(text);
    }
    return answer;
}
