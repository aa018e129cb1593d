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
    rb_str_modify(text);
    rb_str_set_len(text, static_cast<long>(RemoveCR(RSTRING_PTR(text), length)));
    rb_exc_raise(rb_exc_new_str(klass, text));
}

void RaiseRubyError(VALUE klass, const char* message)
{
    RaiseRubyError(klass, message, strlen(message));
}
