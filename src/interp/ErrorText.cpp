#include "ErrorText.h"

#include "HostText.h"

static VALUE ObjectText(VALUE obj)
{
    GcStressBegin();
    VALUE text = rb_obj_as_string(obj);
    GcStressEnd();
    return text;
}

// A string VALUE, or nil when the protected call failed or gave none.
static VALUE TextOrNil(const ProtectResult& r)
{
    return !r.Failed() && RB_TYPE_P(r.value, T_STRING) ? r.value : Qnil;
}

// The name of the object's class, or nil.
static VALUE ClassNameOf(VALUE obj)
{
    return TextOrNil(RubyProtect([=] { return rb_class_name(CLASS_OF(obj)); }));
}

static ProtectResult ErrorMessageText(VALUE error)
{
    return RubyProtect([=] {
        static ID idMessage = rb_intern("message");
        GcStressBegin();
        VALUE text = rb_obj_as_string(rb_funcall(error, idMessage, 0));
        GcStressEnd();
        return text;
    });
}

void ErrorMessage(VALUE error, std::string& message, std::string& className)
{
    VALUE name = ClassNameOf(error);
    if (!NIL_P(name))
        HostTextOf(name, className); // a class named in another encoding than the host's
    ProtectResult text = ErrorMessageText(error);
    if (text.Failed())
        text = RubyProtect([=] { return ObjectText(error); });
    VALUE shown = text.value;
    if (text.Failed()) {
        VALUE second = text.error;
        ProtectResult secondText = RubyProtect([=] { return ObjectText(second); });
        shown = secondText.Failed() ? ClassNameOf(error) : secondText.value;
        RB_GC_GUARD(second);
    }
    if (RB_TYPE_P(shown, T_STRING) && RSTRING_LEN(shown) == 0) {
        // An exception without a message (the Interrupt of a signal) is
        // named by its class, so that a failure never looks like a result.
        shown = ClassNameOf(error);
    }
    if (RB_TYPE_P(shown, T_STRING))
        HostTextOf(shown, message);
    else
        message = "unknown error";
    RB_GC_GUARD(error);
    RB_GC_GUARD(shown);
    RB_GC_GUARD(name);
}
