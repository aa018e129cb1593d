/*
 * A Ruby string's bytes are copied unchanged when IsHostText accepts them; otherwise they pass
 * through UTF-8 to the platform's converter.
 */
#include "HostText.h"

#include <ruby/encoding.h>

#include "platform/Platform.h"

// Found once: the interpreter was started with it as its external encoding.
static int HostEncodingIndex()
{
    static int index = -1;
    if (index < 0) {
        ProtectResult found = RubyProtect([] { return INT2FIX(rb_enc_find_index(PlatformTextEncoding())); });
        // A raise selects UTF-8; a negative lookup result is returned as it is, and the next call
        // looks again.
        index = found.Failed() ? rb_utf8_encindex() : FIX2INT(found.value);
    }
    return index;
}

bool IsHostText(VALUE string)
{
    int encoding = ENCODING_GET(string);
    // The index comparisons come first, so bytes are scanned only for other encodings.
    return encoding == HostEncodingIndex() || encoding == rb_ascii8bit_encindex() || rb_enc_str_asciionly_p(string);
}

void HostTextOf(VALUE string, std::string& out)
{
    if (IsHostText(string)) {
        out.assign(RSTRING_PTR(string), static_cast<size_t>(RSTRING_LEN(string)));
        return;
    }
    // The body touches no std::string, since a raise would jump over its work; out is filled
    // afterwards.
    ProtectResult utf8 = RubyProtect([=] {
        return rb_str_encode(
            string, rb_enc_from_encoding(rb_utf8_encoding()), ECONV_INVALID_REPLACE | ECONV_UNDEF_REPLACE, Qnil);
    });
    VALUE text = utf8.Failed() ? string : utf8.value;
    if (utf8.Failed())
        out.assign(RSTRING_PTR(text), static_cast<size_t>(RSTRING_LEN(text)));
    else
        out = PlatformTextFromUtf8(RSTRING_PTR(text), static_cast<size_t>(RSTRING_LEN(text)));
    // Keeps the string alive while its raw pointer is being read.
    RB_GC_GUARD(text);
    RB_GC_GUARD(string);
}
