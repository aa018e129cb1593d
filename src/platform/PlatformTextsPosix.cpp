// The host's texts: their encoding, the environment, and the user's locale
// for numbers and dates, read without touching the process's own locale.
#include "Platform.h"

#include <langinfo.h>
#include <locale.h>
#include <string.h>
#include <time.h>

#include <cstdlib>

const char* PlatformTextEncoding()
{
    return "UTF-8";
}

std::string PlatformTextFromUtf8(const char* text, size_t length)
{
    return std::string(text, length);
}

bool PlatformIsLeadByte(char)
{
    return false;
}

std::string PlatformEnvironment(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

std::string PlatformBooleanText(bool value)
{
    return value ? "True" : "False";
}

// The locale of the environment (LC_ALL, then the category, then LANG), as the
// user set it, without touching the process's own locale.
static locale_t UserLocale(int mask)
{
    return newlocale(mask, "", static_cast<locale_t>(0));
}

static char ReadDecimalSeparator()
{
    char sep = '.';
    locale_t loc = UserLocale(LC_NUMERIC_MASK);
    if (loc) {
        const char* radix = nl_langinfo_l(RADIXCHAR, loc);
        if (radix && radix[0])
            sep = radix[0];
        freelocale(loc);
    }
    return sep;
}

// Read once at load, as the host's locale was then.
static const char DecimalSeparator = ReadDecimalSeparator();

char PlatformDecimalSeparator()
{
    return DecimalSeparator;
}

static bool IsPlainLocaleName(const char* name)
{
    return !name || !*name || strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0 || strncmp(name, "C.", 2) == 0;
}

static const char* TimeLocaleName()
{
    const char* vars[] = {"LC_ALL", "LC_TIME", "LANG"};
    for (const char* var : vars) {
        const char* value = getenv(var);
        if (value && *value)
            return value;
    }
    return nullptr;
}

std::string PlatformFormatDateTime(const CivilTime& t, bool withDate, bool withTime)
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_wday = t.weekday;

    // The C locale's "%m/%d/%y" is no one's short date; use ISO 8601 there.
    locale_t loc = IsPlainLocaleName(TimeLocaleName()) ? static_cast<locale_t>(0) : UserLocale(LC_TIME_MASK);
    std::string format;
    if (withDate)
        format = loc ? nl_langinfo_l(D_FMT, loc) : "%04Y-%m-%d";
    if (withDate && withTime)
        format += ' ';
    if (withTime)
        format += loc ? nl_langinfo_l(T_FMT, loc) : "%H:%M:%S";

    char text[256];
    size_t n = 0;
    if (loc) {
        n = strftime_l(text, sizeof text, format.c_str(), &tm, loc);
        freelocale(loc);
    } else {
        n = strftime(text, sizeof text, format.c_str(), &tm);
    }
    return std::string(text, n);
}
