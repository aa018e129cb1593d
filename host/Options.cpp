/*
 * Turns the command line and then RUBYOPT into one Options. ParseSwitches walks an argument list,
 * handing double-dash words to LongOption and reading other words letter by letter; both move the
 * shared index i when a switch takes the next argument as its value. ReadRubyopt splits the
 * variable into a list of the same shape, runs it through ParseSwitches into a separate Options
 * and merges that, so the command line has to be parsed first. ParseOptions ends by checking
 * combinations. Throughout, -1 means go on and another value is the exit status.
 */
#include "Options.h"

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include <algorithm>
#include <vector>

static const char UsageText[] =
    "Usage: tessary [switches] [--] [programfile] [arguments]\n"
    "  -0[octal]       specify record separator (\\0, if no argument)\n"
    "  -a              autosplit mode with -n or -p (splits $_ into $F)\n"
    "  -c              check syntax only\n"
    "  -Cdirectory     cd to directory before executing your script\n"
    "  -d, --debug     set debugging flags (set $DEBUG to true)\n"
    "  -e 'command'    one line of script. Several -e's allowed. Omit [programfile]\n"
    "  -Eex[:in], --encoding=ex[:in]\n"
    "                  specify the default external and internal character encodings\n"
    "  -Fpattern       split() pattern for autosplit (-a)\n"
    "  -i[extension]   edit ARGV files in place (make backup if extension supplied)\n"
    "  -Idirectory     specify $LOAD_PATH directory (may be used more than once)\n"
    "  -l              enable line ending processing\n"
    "  -n              assume 'while gets(); ... end' loop around your script\n"
    "  -p              assume loop like -n but print line also like sed\n"
    "  -rlibrary       require the library before executing your script\n"
    "  -v              print the version number, then turn on verbose mode\n"
    "  -w              turn warnings on for your script\n"
    "  -W[level=2|:category]\n"
    "                  set warning level; 0=silence, 1=medium, 2=verbose\n"
    "  --yjit          enable in-process JIT compiler (as TESSARY_YJIT=1 does)\n"
    "  --disable=did_you_mean,error_highlight,gems,rubyopt,all\n"
    "                  leave out the hints in error reports, or RubyGems\n"
    "  --disable-gems  leave out RubyGems (as --disable=gems)\n"
    "  --verbose       turn on verbose mode and disable script from stdin\n"
    "  --version       print the version number, then exit\n"
    "  -h, --help      show this message\n"
    "tessary's own:\n"
    "  -t 'code'       evaluate code and print the text of its value as the\n"
    "                  library gives it; several -t's are separate evaluations\n"
    "  --noprompt      read entries from standard input as the REPL does, with\n"
    "                  no prompt or line editing; print each value plainly\n"
    "  --timeout=SECS  stop each evaluation running longer than SECS (status 124)\n"
    "  --find CAPTION [CLASS]\n"
    "                  print the id of the first window whose caption (and class)\n"
    "                  contain these texts: 0 for none, status 1 with no X display\n"
    "With no programfile, -e or -t: a REPL on a terminal, else the script on\n"
    "standard input.\n";

// The switches RUBYOPT may hold, as ruby allows them there.
static const char RubyoptLetters[] = "dvwWrEUKI";

// options.encoding is "external[:internal]": one half set, the other kept.
static void SetExternalEncoding(Options& options, const std::string& name)
{
    // Without a colon find gives npos, and substr throws when it starts past the end, so the
    // position is capped at the size and the tail is empty. Setting "X" turns "A:B" into "X:B",
    // and "A" into "X".
    options.encoding = name + options.encoding.substr(std::min(options.encoding.find(':'), options.encoding.size()));
}

static void SetInternalEncoding(Options& options, const std::string& name)
{
    // Here npos is a length, which substr accepts as "to the end". An encoding still empty becomes
    // ":UTF-8" for -U: an internal half with no external one.
    options.encoding = options.encoding.substr(0, options.encoding.find(':')) + ":" + name;
}

// Returns exit status 1, so that a parser can report and stop in one return statement.
static int Complain(const std::string& what)
{
    fprintf(stderr, "tessary: %s\n", what.c_str());
    return 1;
}

static int Invalid(const std::string& option)
{
    return Complain("invalid option " + option + "  (-h will show valid options)");
}

// --name, --name=value or --name value.
static int LongOption(const char* arg, int argc, char** argv, int& i, Options& options)
{
    std::string name = arg, value;
    // The split is at the first '=', so a value may contain more of them. inlined is noted apart
    // from the value: "--disable=" has an empty value and is refused, rather than swallowing the
    // next argument.
    size_t equals = name.find('=');
    bool inlined = equals != std::string::npos;
    if (inlined) {
        value = name.substr(equals + 1);
        name.resize(equals);
    }
    // The value, from after "=" or the next argument; false when none.
    auto take = [&] {
        // Moving i makes the loop in ParseSwitches pass over the value. An empty next argument is
        // consumed too, but counts as no value.
        if (!inlined && i + 1 < argc)
            value = argv[++i], inlined = true;
        return inlined && !value.empty();
    };
    // Status 0 ends parsing at once, so switches after --help are not looked at.
    if (name == "--help")
        return fputs(UsageText, stdout), 0;
    if (name == "--version")
        options.version = true;
    else if (name == "--verbose")
        options.verbose = true, options.warnings.push_back("");
    else if (name == "--debug")
        options.debug = true;
    else if (name == "--yjit" || name == "--jit")
        setenv("TESSARY_YJIT", "1", 1); // read when the library connects
    else if (name == "--noprompt")
        options.noprompt = true;
    else if (name == "--disable-gems")
        options.noGems = true;
    else if (name == "--encoding" || name == "--external-encoding" || name == "--internal-encoding") {
        if (!take())
            return Complain("missing argument for " + name);
        if (name == "--external-encoding")
            SetExternalEncoding(options, value);
        else if (name == "--internal-encoding")
            SetInternalEncoding(options, value);
        else
            options.encoding = value;
    } else if (name == "--disable") {
        if (!take())
            return Complain("missing argument for --disable");
        // The bound includes the size, so an empty piece after a trailing comma is seen and
        // refused. "gems,all" gives pieces at 0 and 5, then at becomes 9, past the size of 8, and
        // the loop ends; "gems," gives a second, empty piece at 5, which is invalid.
        for (size_t at = 0; at <= value.size();) {
            size_t end = std::min(value.find(',', at), value.size());
            std::string feature = value.substr(at, end - at);
            bool all = feature == "all";
            bool didYouMean = feature == "did_you_mean" || feature == "did-you-mean";
            bool errorHighlight = feature == "error_highlight" || feature == "error-highlight";
            bool gems = feature == "gems", rubyopt = feature == "rubyopt";
            if (!all && !didYouMean && !errorHighlight && !gems && !rubyopt)
                return Invalid("--disable=" + feature);
            // Flags are added to, not replaced, so several --disable switches build on each other.
            options.noDidYouMean |= all || didYouMean;
            options.noErrorHighlight |= all || errorHighlight;
            options.noGems |= all || gems;
            options.noRubyopt |= all || rubyopt;
            at = end + 1;
        }
    } else if (name == "--timeout") {
        // The result is not needed: a missing value leaves value empty, and the check below
        // refuses that with the same message as a bad number.
        take();
        char* end = nullptr;
        options.timeout = strtod(value.c_str(), &end);
        // A non-NUL *end refuses trailing text such as "5s". The comparison is negated because
        // strtod accepts "nan", which is neither above 0 nor at most 0; this form refuses it along
        // with zero and negative numbers.
        if (value.empty() || *end || !(options.timeout > 0))
            return Complain("--timeout wants a number of seconds above 0, not '" + value + "'");
    } else if (name == "--find") {
        if (!take())
            return Complain("missing argument for --find");
        // Only the caption is taken here. A class name after it is not a switch, so it ends the
        // parsing and lands in options.rest, where ParseOptions allows one such argument.
        options.finding = true;
        options.find = value;
    } else {
        return Invalid(arg);
    }
    return -1;
}

// A switch's value: the rest of its argument, else the next argument.
// False when there is none.
static bool Value(const char*& s, int argc, char** argv, int& i, std::string& value)
{
    // s stands on the switch's letter: "-rjson" gives "json" from the same argument, while "-r
    // json" has nothing after the letter and takes the next one.
    if (s[1]) {
        value = s + 1;
    } else if (i + 1 < argc) {
        value = argv[++i];
    } else {
        return false;
    }
    // s is left on the argument's last character, so the s++ of the caller's loop reaches the NUL
    // and ends the word. Going beyond that would make the loop read past the string. When the
    // value was the next argument, s is already there and does not move.
    s += strlen(s) - 1;
    return true;
}

// The encoding a -K letter names, or null.
static const char* KcodeEncoding(char letter)
{
    // The cast matters for bytes above 127, which as negative values are outside what tolower
    // accepts. The NUL of a bare -K falls to the default.
    switch (tolower(static_cast<unsigned char>(letter))) {
    case 'e': return "EUC-JP";
    case 's': return "Windows-31J";
    case 'u': return "UTF-8";
    case 'n': return "ASCII-8BIT";
    default: return nullptr;
    }
}

// Whether RUBYOPT may hold the switch.
static bool AllowedInRubyopt(const char* arg)
{
    // Only the first letter is tested here; ParseSwitches tests the rest of a cluster as it
    // reaches them. The letter must not be NUL, which strchr would find at the end of the list;
    // ParseSwitches has stopped at a lone "-" before calling this.
    if (arg[1] != '-')
        return strchr(RubyoptLetters, arg[1]) != nullptr;
    // The value is cut off before comparing, so "--encoding=UTF-8" is judged as "--encoding".
    std::string name = std::string(arg).substr(0, std::string(arg).find('='));
    return name == "--debug" || name == "--verbose" || name == "--disable" || name == "--disable-gems"
        || name == "--yjit" || name == "--jit" || name == "--encoding" || name == "--external-encoding"
        || name == "--internal-encoding";
}

// The switches of argv from i on; from RUBYOPT (fromEnvironment) only those
// it may hold, each word a switch. -1 to go on, else the status to exit
// with; i ends at the first argument that is not a switch.
static int ParseSwitches(int argc, char** argv, int& i, Options& options, bool fromEnvironment)
{
    for (; i < argc; i++) {
        const char* arg = argv[i];
        if (arg[0] != '-' || !arg[1])
            break; // the script (or "-": standard input)
        if (!strcmp(arg, "--")) {
            // The "--" itself is stepped over, so that i ends at the first argument behind it,
            // even one that starts with '-'.
            i++;
            break;
        }
        // The message names a long switch in full, but a short one by its first letter alone:
        // "-n5" is reported as "-n".
        if (fromEnvironment && !AllowedInRubyopt(arg))
            return Complain(std::string("invalid switch in RUBYOPT: ")
                + std::string(arg).substr(0, arg[1] == '-' ? std::string::npos : 2));
        if (arg[1] == '-') {
            int status = LongOption(arg, argc, argv, i, options);
            if (status >= 0)
                return status;
            continue;
        }
        // One word can hold several switches: "-lne" followed by code sets l and n, then e takes
        // the next argument. A case that uses up the rest of the word moves s to its last
        // character.
        for (const char* s = arg + 1; *s; s++) {
            std::string value;
            // Needed besides the check of the whole word: "-wn" passes that one because of w, and
            // is refused here at n.
            if (fromEnvironment && !strchr(RubyoptLetters, *s))
                return Complain(std::string("invalid switch in RUBYOPT: -") + *s);
            switch (*s) {
            case 'a': options.autosplit = true; break;
            case 'c': options.check = true; break;
            case 'd': options.debug = true; break;
            case 'h': return fputs(UsageText, stdout), 0;
            case 'l': options.chomp = true; break;
            case 'n': options.loop = true; break;
            case 'p': options.print = true; break;
            case 'v':
                options.showVersion = true;
                options.warnings.push_back("");
                break;
            case 'w': options.warnings.push_back(""); break;
            case 'W':
                // A level is read only from the same word: "-W2" records "2", and a bare -W
                // records the same empty entry as -w. The next argument is not taken, since it may
                // be the script.
                options.warnings.push_back(s + 1);
                s += strlen(s) - 1;
                break;
            case 'i':
                // The extension may be empty, so a flag of its own says that the switch was given.
                // As with -W, the next argument is left alone.
                options.editInPlace = true;
                options.inPlace = s + 1;
                s += strlen(s) - 1;
                break;
            case 'F':
                options.split = s + 1;
                // Tells a bare -F from one with a pattern, as split is empty for the former.
                options.hasSplit = s[1] != '\0';
                s += strlen(s) - 1;
                break;
            case '0': {
                // ruby's -0: no digits NUL, zeros paragraphs, above 0377 nil
                std::string digits;
                // At most three digits are taken, and ones beyond that are read as further
                // switches. The NUL at the end of the word fails the range test, which stops the
                // loop there.
                while (s[1] >= '0' && s[1] <= '7' && digits.size() < 3)
                    digits += *++s;
                long code = digits.empty() ? 0 : strtol(digits.c_str(), nullptr, 8);
                // The separator is stored as Ruby source. The first 0 is the switch itself: "-0"
                // has no digits and gives "0.chr", "-00" gives an empty string literal, "-012"
                // reads octal 12 and gives "10.chr", and "-0777" reads 511, above 255, and gives
                // "nil".
                options.separator = code == 0 && !digits.empty() ? "\"\""
                    : code > 0377                                ? "nil"
                                                                 : std::to_string(code) + ".chr";
                break;
            }
            case 'e':
            case 't': {
                // The letter is saved first because Value moves s, and both the message and the
                // choice of list below still need it.
                char letter = *s;
                if (!Value(s, argc, argv, i, value))
                    return Complain(std::string("no code specified for -") + letter);
                (letter == 'e' ? options.codes : options.values).push_back(value);
                break;
            }
            case 'r':
                // With no value left, -r and -I are passed over without a complaint, unlike -e,
                // -t, -C and -E.
                if (Value(s, argc, argv, i, value))
                    options.libs.push_back(value);
                break;
            case 'I':
                if (Value(s, argc, argv, i, value))
                    options.dirs.push_back(value);
                break;
            case 'C':
                if (!Value(s, argc, argv, i, value))
                    return Complain("Can't chdir");
                options.directory = value;
                break;
            case 'E':
                if (!Value(s, argc, argv, i, value))
                    return Complain("missing argument for -E");
                options.encoding = value;
                break;
            case 'U': SetInternalEncoding(options, "UTF-8"); break;
            case 'K': // -Kkcode: the external encoding, as ruby's 1.8-era switch sets it
                // The letter is consumed only when it names an encoding; otherwise the loop goes
                // on to read it as a switch of its own.
                if (const char* name = KcodeEncoding(s[1])) {
                    SetExternalEncoding(options, name);
                    s++;
                }
                break;
            default: return Invalid(std::string("-") + *s);
            }
        }
    }
    return -1;
}

// RUBYOPT's switches, as ruby reads them after the command line's: its -I
// and -r come after the command line's, and a warning level or an encoding
// the command line set stays. Words are split at white space; one that does
// not start with '-' is taken as if it did.
static int ReadRubyopt(Options& options)
{
    const char* text = getenv("RUBYOPT");
    // An unset variable changes nothing. noRubyopt can only come from the command line at this
    // point, which is why that is parsed first.
    if (!text || options.noRubyopt)
        return -1;
    std::vector<std::string> words;
    for (const char* p = text; *p;) {
        while (*p && isspace(static_cast<unsigned char>(*p)))
            p++;
        const char* start = p;
        while (*p && !isspace(static_cast<unsigned char>(*p)))
            p++;
        // White space at the end of the text leaves an empty word, which is dropped. "w -d" gives
        // the words "-w" and "-d".
        if (p > start)
            words.emplace_back(std::string(*start == '-' ? "" : "-") + std::string(start, p));
    }
    // The null entry stands where a program name would, as parsing starts at index 1.
    std::vector<char*> argv{nullptr};
    // The pointers lead into the strings of words, so that list must not change until parsing is
    // done.
    for (std::string& w : words)
        argv.push_back(&w[0]);
    // A separate Options keeps the two sources apart; parsed into the same one, a value from
    // RUBYOPT would overwrite the command line's.
    Options from;
    int i = 1;
    int status = ParseSwitches(static_cast<int>(argv.size()), argv.data(), i, from, true);
    if (status >= 0)
        return status;
    options.dirs.insert(options.dirs.end(), from.dirs.begin(), from.dirs.end());
    options.libs.insert(options.libs.end(), from.libs.begin(), from.libs.end());
    // Taken whole or not at all: with -w on the command line, a "-W0" from RUBYOPT is dropped
    // rather than added behind it.
    if (options.warnings.empty())
        options.warnings = from.warnings;
    if (options.encoding.empty())
        options.encoding = from.encoding;
    // These flags can be turned on from either source, but RUBYOPT cannot turn one off.
    options.debug |= from.debug;
    options.showVersion |= from.showVersion;
    options.noDidYouMean |= from.noDidYouMean;
    options.noErrorHighlight |= from.noErrorHighlight;
    options.noGems |= from.noGems;
    return -1;
}

int ParseOptions(int argc, char** argv, Options& options)
{
    int i = 1;
    int status = ParseSwitches(argc, argv, i, options, false);
    // Reached only when the command line lets the program go on, so --help or a bad switch there
    // wins over an invalid RUBYOPT.
    if (status < 0)
        status = ReadRubyopt(options);
    if (status >= 0)
        return status;
    // Done after the merge, so that it holds whether RubyGems was disabled on the command line or
    // through RUBYOPT.
    if (options.noGems) // ruby loads the hints only along with RubyGems
        options.noDidYouMean = options.noErrorHighlight = true;
    // What is left starts at the script's name, or holds only arguments when the code came from -e
    // or -t. It is empty when the switches used up the list.
    options.rest.assign(argv + i, argv + argc);
    if (!options.codes.empty() && !options.values.empty())
        return Complain("-e and -t cannot be used together");
    // One leftover argument is accepted as the class name, so "--find Editor Window" passes and a
    // further word is refused.
    if (options.finding && (options.rest.size() > 1 || !options.codes.empty() || !options.values.empty()))
        return Complain("--find takes a caption and at most a class name, with no program");
    return -1;
}
