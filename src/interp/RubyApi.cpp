#include "RubyApi.h"

#include <cstring>

#include "platform/Platform.h"
#include "support/RemoveCR.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSARY_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TESSARY_ASAN 1
#endif
#ifdef TESSARY_ASAN
#include <sanitizer/asan_interface.h>
#endif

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

VALUE RubyProtectCall(VALUE (*body)(VALUE), VALUE arg, int* state)
{
    PlatformEnterInterpreter();
    VALUE result = rb_protect(body, arg, state);
    PlatformLeaveInterpreter();
#ifdef TESSARY_ASAN
    // Everything below this frame is free stack now.
    static uintptr_t lowest = PlatformStackLowest();
    char here;
    uintptr_t top = reinterpret_cast<uintptr_t>(&here);
    if (*state && lowest && lowest < top)
        __asan_unpoison_memory_region(reinterpret_cast<void*>(lowest), top - lowest);
#endif
    return result;
}

#ifdef TESSARY_GC_CHECKS
// The check this run asked for: one build runs the suite once per check.
static bool GcCheckWanted(const char* check)
{
    static const std::string wanted = PlatformEnvironment("TESSARY_GC_CHECK");
    return wanted == check;
}

bool GcCheckChosen()
{
    return GcCheckWanted("stress") || GcCheckWanted("compact");
}

static VALUE SetGcStress(VALUE on)
{
    static ID idStress = rb_intern("stress=");
    return rb_funcall(rb_mGC, idStress, 1, on);
}

void GcStressBegin()
{
    if (GcCheckWanted("stress"))
        SetGcStress(Qtrue);
}

// On a thread of the code's own, what arrives here (the kill of Ruby's end
// of program, a Thread#raise) is that thread's to take: swallowed, it left
// the thread running for ever. The main thread also ends stress where
// nothing may raise.
void GcStressEnd()
{
    if (!GcCheckWanted("stress"))
        return;
    if (rb_thread_current() != rb_thread_main())
        SetGcStress(Qfalse);
    else
        RubyProtect([] { return SetGcStress(Qfalse); });
}
#endif

void GcCompactCheck()
{
#ifdef TESSARY_GC_CHECKS
    if (GcCheckWanted("compact"))
        RubyProtect(
            [] { return rb_eval_string("GC.verify_compaction_references(toward: :empty, double_heap: true)"); });
#endif
}

bool RubyOwnsThisThread()
{
    return ruby_native_thread_p() != 0;
}

void EvalLibraryRuby(const char* code, const char* file)
{
    VALUE binding = rb_const_get(rb_cObject, rb_intern("TOPLEVEL_BINDING"));
    VALUE source = rb_str_new_cstr(code);
    VALUE name = rb_str_new_cstr(file);
    rb_funcall(binding, rb_intern("eval"), 3, source, name, INT2FIX(0));
    RB_GC_GUARD(source);
    RB_GC_GUARD(name);
}
