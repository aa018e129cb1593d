/*
 * Converts a Ruby value in one pass: a scalar is written directly, while an array is sized first
 * and its elements then go through the same scalar conversion. Passing no target turns that
 * conversion into a check.
 */
#include "ValueToVariant.h"

#include "HostText.h"
#include "ValueToDateTime.h"

void StringBytes(VALUE v, std::string& out)
{
    Check_Type(v, T_STRING);
    RubyCallCpp(rb_eNoMemError, [&] { HostTextOf(v, out); });
    // Keeps v visible to the collector until its bytes are copied.
    RB_GC_GUARD(v);
}

// One value that is not an array, into out; false when v is an array. With
// out null, v is only checked: what its conversion would raise is raised,
// and nothing is copied.
static bool ScalarToVariant(VALUE v, Variant* out)
{
    switch (TYPE(v)) {
    case T_NIL:
        if (out)
            out->Clear();
        return true;
    case T_FIXNUM:
    case T_BIGNUM: {
        // Runs even without a target, so 2**63 raises RangeError when only checked too.
        long long n = NUM2LL(v);
        if (out) {
            out->Clear();
            out->kind = Variant::Integer;
            out->integer = n;
        }
        return true;
    }
    case T_FLOAT:
        if (out) {
            out->Clear();
            out->kind = Variant::Double;
            out->number = NUM2DBL(v);
        }
        return true;
    case T_STRING:
        if (out) {
            out->Clear();
            StringBytes(v, out->text);
            out->kind = Variant::String;
        }
        return true;
    case T_TRUE:
    case T_FALSE:
        if (out) {
            out->Clear();
            out->kind = Variant::Boolean;
            out->boolean = v == Qtrue;
        }
        return true;
    case T_ARRAY: return false;
    default:
        if (IsDateTimeValue(v)) {
            // Calls Ruby methods that may raise, so it also runs for a mere check, and before out
            // is cleared.
            double d = ValueToDateTime(v);
            if (out) {
                out->Clear();
                out->kind = Variant::DateTime;
                out->number = d;
            }
            return true;
        }
        RaiseRubyError(rb_eArgError, WrongArgumentType);
    }
}

void ValueToVariant(VALUE v, Variant& out, ArrayItems items)
{
    if (ScalarToVariant(v, &out))
        return;
    // Only an array gets here: other kinds have returned or raised.
    long n = RARRAY_LEN(v);
    bool kept = items == ArrayItems::Kept;
    RubyCallCpp(rb_eNoMemError, [&] {
        out.Clear();
        out.kind = Variant::Array;
        // Sizing here means the loop only fills existing slots; when merely checked, items stays
        // empty.
        if (kept)
            out.items.resize(static_cast<size_t>(n));
    });
    for (long i = 0; i < n; i++) {
        Variant* item = kept ? &out.items[static_cast<size_t>(i)] : nullptr;
        // False means a nested array: [1, [2]] raises at index 1, with out already partly filled.
        if (!ScalarToVariant(rb_ary_entry(v, i), item))
            RaiseRubyError(rb_eArgError, WrongArgumentType);
    }
}
