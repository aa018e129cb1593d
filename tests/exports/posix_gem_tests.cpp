// Gems: the library's answers against plain `ruby`'s.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ExportTest.h"

namespace {

// A gem installed by hand into a fresh GEM_HOME: tessary_probe 1.2.3.
struct GemHome {
    std::string root;
    // Kept deepest first, because the destructor removes them in this order and rmdir takes only
    // an empty directory.
    std::vector<std::string> dirs, files;

    GemHome()
    {
        char name[] = "/tmp/tessary-gems-XXXXXX";
        root = mkdtemp(name);
        std::string gem = root + "/gems/tessary_probe-1.2.3";
        // Parents come before children, since mkdir makes one level at a time.
        for (std::string dir : {root + "/specifications", root + "/gems", gem, gem + "/lib"}) {
            mkdir(dir.c_str(), 0700);
            // Inserting at the front reverses the order of creation: the list ends as gem/lib,
            // gem, gems, specifications.
            dirs.insert(dirs.begin(), dir);
        }
        // RubyGems looks for installed gems in specifications/ and expects the code in gems/ under
        // the same name and version, so both paths must agree.
        Write(root + "/specifications/tessary_probe-1.2.3.gemspec",
            "Gem::Specification.new do |s|\n"
            "  s.name = 'tessary_probe'\n"
            "  s.version = '1.2.3'\n"
            "  s.summary = 'A gem made by a test'\n"
            "  s.authors = ['Tessary tests']\n"
            "  s.files = ['lib/tessary_probe.rb']\n"
            "end\n");
        Write(gem + "/lib/tessary_probe.rb", "module TessaryProbe; ANSWER = 42; end\n");
    }
    ~GemHome()
    {
        // Files go first, then their directories, and last the root, which is not in dirs.
        for (const std::string& f : files)
            unlink(f.c_str());
        for (const std::string& d : dirs)
            rmdir(d.c_str());
        rmdir(root.c_str());
    }
    void Write(const std::string& file, const char* text)
    {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before any Ruby reads it.
        std::ofstream(file) << text;
        files.push_back(file);
    }
};

// What `ruby` itself answers: the text of the code's value, or its error's
// message (did_you_mean and error_highlight off, as in the library).
std::string RubyAnswer(const std::string& code)
{
    char name[] = "/tmp/tessary-code-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return "<no file>";
    // The code travels in a file because its own single quotes would end the shell's quoted script
    // below.
    std::ofstream(name) << code;
    close(fd);
    // Rescuing Exception matters: a failed require or gem raises a LoadError, which a bare rescue
    // lets through. The script writes %(eval) since it cannot hold a single quote itself, and
    // print adds no line end to the answer.
    std::string command = std::string(
                              "ruby --disable=did_you_mean --disable=error_highlight -e '"
                              "begin; print eval(File.read(ARGV[0]), TOPLEVEL_BINDING, %(eval), 1).to_s; "
                              "rescue Exception => e; print e.message; end' ")
        + name;
    std::string answer;
    // If the pipe cannot be opened the answer stays empty, which the test refuses.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
            answer.append(buf, n);
        pclose(pipe);
    }
    unlink(name);
    return answer;
}

struct GemCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* code;
};

class Gems : public testing::TestWithParam<GemCase> {};

} // namespace

// Each case in a fresh process, the library's answer against plain `ruby`'s,
// which loads RubyGems at its start.
TEST_P(Gems, AnswerAsRubyDoes)
{
    // Declared before lib, so destroyed after it: the gem's files outlast the library object.
    GemHome home;
    // Must come before RubyAnswer, whose child process inherits the environment.
    SetEnvironment("GEM_HOME", home.root.c_str());
    std::string want = RubyAnswer(GetParam().code); // before the interpreter owns SIGCHLD
    ASSERT_NE(want, "");
    Library lib;
    lib.Load();
    ASSERT_TRUE(lib.connect(nullptr));
    EXPECT_EQ(Take(lib.eval(GetParam().code)), want);
    // The interpreter must still answer after the case, even one that raised, and without a
    // did_you_mean suggestion in the message.
    EXPECT_EQ(Take(lib.eval("nosuch")), "undefined local variable or method `nosuch' for main:Object");
}

// The version cases turn on RubyGems' rules: 1.2 sorts before 1.10 because 2 < 10, giving -1; '~>
// 1.2' accepts 1.2.3, and '>= 2' does not.
INSTANTIATE_TEST_SUITE_P(Cases, Gems,
    testing::Values(GemCase{"DefaultGem", "require 'json'; JSON.generate('a' => [1, 2])"},
        GemCase{"DefaultGemThenGem", "require 'json'; (Gem::Version.new('1.2') <=> Gem::Version.new('1.10')).to_s"},
        GemCase{"Specification", "Gem::Specification.find_by_name('json').name"},
        GemCase{"BundledGem", "require 'matrix'; Matrix[[1, 2], [3, 4]].determinant"},
        GemCase{"BundledGemByVersion", "gem 'rake', '>= 13'; require 'rake'; Rake::VERSION"},
        GemCase{"DebianPackageGem", "require 'webrick'; WEBrick::VERSION"},
        GemCase{"DebianPackageOnLoadPath", "require 'xmlrpc/client'; XMLRPC::Client.name"},
        GemCase{"GemHome", "require 'tessary_probe'; TessaryProbe::ANSWER"},
        GemCase{"GemHomeByVersion", "gem 'tessary_probe', '~> 1.2'; Gem.loaded_specs['tessary_probe'].version.to_s"},
        GemCase{"AutoloadFromAGem", "autoload :TessaryProbe, 'tessary_probe'; TessaryProbe::ANSWER"},
        GemCase{"FailingRequirement", "gem 'json', '~> 99.0'"},
        GemCase{"FailingRequirementGemHome", "gem 'tessary_probe', '>= 2'"},
        GemCase{"UnknownGem", "gem 'tessary_no_such_gem'"},
        GemCase{"UnknownFeature", "require 'tessary_no_such_feature'"},
        GemCase{"UnknownFeatureInAFile", "require 'tessary_probe'; require 'tessary_no_such_feature'"}),
    [](const auto& info) { return std::string(info.param.name); });
