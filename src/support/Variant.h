// Result value of an evaluation: empty, integer, double, boolean, byte string,
// date-time (days since 1899-12-30) or a one-dimensional array of such values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Whether an array result keeps its elements, or only has them checked as
// they would be converted (the host's text of an array is refused anyway,
// and copying millions of elements would cost gigabytes for nothing).
enum class ArrayItems { Kept, Checked };

class Variant {
public:
    enum Kind { Empty, Integer, Double, Boolean, String, DateTime, Array };

    Kind kind = Empty;
    int64_t integer = 0;
    double number = 0; // Double and DateTime
    bool boolean = false;
    std::string text;
    std::vector<Variant> items;

    void Clear() { *this = Variant(); }
    static Variant FromInteger(int64_t v)
    {
        Variant r;
        r.kind = Integer;
        r.integer = v;
        return r;
    }
    static Variant FromBoolean(bool v)
    {
        Variant r;
        r.kind = Boolean;
        r.boolean = v;
        return r;
    }
    static Variant FromString(std::string v)
    {
        Variant r;
        r.kind = String;
        r.text = std::move(v);
        return r;
    }
};
