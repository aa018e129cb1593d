// The text rules of the state layer, without the interpreter: number
// format, date-time text, each kind of value's text, and which window a
// search matches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "state/VariantToText.h"
#include "state/WindowFinder.h"
#include "support/LibraryError.h"

TEST(FormatDouble, GeneralFormatWithFifteenDigits)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {2.5, "2.5"},
        {100.0, "100"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {999999999999999.9, "1E15"}, // rounds up to the next power of ten
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {-0.00000015, "-1.5E-7"},
        {std::pow(2.0, 64), "1.84467440737096E19"},
        {inf, "INF"},
        {-inf, "-INF"},
        {std::nan(""), "NAN"},
        {-std::nan(""), "NAN"},
        {0.0, "0"},
        {-0.0, "0"},
        {-2.5, "-2.5"},
        {1e100, "1E100"},
        {1.5e-300, "1.5E-300"},
        {5e-324, "4.94065645841247E-324"},
        {-std::numeric_limits<double>::max(), "-1.79769313486232E308"}, // beyond the range when read back
        {0.99999999999999999, "1"},
        {12.5e3, "12500"},
        {0.000123, "0.000123"},
        {9.99999999999999e-5, "9.99999999999999E-5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDouble(c.value, '.'), c.text) << c.value;
}

TEST(FormatDouble, UsesTheGivenSeparator)
{
    EXPECT_EQ(FormatDouble(2.5, ','), "2,5");
    EXPECT_EQ(FormatDouble(-1.5e-7, ','), "-1,5E-7");
    EXPECT_EQ(FormatDouble(100.0, ','), "100");
}

#ifndef _WIN32
// The C locale has no short date; ISO forms there (ctest sets LC_ALL=C).
// Windows has its own texts, which its tests compare with the system's.
TEST(FormatDateTime, IsoFormsInTheCLocale)
{
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {36526.0, "2000-01-01"},                                                                 // midnight: date alone
        {36527.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0, "2000-01-02 03:04:05"}, {0.5, "12:00:00"}, // day zero: time alone
        {0.0, "00:00:00"}, {25569.375, "1970-01-01 09:00:00"}, {1.0, "1899-12-31"},
        {-1.25, "1899-12-29 06:00:00"}, // negative: the fraction is still the time
        {-657434.0, "0100-01-01"}, {2958465.0, "9999-12-31"},
        {36526.0 - 0.4 / 86400.0, "2000-01-01"}, // rounds to the second, carries into the day
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(c.value), c.text) << c.value;
}
#endif

TEST(FormatDateTime, RefusesValuesOutsideTheYears100To9999)
{
    EXPECT_THROW(FormatDateTime(2958466.0), LibraryError);
    EXPECT_THROW(FormatDateTime(-657435.0), LibraryError);
    EXPECT_THROW(FormatDateTime(std::nan("")), LibraryError);
}

TEST(VariantToText, EachKind)
{
    EXPECT_EQ(VariantToText(Variant()), "");
    EXPECT_EQ(VariantToText(Variant::FromInteger(-2147483648LL)), "-2147483648");
    EXPECT_EQ(VariantToText(Variant::FromInteger(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(VariantToText(Variant::FromBoolean(true)), "True");
    EXPECT_EQ(VariantToText(Variant::FromBoolean(false)), "False");
    EXPECT_EQ(VariantToText(Variant::FromString(std::string("a\0b", 3))), std::string("a\0b", 3));
    Variant empty;
    empty.kind = Variant::Array;
    EXPECT_THROW(VariantToText(empty), LibraryError);
}

// The window finder's rule for one window, fed without any desktop.
TEST(WindowMatches, SubstringRules)
{
    struct Case {
        const char* caption;
        const char* className;
        const char* captionPart;
        const char* classPart;
        bool matches;
    } cases[] = {
        {"Alpha Editor", "EditorClass", "Alpha", "", true}, // an empty class part accepts any class
        {"Alpha Editor", "EditorClass", "Editor", "Class", true},
        {"Alpha Editor", "EditorClass", "Alpha Editor", "EditorClass", true},
        {"Alpha Editor", "EditorClass", "alpha", "", false}, // case matters
        {"Alpha Editor", "EditorClass", "Alpha", "editor", false},
        {"Alpha Editor", "EditorClass", "", "", false}, // an empty caption part matches nothing
        {"Alpha Editor", "EditorClass", "", "Editor", false},
        {"", "EditorClass", "", "", false},
        {"Alpha Editor", "", "Alpha", "Editor", false}, // a window without class
        {"Alpha Editor", "EditorClass", "Alpha Editors", "", false},
    };
    for (const Case& c : cases) {
        PlatformWindowRecord window = {1, c.caption, c.className};
        EXPECT_EQ(WindowMatches(window, c.captionPart, c.classPart), c.matches)
            << c.caption << " / " << c.className << " ? " << c.captionPart << " / " << c.classPart;
    }
}
