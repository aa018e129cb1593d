// examples/hello.c in C++: the same calls, each result given back to the
// library by a std::unique_ptr.
#include <cstdio>
#include <memory>

#include <tessary.h>

// A result the caller owns, released with FreeRubyText.
using RubyText = std::unique_ptr<char, decltype(&FreeRubyText)>;

static RubyText own(char* text)
{
    return RubyText(text, &FreeRubyText);
}

// Evaluates code; prints its output, then its value, its error or why it has none.
static void run(const char* code)
{
    RubyText value = own(EvalRuby(code));
    RubyText why = own(GetRubyError());         // asked first: the latest call counts
    RubyText error_class = own(GetRubyErrorClass());
    RubyText output = own(GetRubyOutput(""));   // lines end in CR LF
    std::fputs(output.get(), stdout);
    if (!value)
        std::printf("no value: %s\n", why.get());
    else if (*error_class)
        std::printf("%s: %s\n", error_class.get(), value.get());
    else
        std::printf("=> %s\n", value.get());
}

int main()
{
    if (!ConnectRuby(nullptr))
        return 1;
    run("puts 'Hello from Ruby'; 6 * 7");
    run("Integer('12x')");
    run("[1, 2]");
    return 0;
}
