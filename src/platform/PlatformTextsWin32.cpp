// The host's texts: the ANSI code page, the process's environment, and the
// system's own texts for booleans, numbers and dates (the user's locale, as
// OLE Automation gives them).
#include "Platform.h"

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <new>

const char* PlatformTextEncoding()
{
    static char name[16];
    if (!name[0])
        snprintf(name, sizeof name, "CP%u", GetACP());
    return name;
}

std::string PlatformTextFromUtf8(const char* text, size_t length)
{
    std::string result;
    if (length > 0x3fffffff)
        throw std::bad_alloc(); // past what the system's conversion counts
    int n = static_cast<int>(length);
    int wideSize = MultiByteToWideChar(CP_UTF8, 0, text, n, nullptr, 0);
    if (wideSize <= 0)
        return result;
    std::wstring wide(static_cast<size_t>(wideSize), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, n, &wide[0], wideSize);
    int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
    if (size > 0) {
        result.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_ACP, 0, wide.data(), wideSize, &result[0], size, nullptr, nullptr);
    }
    return result;
}

bool PlatformIsLeadByte(char byte)
{
    return IsDBCSLeadByte(static_cast<BYTE>(byte)) != 0;
}

// A system string as bytes of the ANSI code page, the host's texts' own.
static std::string AnsiText(BSTR text)
{
    std::string result;
    if (!text)
        return result;
    int length = static_cast<int>(SysStringLen(text));
    int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size > 0) {
        result.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_ACP, 0, text, length, &result[0], size, nullptr, nullptr);
    }
    SysFreeString(text);
    return result;
}

// The process's environment, not one C runtime's copy of it.
std::string PlatformEnvironment(const char* name)
{
    DWORD size = GetEnvironmentVariableA(name, nullptr, 0); // with the NUL
    if (size == 0)
        return std::string();
    std::string value(size, '\0');
    DWORD n = GetEnvironmentVariableA(name, &value[0], size);
    value.resize(n < size ? n : 0);
    return value;
}

std::string PlatformBooleanText(bool value)
{
    BSTR text = nullptr;
    if (FAILED(VarBstrFromBool(value ? VARIANT_TRUE : VARIANT_FALSE, LOCALE_USER_DEFAULT, 0, &text)))
        return value ? "True" : "False";
    return AnsiText(text);
}

static char ReadDecimalSeparator()
{
    char sep[8] = "";
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, sizeof sep) > 0 && sep[0])
        return sep[0];
    return '.';
}

// Read once at load, as the user's locale was then.
static const char DecimalSeparator = ReadDecimalSeparator();

char PlatformDecimalSeparator()
{
    return DecimalSeparator;
}

std::string PlatformFormatDateTime(const CivilTime& t, bool withDate, bool withTime)
{
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDay = static_cast<WORD>(t.day);
    st.wDayOfWeek = static_cast<WORD>(t.weekday);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    double date = 0;
    if (!SystemTimeToVariantTime(&st, &date))
        return std::string();
    ULONG flags = withDate && !withTime ? VAR_DATEVALUEONLY : (!withDate && withTime ? VAR_TIMEVALUEONLY : 0);
    BSTR text = nullptr;
    if (FAILED(VarBstrFromDate(date, LOCALE_USER_DEFAULT, flags, &text)))
        return std::string();
    return AnsiText(text);
}
