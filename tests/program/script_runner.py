"""The tessary program as a script runner: arguments, -r, -I, -, -t, exit
statuses and the report of an error, each with what ruby gives (see
command_line.py for the cases run under both)."""
import os
import subprocess
import sys
import tempfile

from tessary_test_support import fail, report

program = sys.argv[1]
work = tempfile.mkdtemp()


def write(name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return path


script = write("args.rb", "p ARGV, $0, __FILE__, $PROGRAM_NAME\n")
failing = write("fail.rb", "def inner\n  raise ArgumentError, 'bad value'\nend\n\ninner\n")
exits = write("exits.rb", "puts 'before'\nexit 3\nputs 'after'\n")
noisy = write("noisy.rb", "puts 'out'\nwarn 'err'\n")
syntax = write("syntax.rb", "x = 1\nx = )\n")
os.mkdir(os.path.join(work, "lib"))
write("lib/helper.rb", "module Helper\n  def self.hi = 'hi from helper'\nend\n")
env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8", WORD="é")

# (what, arguments, standard input, status, standard output, what standard error holds)
cases = [
    ("arguments", [script, "a", "b c"], b"", 0,
     f'["a", "b c"]\n"{script}"\n"{script}"\n"{script}"\n'.encode(), b""),
    ("options after the file are its own", [script, "-e", "--help"], b"", 0,
     f'["-e", "--help"]\n"{script}"\n"{script}"\n"{script}"\n'.encode(), b""),
    ("- reads the script from standard input", ["-", "x"], b"p ARGV, $0, __FILE__\n", 0,
     b'["x"]\n"-"\n"-"\n', b""),
    ("standard input without arguments", [], b"puts 6 *\n 7\n", 0, b"42\n", b""),
    ("-t prints each value", ["-t", "puts 'hi'", "-t", "6*7"], b"", 0, b"hi\n\n42\n", b""),
    ("-t with arguments", ["-t", "ARGV.join(',')", "p", "q"], b"", 0, b"p,q\n", b""),
    ("-t of a value without text", ["-t", "Object.new"], b"", 1, b"", b"tessary: no result: "),
    ("-I and -r", ["-I", os.path.join(work, "lib"), "-r", "helper", "-t", "Helper.hi"], b"", 0,
     b"hi from helper\n", b""),
    ("-r of a library", ["-rjson", "-t", "JSON.generate([1])"], b"", 0, b"[1]\n", b""),
    ("-r of nothing", ["-r", "no_such_library_here", "-e", "1"], b"", 1, b"",
     b"cannot load such file -- no_such_library_here (LoadError)"),
    ("exit N", [exits], b"", 3, b"before\n", b""),
    ("exit in -e", ["-e", "exit 5"], b"", 5, b"", b""),
    ("exit false", ["-e", "exit false"], b"", 1, b"", b""),
    ("abort", ["-e", "abort"], b"", 1, b"", b""),
    ("uncaught exception: ruby's report", [failing], b"", 1, b"",
     f"{failing}:2:in `inner': bad value (ArgumentError)\n\tfrom {failing}:5:in `<main>'\n".encode()),
    ("error in -e", ["-e", "nil.upcase"], b"", 1, b"", b"-e:1:in `<main>': undefined method `upcase' for nil:NilClass (NoMethodError)"),
    ("syntax error", [syntax], b"", 1, b"", f"{syntax}:2: syntax error, unexpected ')'".encode()),
    ("stdout and stderr apart", [noisy], b"", 0, b"out\n", b"err\n"),
    ("missing file", [os.path.join(work, "none.rb")], b"", 1, b"", b"No such file or directory"),
    ("ENV in the locale's encoding", ["-t", "[ENV['WORD'] =~ /é/, ENV['WORD'].encoding].inspect"], b"", 0,
     b"[0, #<Encoding:UTF-8>]\n", b""),
    ("ARGV in the locale's encoding", ["-t", "ARGV[0].encoding.to_s + ARGV[0].size.to_s", "é"], b"", 0,
     b"UTF-81\n", b""),
    ("--help", ["--help"], b"", 0, b"Usage: tessary", b""),
    ("-h", ["-h"], b"", 0, b"Usage: tessary", b""),
    ("--version", ["--version"], b"", 0, b"tessary 0.", b""),
    ("unknown option", ["--nonsense"], b"", 1, b"",
     b"tessary: invalid option --nonsense  (-h will show valid options)\n"),
]
for what, args, stdin, status, out, err in cases:
    run = subprocess.run([program, *args], input=stdin, capture_output=True, env=env, timeout=120)
    if run.returncode != status:
        fail(f"{what}: status {run.returncode}, want {status} (stderr {run.stderr!r})")
    if not (run.stdout == out or (out.startswith(b"Usage") or out.startswith(b"tessary")) and run.stdout.startswith(out)):
        fail(f"{what}: stdout {run.stdout!r}, want {out!r}")
    if err not in run.stderr or (not err and run.stderr):
        fail(f"{what}: stderr {run.stderr!r}, want {err!r}")

# The same locale case in German, where ruby too gives UTF-8.
run = subprocess.run([program, "-t", "ENV['WORD'].encoding.to_s"], capture_output=True,
                     env=dict(env, LC_ALL="de_DE.UTF-8", LANG="de_DE.UTF-8"))
if run.stdout != b"UTF-8\n":
    fail(f"de_DE.UTF-8: {run.stdout!r} {run.stderr!r}")

sys.exit(report())
