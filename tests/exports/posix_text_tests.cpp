// The host's texts in UTF-8 and in the user's locale. (On Windows they are
// the ANSI code page, and dates are the system's own text: the Windows tests
// compare those.)
#include <stdlib.h>

#include <string>

#include "ExportTest.h"

INSTANTIATE_TEST_SUITE_P(Texts, Answers,
    testing::Values(EvalCase{"'caf\xc3\xa9'.length", "4"}, // the code is UTF-8
        EvalCase{"'\xe6\x97\xa5\xe6\x9c\xac'.reverse", "\xe6\x9c\xac\xe6\x97\xa5"},
        EvalCase{"'\xff\xfe'", "\xff\xfe"}, // not UTF-8: taken as bytes
        EvalCase{"Time.at(0).utc", "1970-01-01"}, EvalCase{"Time.utc(2000, 1, 2, 3, 4, 5)", "2000-01-02 03:04:05"},
        EvalCase{"Time.at(0).getlocal('+09:00')", "1970-01-01 09:00:00"},
        EvalCase{"Time.utc(1899, 12, 30, 3, 4, 5)", "03:04:05"},
        // Before 1899-12-30 the date type's time of day counts away from zero.
        EvalCase{"Time.utc(1899, 12, 29, 6)", "1899-12-29 06:00:00"}, EvalCase{"Time.utc(1899, 12, 29)", "1899-12-29"},
        EvalCase{"Time.utc(1850, 6, 15, 18, 30)", "1850-06-15 18:30:00"},
        EvalCase{"Time.utc(1850, 6, 15, 23, 59, 59)", "1850-06-15 23:59:59"},
        EvalCase{"Time.utc(100, 1, 1, 0, 0, 1)", "0100-01-01 00:00:01"},
        EvalCase{"require 'date'; Date.new(2000, 1, 2)", "2000-01-02"}),
    [](const auto& info) { return std::to_string(info.index); });

// A string in another encoding than the host's reaches the host converted,
// as a value, as output and as an error's message; binary strings and
// UTF-8 that is not valid keep their bytes.
TEST_F(Connected, OtherEncodingsReachTheHostAsUtf8)
{
    struct Case {
        const char* string; // Ruby code that makes the string
        const char* text;   // what the host reads
    } cases[] = {
        {R"("caf\xe9".force_encoding('ISO-8859-1'))", "caf\xc3\xa9"},
        {R"("\u00e9t\u00e9 \u65e5".encode('UTF-16LE'))", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5"},
        {R"("\u00e9".encode('Windows-1252'))", "\xc3\xa9"},
        {R"("\xa4\xa2".force_encoding('EUC-JP'))", "\xe3\x81\x82"},
        {R"("a\xff".force_encoding('EUC-JP'))", "a\xef\xbf\xbd"}, // not valid: the replacement character
        {R"("\xff\xfe".b)", "\xff\xfe"},
        {R"("\xff\xfe")", "\xff\xfe"},
    };
    for (const Case& c : cases) {
        std::string code = c.string;
        EXPECT_EQ(Eval(code.c_str()), c.text) << code;
        EXPECT_EQ(Eval(("print " + code).c_str()), "") << code;
        EXPECT_EQ(Output(), std::string(c.text) + "\r\n") << code;
        EXPECT_EQ(Eval(("raise " + code).c_str()), c.text) << code;
        EXPECT_EQ(Take(lib.errorClass()), "RuntimeError") << code;
    }
}

// A comma locale, set before the library loads, gives comma decimals and
// that locale's date forms; the boolean words stay English.
TEST(Locale, CommaSeparatorAndLocalDates)
{
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    EXPECT_EQ(Take(lib.eval("2.5")), "2,5");
    EXPECT_EQ(Take(lib.eval("-1.5e-7")), "-1,5E-7");
    EXPECT_EQ(Take(lib.eval("true")), "True");
    EXPECT_EQ(Take(lib.eval("Time.utc(2000, 1, 2, 3, 4, 5)")), "02.01.2000 03:04:05");
    EXPECT_EQ(Take(lib.eval("'1.5'.to_f * 2")), "3"); // Ruby itself stays in the C locale
}
