/* A program built against an installed Tessary the way users build theirs:
 * with pkg-config or find_package(Tessary), linked to the library. */
#include <stdio.h>
#include <string.h>

#include <tessary.h>

int main(void)
{
    const char* version = GetTessaryVersion();
    const char* expected = TESSARY_VERSION " (ruby 3.1.";
    if (strncmp(version, expected, strlen(expected)) != 0) {
        fprintf(stderr, "library says \"%s\", header says %s\n", version, TESSARY_VERSION);
        return 1;
    }
    if (!ConnectRuby(NULL)) {
        char* why = GetRubyError();
        fprintf(stderr, "no interpreter: %s\n", why ? why : "?");
        FreeRubyText(why);
        return 1;
    }
    char* answer = EvalRuby("puts 'printed'; [6, 7].inject(:*)");
    char* output = GetRubyOutput(NULL);
    printf("%s %s", answer ? answer : "(null)", output ? output : "(null)");
    FreeRubyText(answer);
    FreeRubyText(output);
    FreeRubyText(NULL);
    return 0;
}
