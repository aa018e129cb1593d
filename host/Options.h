// The command line: ruby's switches where the two programs overlap, and a
// few of our own (-t, --noprompt, --timeout, --find).
#pragma once
#include <string>
#include <vector>

struct Options {
    std::vector<std::string> codes;      // -e: one program, joined by newlines
    std::vector<std::string> values;     // -t: each evaluated, its text printed
    std::vector<std::string> libs, dirs; // -r, -I
    std::vector<std::string> warnings;   // -w, -W[level|:category]: "" is -w
    std::string encoding;                // -E ex[:in]; empty: the locale's
    std::string directory;               // -C: where to run
    std::string split;                   // -F pattern
    std::string separator;               // -0[octal], as Ruby code
    std::string inPlace;                 // -i[ext]: the backup's extension
    bool hasSplit = false, editInPlace = false;
    bool loop = false, print = false, chomp = false, autosplit = false; // -n -p -l -a
    bool check = false;                                                 // -c
    bool debug = false;                                                 // -d
    bool showVersion = false;                                           // -v
    bool verbose = false;                                               // --verbose
    bool version = false;                                               // --version
    bool noDidYouMean = false, noErrorHighlight = false, noGems = false, noRubyopt = false;
    bool noprompt = false;
    bool finding = false; // --find CAPTION [CLASS]
    std::string find;
    double timeout = 0;
    std::vector<std::string> rest; // the script and its arguments
};

// Reads argv, then RUBYOPT as ruby reads it, into options. -1 to go on, else the status to exit with: 0
// after the help, 1 after a one-line complaint as ruby gives it.
int ParseOptions(int argc, char** argv, Options& options);
