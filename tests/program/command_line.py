"""The tessary program and ruby side by side: each command line of the
table runs under both, and their standard output and exit status (and,
for the error cases, standard error) must be the same. The few places
where tessary answers differently on purpose are checked on their own."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from tessary_test_support import fail, report

program = sys.argv[1]
ruby = shutil.which("ruby")
work = tempfile.mkdtemp()


def write(name, text):
    path = os.path.join(work, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return name


frames = write("frames.rb", "def a = b\ndef b = c\ndef c = raise(ArgumentError, 'deep')\na\n")
data = write("data.rb", "p DATA.read\np __LINE__\n__END__\nline one\n__END__\n")
where = write("sub/where.rb", "p __FILE__, __dir__, $0\nrequire_relative 'helper'\nputs Helper.hi\n")
write("sub/helper.rb", "module Helper\n  def self.hi = 'hi from helper'\nend\n")
syntax = write("syntax.rb", "x = 1\nx = )\n")
hinted = write("hinted.rb", "def go(list)\n  list.fist\nend\ngo([1])\n")
requires = write("requires.rb", "require 'no_such_library_here'\n")
write("unreadable.rb", "puts 'read'\n")
os.chmod(os.path.join(work, "unreadable.rb"), 0)     # (root reads it anyway, as ruby does)
write("localgem/localgem.gemspec", 'Gem::Specification.new do |s|\n  s.name = "localgem"\n  s.version = "0.1.0"\n'
      '  s.summary = "a local gem"\n  s.authors = ["t"]\n  s.files = ["lib/localgem.rb"]\nend\n')
write("localgem/lib/localgem.rb", 'module Localgem\n  HI = "hi from localgem"\nend\n')
inline = write("inline.rb", 'require "bundler/inline"\ngemfile do\n'
               '  gem "localgem", path: File.join(__dir__, "localgem")\nend\nrequire "localgem"\nputs Localgem::HI\n'
               'p Gem.loaded_specs.key?("localgem"), Bundler.respond_to?(:setup)\n')
returns = write("returns.rb", "begin\n  puts 1\n  return if true\nensure\n  puts 'ensure'\nend\nputs 'not reached'\n")
lines = b"alpha beta\ngamma delta\n\nepsilon:zeta\n"
env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8", HOME=work)  # (Bundler writes under HOME)

# (what, arguments, standard input); each runs in work.
same = [
    ("a top-level return ends the script", [returns], b""),
    ("... and -e", ["-e", "puts 1; return; puts 2"], b""),
    ("Bundler", ["-e", "require 'bundler'; p Bundler::VERSION.split('.').size"], b""),
    ("bundler/inline with a local gem", [inline], b""),
    ("gem activation", ["-e", "gem 'minitest'; require 'minitest'; p Gem.loaded_specs['minitest'].name"], b""),
    ("-e lines are one program", ["-e", "if true", "-e", "puts 1", "-e", "end"], b""),
    ("-e prints no value", ["-e", "1 + 1"], b""),
    ("-e with ARGV", ["-e", "ARGV.each { |a| puts a }", "x", "y"], b""),
    ("-e values without a text", ["-e", "p 1, 2", "-e", ":sym", "-e", "def f; end"], b""),
    ("-e's names", ["-e", "p __FILE__, $0, __LINE__, __dir__"], b""),
    ("-e then a second line", ["-e", "a = 1", "-e", "p a + __LINE__"], b""),
    ("bundled switches", ["-lne", "print $_.upcase"], lines),
    ("-n", ["-n", "-e", "print if /a/"], lines),
    ("-n keeps line numbers", ["-ne", "p __LINE__ if $. == 1"], lines),
    ("-p", ["-p", "-e", "$_.tr!('a', 'A')"], lines),
    ("-p with next", ["-pe", "next if /gamma/; $_ = $_.upcase"], lines),
    ("-l with -p", ["-lpe", "$_ << '!'"], lines),
    ("--disable-gems", ["--disable-gems", "-e", "p defined?(Gem), respond_to?(:gem, true); "
                        "begin; require 'minitest'; rescue LoadError => e; p e.message; end; require 'json'; p JSON"], b""),
    ("--disable=gems,did_you_mean", ["--disable=gems,did_you_mean", "-e", "p defined?(Gem), defined?(DidYouMean)"], b""),
    ("--disable=all", ["--disable=all", "-e", "p defined?(Gem)"], b""),
    ("-U", ["-U", "-e", "p Encoding.default_internal"], b""),
    ("-Ke", ["-Ke", "-e", "p Encoding.default_external"], b""),
    ("-n's helpers", ["-ne", "chomp; sub(/a/, 'A'); p gsub(/(e)/) { $1.upcase }; chop; p $_"], lines),
    ("-p with sub", ["-pe", "sub(/^/, '> ')"], lines),
    ("-a", ["-ane", "p $F"], lines),
    ("-n with BEGIN and END", ["-ne", "BEGIN { $n = 0; h = {a: 1} }; $n += 1\nEND { p $n }"], lines),
    ("-p with two BEGINs", ["-pe", "BEGIN {\n  $t = 'x'\n}; $_ = $t + $_; BEGIN { $t = -> { 'y' }.call }"], lines),
    ("-F", ["-F:", "-lane", "p $F"], lines),
    ("-00: paragraphs", ["-00", "-ne", "p $_"], lines),
    ("-0777: the whole input", ["-0777", "-ne", "p $_"], lines),
    ("-0: NUL-separated", ["-0", "-ne", "p $_"], b"one\0two\0"),
    ("-0101: separated by A", ["-0101", "-ne", "p $_"], b"xAyAz"),
    ("-000: paragraphs too", ["-000", "-ne", "p $_"], lines),
    ("-l alone", ["-l", "-e", "print 'x'; print 'y'"], b""),
    ("-c", ["-c", frames], b""),
    ("-c of a syntax error", ["-c", syntax], b""),
    ("-w", ["-w", "-e", "p $VERBOSE, Warning[:deprecated]"], b""),
    ("-W0", ["-W0", "-e", "p $VERBOSE; warn 'quiet'"], b""),
    ("-W1", ["-W1", "-e", "p $VERBOSE"], b""),
    ("-W", ["-W", "-e", "p $VERBOSE"], b""),
    ("-W:no-experimental", ["-W:no-experimental", "-e", "p Warning[:experimental]"], b""),
    ("-d", ["-d", "-e", "p $DEBUG"], b""),
    ("-E", ["-E", "ISO-8859-1:UTF-8", "-e", "p Encoding.default_external, Encoding.default_internal"], b""),
    ("--encoding=", ["--encoding=ASCII-8BIT", "-e", "p Encoding.default_external"], b""),
    ("-E keeps ARGV's encoding", ["-EISO-8859-1", "-e", "p ARGV[0].encoding", "é"], b""),
    ("-I and -r", ["-I", "sub", "-r", "helper", "-e", "puts Helper.hi"], b""),
    ("-Idir attached", ["-Isub", "-rhelper", "-e", "puts Helper.hi"], b""),
    ("-r of a library", ["-rjson", "-e", "puts JSON.generate([1])"], b""),
    ("DATA after __END__", [data], b""),
    ("DATA from standard input", ["-"], b"p DATA.read\n__END__\nrest\n"),
    ("__FILE__, absolute __dir__, $0, require_relative", [where], b""),
    ("script from standard input", [], b"puts 6 *\n 7\n"),
    ("- and arguments", ["-", "a"], b"p ARGV, $0\n"),
    ("-- ends the switches", ["--", frames.replace("frames", "missing")], b""),
    ("exit N", ["-e", "puts 'before'; exit 3; puts 'after'"], b""),
    ("exit false", ["-e", "exit false"], b""),
    ("abort", ["-e", "abort"], b""),
    ("uncaught error", [frames], b""),
    ("a directory as the script", ["sub"], b""),
    ("a missing script", ["missing.rb"], b""),
    ("an unreadable script", ["unreadable.rb"], b""),
    ("invalid option", ["-q"], b""),
    ("invalid long option", ["--nonsense"], b""),
    ("-C", ["-C", "sub", "-e", "p Dir.pwd == File.realpath('.'), File.basename(Dir.pwd), __dir__"], b""),
    ("-Cdir and a script there", ["-Csub", "where.rb"], b""),
    ("-C to nowhere", ["-C", "nowhere", "-e", "1"], b""),
    ("-C without a directory", ["-C"], b""),
    ("-e without code", ["-e"], b""),
    ("-E without encoding", ["-E"], b""),
    ("unknown encoding", ["-Ebogus", "-e", "1"], b""),
    ("--verbose alone", ["--verbose"], b""),
    ("at_exit and END, the last first", ["-e", "at_exit { puts 1 }; END { puts 2 }; at_exit { puts 3 }; puts 0"], b""),
    ("at_exit after an error", ["-e", "at_exit { puts 'still' }; raise 'early'"], b""),
    ("exit N in at_exit", ["-e", "at_exit { exit 4 }; puts 0"], b""),
    ("error in at_exit", ["-e", "at_exit { raise 'late' }; puts 0"], b""),
    ("a file's buffer flushed at the end", ["-e", "at_exit { print File.read('flushed.txt') }; "
                                            "f = File.open('flushed.txt', 'w'); f.write('data')"], b""),
    ("finalizer at the end", ["-e", "ObjectSpace.define_finalizer(Object.new, proc { puts 'final' }); puts 0"], b""),
    ("a script's at_exit", [write("exits.rb", "at_exit { puts 'bye' }\nputs 'hi'\n")], b""),
    # A program's frames are its own, as under ruby, and nothing of tessary's.
    ("a script's frames", [write("nested.rb", "def a = b\ndef b = c\ndef c = caller(0)\nputs a\n")], b""),
    ("-e's frames", ["-e", "def a = b; def b = caller_locations(0).map(&:to_s); puts a"], b""),
    ("standard input's frames and report", ["-"], b"def f = Thread.current.backtrace\nputs f\nraise 'x'\n"),
    ("a relative script's names", [where], b""),
    ("BEGIN blocks first, in order", [write("begins.rb", "puts 2\nBEGIN { puts 0; $stderr.puts 'e' }\nBEGIN { puts 1 }\n")],
     b""),
    ("magic comments kept", [write("magic.rb", "#!/usr/bin/env ruby\n# frozen_string_literal: true\np 'x'.frozen?\n")],
     b""),
]

# Standard error as well: the reports of errors, with the program's name
# in the place of ruby's ("tessary: ..." for "ruby: ...") and ruby's class
# of a command-line complaint (RuntimeError, fatal) left out.
reports = {
    "uncaught error", "-c of a syntax error", "a directory as the script", "a missing script", "an unreadable script",
    "invalid option", "invalid long option", "-C to nowhere", "-C without a directory", "-e without code", "-E without encoding",
    "unknown encoding", "-W0", "standard input's frames and report", "BEGIN blocks first, in order",
}
reports_more = [
    ("failed require, reported once", [requires], b""),
    ("failed -r", ["-r", "no_such_library_here", "-e", "1"], b""),
    ("did_you_mean and error_highlight", ["-e", "puts [1].fist"], b""),
    ("hints in a script's report", [hinted], b""),
    ("did_you_mean for a name", ["-e", "value = 1\nvalu + 1"], b""),
    ("syntax error", [syntax], b""),
    ("error in -e", ["-e", "nil.upcase"], b""),
    ("error with a cause", ["-e", "begin; raise 'inner'; rescue; raise ArgumentError, 'outer'; end"], b""),
    ("-w: a parse warning once, on standard error", ["-w", write("unused.rb", "def f\n  x = 1\nend\np 1\n")], b""),
    ("-w with -e", ["-w", "-e", "def f\n  x = 1\nend\np $VERBOSE"], b""),
    ("-wc", ["-wc", "unused.rb"], b""),
]
same += reports_more
reports |= {what for what, _, _ in reports_more}


def run(command, args, stdin):
    return subprocess.run([command, *args], input=stdin, capture_output=True, env=env, cwd=work, timeout=120)


def ours(text):
    return re.sub(rb"(?m)^\S*ruby: (.*?)( \((?:RuntimeError|fatal)\))?$", rb"tessary: \1", text)


for what, args, stdin in same:
    want, got = run(ruby, args, stdin), run(program, args, stdin)
    if (got.returncode, got.stdout) != (want.returncode, want.stdout):
        fail(f"{what}: tessary {got.returncode} {got.stdout!r}, ruby {want.returncode} {want.stdout!r}"
             f" (stderr {got.stderr!r})")
    if what in reports and got.stderr != ours(want.stderr):
        fail(f"{what}: tessary's report {got.stderr!r}, ruby's {want.stderr!r}")

# Where tessary differs on purpose: (what, arguments, status, standard
# output, standard error).
own = [
    ("-v prints tessary's version, then runs verbosely", ["-v", "-e", "p $VERBOSE"], 0,
     re.compile(rb"\Atessary \d+\.\d+\.\d+ \(ruby 3\.[^)]*\)\ntrue\n\Z"), b""),
    ("-v alone", ["-v"], 0, re.compile(rb"\Atessary [^\n]*\n\Z"), b""),
    ("-t prints each value's text", ["-t", "6 * 7", "-t", "'x'"], 0, re.compile(rb"\A42\nx\n\Z"), b""),
    ("-e with -t", ["-e", "1", "-t", "2"], 1, re.compile(rb"\A\Z"), b"tessary: -e and -t cannot be used together\n"),
    ("a timeout that fires", ["--timeout", "0.3", "-e", "puts 'start'; sleep"], 124,
     re.compile(rb"\Astart\n\Z"), b"tessary: the time limit of 0.3 s ran out\n"),
    ("a timeout that fires on code that rescues", ["--timeout=0.3", "-e", "loop { sleep rescue nil }"], 124,
     re.compile(rb"\A\Z"), b"tessary: the time limit of 0.3 s ran out\n"),
    ("a timeout that does not fire", ["--timeout", "30", "-e", "puts 1"], 0, re.compile(rb"\A1\n\Z"), b""),
    ("a wrong timeout", ["--timeout", "abc"], 1, re.compile(rb"\A\Z"),
     b"tessary: --timeout wants a number of seconds above 0, not 'abc'\n"),
    ("a negative timeout", ["--timeout=-1", "-e", "1"], 1, re.compile(rb"\A\Z"),
     b"tessary: --timeout wants a number of seconds above 0, not '-1'\n"),
    ("--disable=did_you_mean,error_highlight", ["--disable=did_you_mean,error_highlight", "-e", "[1].fist"], 1,
     re.compile(rb"\A\Z"), b"-e:1:in `<main>': undefined method `fist' for [1]:Array (NoMethodError)\n"),
]
# Test files end as under ruby: their tests run at the end, and a failure
# gives status 1.
minitest = 'require "minitest/autorun"\nclass T < Minitest::Test\n  def test_sum = assert_equal(%s, 1 + 1)\nend\n'
own += [
    ("a passing minitest file", [write("pass_test.rb", minitest % 2)], 0,
     re.compile(rb"1 runs, 1 assertions, 0 failures, 0 errors, 0 skips\n\Z"), b""),
    ("a failing minitest file", [write("fail_test.rb", minitest % 3)], 1,
     re.compile(rb"Expected: 3\n  Actual: 2\n.*1 runs, 1 assertions, 1 failures, 0 errors, 0 skips\n\Z", re.S), b""),
]
for what, args, status, out, err in own:
    got = run(program, args, b"")
    # RubyGems' notes on gems installed without their extensions, as ruby
    # prints them too, are the machine's, not ours.
    stderr = re.sub(rb"(?m)^Ignoring \S+ because its extensions are not built\..*\n", b"", got.stderr)
    if got.returncode != status or not out.search(got.stdout) or stderr != err:
        fail(f"{what}: {got.returncode} {got.stdout!r} {got.stderr!r}")

# RUBYOPT, read after the command line as ruby reads it: its -I and -r after
# the command line's, a warning level or encoding of the command line kept,
# switches it may not hold refused, and --disable=rubyopt.
write("opt/first_lib.rb", "puts 'first loaded'\n")
write("opt/second_lib.rb", "puts 'second loaded'\n")
show = "p $VERBOSE, $DEBUG, Encoding.default_external, $LOAD_PATH.first(2), defined?(DidYouMean)"
for rubyopt, args in [("-Iopt -rsecond_lib -w", ["-Ilib", "-rfirst_lib", "-Iopt", "-e", show]),
                      ("-W0 -d", ["--disable=gems", "-w", "-e", show]), ("-Eiso-8859-1", ["-e", show]),
                      ("-Eiso-8859-1", ["-Eutf-8", "-e", show]), ("--disable=did_you_mean", ["-e", show]),
                      ("-w", ["--disable=rubyopt", "-e", show]), ("-e1", ["-e", show]), ("-x", ["-e", show])]:
    with_opt = dict(env, RUBYOPT=rubyopt)
    want, got = [subprocess.run([c, *args], capture_output=True, env=with_opt, cwd=work, timeout=120) for c in (ruby, program)]
    if (got.returncode, got.stdout, got.stderr) != (want.returncode, want.stdout, ours(want.stderr)):
        fail(f"RUBYOPT={rubyopt} {args}: tessary {got.returncode} {got.stdout!r} {got.stderr!r}, "
             f"ruby {want.returncode} {want.stdout!r} {want.stderr!r}")

# -i: in-place editing, with a backup's extension and without.
for switches in (["-i.bak", "-pe", "$_.upcase!"], ["-i", "-ne", "print $_.reverse"], ["-pi", "-e", "sub(/a/, 'A')"]):
    edited = []
    for command in (ruby, program):
        with open(os.path.join(work, "edited.txt"), "wb") as f:
            f.write(lines)
        got = run(command, [*switches, "edited.txt"], b"")
        with open(os.path.join(work, "edited.txt"), "rb") as f:
            result = f.read()
        backup = os.path.join(work, "edited.txt.bak")
        kept = open(backup, "rb").read() if os.path.exists(backup) else None
        if kept is not None:
            os.remove(backup)
        edited.append((got.returncode, got.stdout, got.stderr, result, kept))
    if edited[0] != edited[1] or edited[0][3] == lines:
        fail(f"{switches}: ruby {edited[0]}, tessary {edited[1]}")

# A reader that goes away (`| head`): ruby ends by SIGPIPE after its at_exit
# blocks, reporting nothing. Through a script, -e and an -n loop.
looping = write("looping.rb", "at_exit { $stderr.puts 'at exit' }\nloop { puts 1 }\n")
for what, args in [("a script", [looping]), ("-e", ["-e", "loop { $stdout.write 'x' * 100 }"]),
                   ("-n", ["-ne", "loop { print $_ }"]), ("a rescued EPIPE", ["-e", "loop { puts 1 rescue exit 3 }"]),
                   ("an at_exit's status", ["-e", "at_exit { exit 3 }; loop { puts 1 }"]),
                   ("a pipe of its own", ["-e", "puts 1; $stdout.flush; sleep 0.5; r, w = IO.pipe; r.close; w.write 'x'"])]:
    ended = []
    for command in (ruby, program):
        with subprocess.Popen([command, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              cwd=work, env=env) as child:
            child.stdin.write(b"line\n")
            child.stdin.close()
            child.stdout.read(1)
            child.stdout.close()
            ended.append((child.wait(timeout=60), child.stderr.read()))
    if ended[0] != ended[1]:
        fail(f"a closed pipe, {what}: ruby {ended[0]}, tessary {ended[1]}")

sys.exit(report())
