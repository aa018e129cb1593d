"""The tessary REPL on a pseudo-terminal, as a user's terminal shows it: output
shown as the code writes it and in the order written, typed bytes kept
whatever the locale, pretty-printed values to the terminal's width,
completion, colours as NO_COLOR and TERM ask; and --noprompt on a pipe."""
import os
import re
import select
import subprocess
import sys
import tempfile

from tessary_test_support import PROMPT, Contains, Terminal, check, fail, report

program = sys.argv[1]
home = tempfile.mkdtemp()
with open(os.path.join(home, "helper_here.rb"), "w") as f:
    f.write("HELPER = :loaded\n")
RED = b"\x1b[1;31m"


def start(*args, width=80, **env):
    """The REPL, once it shows its first prompt."""
    full = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "NO_COLOR")}
    full.update({"HOME": home, "TERM": "xterm", "LANG": "C.UTF-8"}, **env)
    session = Terminal(program, *args, env=full, cwd=home, width=width)
    session.read_until(PROMPT)
    return session


# Output comes while the code runs: the code waits for a file that is made
# only once its first line is on the screen (buffered output would never
# get there, and the session would time out).
mark = os.path.join(home, "seen")
session = start()
session.send(f"puts 'first'; sleep 0.01 until File.exist?({mark!r}); puts 'second'\n".encode())
session.read_until(b"first\r\n")
open(mark, "w").close()
check("streaming", session.answer(b""), Contains(b"second\r\n=> nil\r\n"))

# (what, typed, what comes back in this order)
cases = [
    ("stdout and stderr in the order written",
     "puts 1; $stderr.puts 2; STDOUT.puts 3; warn 4; print 5, \"\\n\"; nil\n",
     [b"1\r\n2\r\n3\r\n4\r\n5\r\n=> nil\r\n"]),
    ("$stdout kept between entries", "require 'stringio'; $stdout = StringIO.new\n", [b""]),
    ("... and written to", "puts 'kept'; $stdout.string\n", [b'=> "kept\\n"']),
    ("... and given back", "$stdout = STDOUT; 1\n", [b"=> 1\r\n"]),
    ("a short value on the prompt's line", "(1..5).to_a\n", [b"=> [1, 2, 3, 4, 5]\r\n"]),
    ("a long value pretty-printed to the width", "(1..30).to_a\n", [b"=>\r\n[1,\r\n 2,\r\n", b" 30]\r\n"]),
    ("a nested hash", "{a: 'x' * 30, b: ['y' * 30, 'z' * 30]}\n",
     [b'=>\r\n{:a=>"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",\r\n :b=>\r\n  ["yyyy']),
    ("a value without inspect", "BasicObject.new\n", [b"=> (Object doesn't support #inspect)\r\n"]),
    ("completion after a string literal", '"abc".upc\t\n', [b'=> "ABC"\r\n']),
    ("completion after an array literal", "[3, 4].fir\t\n", [b"=> 3\r\n"]),
    ("completion after a symbol", ":abc.to_pr\t\n", [b"=> #<Proc:"]),
    ("an instance variable", "@counter = 7\n", [b"=> 7\r\n"]),
    ("completion of @ivars", "@cou\t + 1\n", [b"=> 8\r\n"]),
    ("completion of $globals", "$PROGRAM_NA\t\n", [b'=> "tessary"\r\n']),
    ("completion of constants under ::", "File::SEPARA\t\n", [b'=> "/"\r\n']),
    ("completion of a require path", 'require "jso\t"\n', [b"=> true\r\n"]),
    ("completion of a require_relative path", 'require_relative "helper_he\t"; HELPER\n', [b"=> :loaded\r\n"]),
    ("completion of a local's methods", "word = 'hi'\n", [b'=> "hi"']),
    ("... after the local", "word.capita\t\n", [b'=> "Hi"\r\n']),
    ("no frame of the program's own code", "def here = caller(0)\n", [b"=> :here"]),
    ("... in caller", "puts here.grep_v(/\\A(eval:1|ruby):in `(eval|<main>)'\\z/)\n",
     [b"(tessary):20:in `here'\r\n(tessary):21:in `<main>'\r\n=> nil\r\n"]),
    ("an error in red", "no_such_name\n", [RED, b"undefined local variable or method `no_such_name'", b"\x1b[0m"]),
    ("did_you_mean", "[1].fist\n", [b"Did you mean?  first"]),
]
narrow = start(width=40)
for what, typed, wants in cases:
    check(what, narrow.answer(typed.encode()), Contains(*wants))
narrow.end_input()
narrow.wait()

# Long lines and long pastes (libedit's callback reading corrupted the heap
# past a kilobyte of one line), a multi-line entry recalled from the history
# whole, and Ctrl-D on a continuation line dropping only the entry.
editing = start()
editing.paste(b'x = "' + b"a" * 100_000 + b'"; x.size')
check("a line of 100 KB", editing.answer(b"\n"), Contains(b"=> 100000\r\n"))
editing.paste(b"t = 0\n" + b"t += 1\n" * 2000)
editing.send(b"t * 1000\n")
editing.read_until(b"=> 2000000\r\n")
editing.paste(b"def long_one\n" + b"  1 +\n" * 1999 + b"  1\nend\n")
editing.send(b"long_one * 10\n")
editing.read_until(b"=> 20000\r\n")
editing.read_until(PROMPT)
check("an entry of three lines", editing.answer(b"def two\n2\nend\n"), Contains(b"=> :two\r\n"))
check("another entry", editing.answer(b"1\n"), Contains(b"=> 1\r\n"))
check("the entry recalled whole", editing.answer(b"\x1b[A\x1b[A\n"), Contains(b"=> :two\r\n"))
editing.send(b"def unfinished\n")
editing.read_until(re.compile(rb"tessary:\d+\* "))
editing.end_input()
check("Ctrl-D on a continuation line", editing.read_until(PROMPT),
      Contains(b"tessary: the unfinished entry is dropped\r\n"))
check("... and the session goes on", editing.answer(b"1 + 1\n"), Contains(b"=> 2\r\n"))
editing.end_input()
check("Ctrl-D at the prompt ends the session", editing.wait()[1], 0)

# help, then quit as irb's.
helped = start()
check("help", helped.answer(b"help\n"), Contains(b"Ctrl-D       drop an unfinished entry", b"exit, quit"))
check("... and the session goes on", helped.answer(b"2 * 3\n"), Contains(b"=> 6\r\n"))
helped.send(b"quit\n")
check("quit", helped.wait()[1], 0)

# A wide terminal keeps the long value on one line.
wide = start(width=200)
check("a wide terminal", wide.answer(b"(1..30).to_a\n"), Contains(b"=> [1, 2, 3, "))

# Typed bytes kept under LANG=C (and with no locale at all), as a UTF-8
# terminal sends them.
for env in [{"LANG": "C"}, {"LANG": "", "LC_ALL": ""}]:
    plain = start(**env)
    check(f"{env}: typed text", plain.answer('s = "naïve café"\n'.encode()), Contains('=> "naïve café"'.encode()))
    check(f"{env}: its characters", plain.answer(b"s.size\n"), Contains(b"=> 10\r\n"))

# Colours off as NO_COLOR and TERM=dumb ask.
for env in [{"NO_COLOR": "1"}, {"TERM": "dumb"}]:
    plain = start(**env)
    got = plain.answer(b"no_such_name\n")
    if RED in got or b"undefined local variable" not in got:
        fail(f"{env}: {got!r}")

# --timeout stops an entry, says so, and the session goes on.
limited = start("--timeout", "0.3")
check("a timeout", limited.answer(b"x = 5; sleep\n"), Contains(b"tessary: the time limit of 0.3 s ran out\r\n"))
check("after the timeout", limited.answer(b"x + 1\n"), Contains(b"=> 6\r\n"))

# --noprompt on a terminal: Ctrl-C stops the code, and the session goes on.
running = os.path.join(home, "running")
bare = Terminal(program, "--noprompt", cwd=home)
bare.send(b"x = 4\n")
bare.read_until(b"4\r\n")
bare.send(f"File.write({running!r}, ''); sleep\n".encode())
while not os.path.exists(running):
    select.select([], [], [], 0.01)
bare.interrupt()
bare.read_until(b"Interrupt")
bare.send(b"x + 2\n")
bare.read_until(b"6\r\n")
bare.end_input()
check("--noprompt on a terminal: exit status", bare.wait()[1], 0)

# --noprompt: entries from a pipe, evaluated as the REPL does (an error
# does not end the session); nothing but output, values plain.
run = subprocess.run([program, "--noprompt"], capture_output=True, timeout=60, cwd=home,
                     input=b"x = 2\ndef twice(v)\n  v * 2\nend\ntwice(x)\nputs 'hi'\nundefined_x\nx + 1\n")
if (run.returncode, run.stdout) != (0, b"2\n:twice\n4\nhi\nnil\n3\n") or b"undefined local variable" not in run.stderr:
    fail(f"--noprompt: {run.returncode} {run.stdout!r} {run.stderr!r}")
run = subprocess.run([program, "--noprompt"], capture_output=True, timeout=60, input=b"puts 1\nexit 4\nputs 2\n")
if (run.returncode, run.stdout) != (4, b"1\nnil\n"):
    fail(f"--noprompt, exit 4: {run.returncode} {run.stdout!r} {run.stderr!r}")

sys.exit(report())
