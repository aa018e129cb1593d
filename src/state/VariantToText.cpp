/*
 * Turns a result value into text according to its kind. FormatDouble reduces a number to a digit
 * string and a decimal exponent, then lays these out itself. FormatDateTime splits its number into
 * a day and seconds, has CivilFromDays fill in the date, and leaves the wording to the platform.
 * An array leaves the switch and reaches the throw.
 */
#include "VariantToText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/Platform.h"
#include "support/LibraryError.h"

std::string FormatDouble(double value, char sep)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0";

    // 18 significant digits, rounded to nearest, then cut to 15 with the
    // sixteenth rounding the fifteenth half up.
    char buf[40];
    // The layout is fixed: one digit, a one-byte separator, 17 digits, 'e', then the exponent from
    // index 20. So 1234.5 ends in "e+03" and gets exp 4, for 0.12345 x 10^4.
    snprintf(buf, sizeof buf, "%.17e", std::fabs(value));
    std::string digits;
    digits += buf[0];
    digits.append(buf + 2, 17);
    int exp = atoi(buf + 20) + 1; // value = 0.d1d2... x 10^exp
    bool roundUp = digits[15] >= '5';
    digits.resize(15);
    if (roundUp) {
        // The carry turns trailing nines into zeros. If all 15 are nines, a leading 1 is put in
        // front and exp grows: 999999999999999.9 becomes "1E15".
        int i = 14;
        while (i >= 0 && digits[i] == '9')
            digits[i--] = '0';
        if (i >= 0) {
            digits[i]++;
        } else {
            digits.insert(digits.begin(), '1');
            digits.resize(15);
            exp++;
        }
    }
    digits.erase(digits.find_last_not_of('0') + 1);
    int n = static_cast<int>(digits.size());

    std::string text = value < 0 ? "-" : "";
    // At the lower limit 0.0001 has exp -3 and stays "0.0001", while 0.00001 has exp -4 and
    // becomes "1E-5".
    if (exp >= -3 && exp <= 15) {
        if (exp <= 0) {
            text += '0';
            text += sep;
            text.append(-exp, '0');
            text += digits;
        } else if (n <= exp) {
            text += digits;
            text.append(exp - n, '0');
        } else {
            text.append(digits, 0, exp);
            text += sep;
            text.append(digits, exp, std::string::npos);
        }
    } else {
        text += digits[0];
        if (n > 1) {
            text += sep;
            text.append(digits, 1, std::string::npos);
        }
        text += 'E';
        text += std::to_string(exp - 1);
    }
    return text;
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
static void CivilFromDays(long long z, CivilTime& t)
{
    // Sunday is 0. Days before -4 take the other branch because % gives negative remainders there:
    // -5 gives 6, Saturday.
    t.weekday = static_cast<int>(z >= -4 ? (z + 4) % 7 : (z + 5) % 7 + 6);
    // Counts from 0000-03-01, so a leap day falls at the end of its year; January and February
    // then get one year added back.
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
}

std::string FormatDateTime(double value)
{
    // Years 100 to 9999, as the host's own date type allows: the first day,
    // 100-01-01, is -657434, and its times of day count down from there.
    if (!(value > -657435.0 && value < 2958466.0))
        throw LibraryError("Invalid date-time value");
    // The fraction counts forward from midnight even for negative values: -1.25 is 06:00 on day
    // -1, 1899-12-29.
    double whole = std::trunc(value);
    long long day = static_cast<long long>(whole);
    long long seconds = std::llround(std::fabs(value - whole) * 86400.0);
    if (seconds == 86400) { // rounds up to the next midnight
        seconds = 0;
        day += value < 0 ? -1 : 1;
    }
    CivilTime t;
    CivilFromDays(day - 25569, t);
    t.hour = static_cast<int>(seconds / 3600);
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.second = static_cast<int>(seconds % 60);
    bool withDate = day != 0;
    bool withTime = seconds != 0 || day == 0;
    return PlatformFormatDateTime(t, withDate, withTime);
}

std::string VariantToText(const Variant& value)
{
    switch (value.kind) {
    case Variant::Empty: return std::string();
    case Variant::Integer: return std::to_string(value.integer);
    case Variant::Double: return FormatDouble(value.number, PlatformDecimalSeparator());
    case Variant::Boolean: return PlatformBooleanText(value.boolean);
    case Variant::String: return value.text;
    case Variant::DateTime: return FormatDateTime(value.number);
    case Variant::Array: break;
    }
    throw LibraryError("Invalid variant type conversion");
}
