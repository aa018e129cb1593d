#include "TopLevelEval.h"

// Ruby's C interface evaluates in a binding only through Binding#eval, a
// method whose frame then sits under every frame of the code. The
// interpreter runs a program's main script without one: it compiles it
// against TOPLEVEL_BINDING and starts it with rb_iseq_eval_main. These are
// the functions it uses for that (exported by libruby, though not declared
// in its public headers), with the layouts of Ruby 3.1 they need: the head
// of a parse tree and of a Binding's data.
extern "C" {
VALUE rb_parser_new(void);
VALUE rb_parser_set_context(VALUE parser, const void* baseIseq, int main);
void* rb_parser_compile_string_path(VALUE parser, VALUE file, VALUE source, int line);
void rb_ast_dispose(void* ast);
void* rb_iseq_new_eval(const void* astBody, VALUE name, VALUE path, VALUE realpath, VALUE firstLine, const void* parent,
    int isolatedDepth);
void* rb_iseq_new_main(const void* astBody, VALUE path, VALUE realpath, const void* parent, int optimize);
VALUE rb_iseq_eval_main(const void* iseq);
}

namespace {

struct AstHead { // rb_ast_t
    VALUE flags;
    void* nodeBuffer;
    struct { // rb_ast_body_t
        const void* root;
        VALUE compileOption;
        VALUE scriptLines;
    } body;
};

struct BindingHead { // rb_binding_t begins with its block's captured part
    VALUE self;
    const VALUE* ep;
    const void* iseq; // the code whose locals the binding sees
};

} // namespace

static bool IsTopLevelBinding(VALUE binding)
{
    static ID idTopLevel = rb_intern("TOPLEVEL_BINDING");
    return rb_const_defined_at(rb_cObject, idTopLevel) && rb_const_get_at(rb_cObject, idTopLevel) == binding
        && RB_TYPE_P(binding, T_DATA) && RTYPEDDATA_P(binding);
}

VALUE EvalAtTopLevel(VALUE binding, VALUE code, VALUE file, VALUE realPath, bool mainFile)
{
    if (!IsTopLevelBinding(binding)) {
        static ID idEval = rb_intern("eval");
        return rb_funcall(binding, idEval, 3, code, file, INT2FIX(1));
    }
    // As Binding#eval compiles: a child of the code the binding last saw, so
    // that the parser knows its locals, labelled as that code is ("<main>").
    const void* parent = static_cast<BindingHead*>(RTYPEDDATA_DATA(binding))->iseq;
    VALUE parser = rb_parser_new();
    rb_parser_set_context(parser, parent, 0); // (1 would print a syntax error, not raise it)
    AstHead* ast = static_cast<AstHead*>(rb_parser_compile_string_path(parser, file, code, 1));
    const void* iseq = nullptr;
    VALUE path = rb_str_to_interned_str(file);
    VALUE real = NIL_P(realPath) ? Qnil : rb_str_to_interned_str(realPath);
    if (ast->body.root && mainFile)
        iseq = rb_iseq_new_main(&ast->body, path, real, parent, 1); // as ruby compiles its script
    else if (ast->body.root)
        iseq = rb_iseq_new_eval(&ast->body, rb_interned_str_cstr("<main>"), path, real, INT2FIX(1), parent, 0);
    rb_ast_dispose(ast);
    RB_GC_GUARD(parser);
    if (!iseq)
        rb_exc_raise(rb_errinfo()); // the parser's SyntaxError
    VALUE iseqValue = reinterpret_cast<VALUE>(iseq);
    VALUE result = rb_iseq_eval_main(iseq);
    RB_GC_GUARD(iseqValue);
    RB_GC_GUARD(code);
    return result;
}
