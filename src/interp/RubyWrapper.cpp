/*
 * Thin helpers over the C API: type checks, raising with cleaned text, and the collector switches
 * of checking builds.
 */
#include "RubyWrapper.h"

#include <cstring>

#include "uStrUtils.h"

bool RubyKindOf(VALUE obj, VALUE klass)
{
    return RTEST(rb_obj_is_kind_of(obj, klass));
}

void* RubyDataPtr(VALUE v)
{
    if (NIL_P(v))
        return nullptr;
    Check_Type(v, T_DATA);
    return DATA_PTR(v);
}

void RaiseRubyError(VALUE klass, const char* message, size_t length)
{
    length = strnlen(message, length);
    VALUE text = rb_str_new(message, static_cast<long>(length));
    // Makes the buffer writable and unshared, since RemoveCR edits it in place; the length it
    // returns then shortens the string.
    rb_str_modify(text);
    rb_str_set_len(text, static_cast<long>(RemoveCR(RSTRING_PTR(text), length)));
    rb_exc_raise(rb_exc_new_str(klass, text));
}

void RaiseRubyError(VALUE klass, const char* message)
{
    RaiseRubyError(klass, message, strlen(message));
}

#ifdef TESSARY_GC_STRESS
static VALUE SetGcStress(VALUE on)
{
    static ID idStress = rb_intern("stress=");
    return rb_funcall(rb_mGC, idStress, 1, on);
}

void GcStressBegin()
{
    SetGcStress(Qtrue);
}

void GcStressEnd()
{
    int state = 0;
    // A raise from the setter stops here instead of jumping through the caller; the pending error
    // is cleared below so it does not linger.
    rb_protect(SetGcStress, Qfalse, &state);
    if (state)
        rb_set_errinfo(Qnil);
}
#endif

void GcCompactCheck()
{
#ifdef TESSARY_GC_COMPACT
    int state = 0;
    rb_eval_string_protect("GC.verify_compaction_references(toward: :empty, double_heap: true)", &state);
    if (state)
        rb_set_errinfo(Qnil);
#endif
}
