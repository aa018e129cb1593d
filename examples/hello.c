#include <stdio.h>
#include <tessary.h>

/* Evaluates code; prints its output, then its value, its error or why it has none. */
static void run(const char* code)
{
    char* value = EvalRuby(code);
    char* why = GetRubyError();         /* asked first: the latest call counts */
    char* error_class = GetRubyErrorClass();
    char* output = GetRubyOutput("");   /* lines end in CR LF */
    fputs(output, stdout);
    if (!value)
        printf("no value: %s\n", why);
    else if (*error_class)
        printf("%s: %s\n", error_class, value);
    else
        printf("=> %s\n", value);
    FreeRubyText(value);
    FreeRubyText(why);
    FreeRubyText(error_class);
    FreeRubyText(output);
}

int main(void)
{
    if (!ConnectRuby(NULL))
        return 1;
    run("puts 'Hello from Ruby'; 6 * 7");
    run("Integer('12x')");
    run("[1, 2]");
    return 0;
}
