#include "ValueToDateTime.h"

#include <cmath>
#include <cstring>

const char WrongArgumentType[] = "wrong argument type";

static bool ClassNamed(VALUE v, const char* name)
{
    if (!RB_TYPE_P(v, T_DATA) && !RB_TYPE_P(v, T_OBJECT))
        return false;
    return strcmp(rb_class2name(CLASS_OF(v)), name) == 0;
}

bool IsDateTimeValue(VALUE v)
{
    return ClassNamed(v, "Time") || ClassNamed(v, "Date");
}

// The date type's number of a day count since 1899-12-30 that runs on
// evenly: its whole part is the day, and its fraction the time of day that
// moves away from that day's zero, so before 1899-12-30 the fraction is
// subtracted (1899-12-29 06:00 is -1.25, not -0.75).
static double DateTimeNumber(double days)
{
    double day = std::floor(days);
    double time = days - day;
    return day < 0 ? day - time : day + time;
}

double ValueToDateTime(VALUE v)
{
    static ID idJd = rb_intern("jd");
    static ID idToI = rb_intern("to_i");
    static ID idUtcOffset = rb_intern("utc_offset");

    if (ClassNamed(v, "Date"))
        return NUM2DBL(rb_funcall(v, idJd, 0)) - 2415019.0; // 2415019 = Julian day of 1899-12-30
    if (ClassNamed(v, "Time")) {
        // Seconds since the epoch as the clock on the Time's own zone shows them.
        long long local = NUM2LL(rb_funcall(v, idToI, 0)) + NUM2LL(rb_funcall(v, idUtcOffset, 0));
        return DateTimeNumber((static_cast<double>(local) + 2209161600.0) / 86400.0); // 25569 days to 1970
    }
    RaiseRubyError(rb_eArgError, WrongArgumentType);
}
