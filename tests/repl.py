"""The tessary REPL on a pseudo-terminal, typed into as a user does: line
editing and history through libedit, multi-line entries, completion, the
history file, and how it ends."""
import os
import sys
import tempfile

import pty_session

program = sys.argv[1]
failures = []
home = tempfile.mkdtemp()


def start():
    return pty_session.start(program, env={"HOME": home})


read_until = pty_session.read_until


def check(what, got, want):
    if want not in got:
        failures.append(f"{what}: {want!r} not in {got!r}")


def finish(pid, fd):
    os.write(fd, b"\x04")
    return pty_session.read_to_end(pid, fd)[1]


pid, fd = start()
read_until(fd, b"tessary:001> ")
# (what is typed, what the REPL answers up to its next prompt)
steps = [
    ("def twice(x)\n", b"tessary:002* "),        # Ruby's parser says: go on
    ("  [x, x].sum\n", b"tessary:003* "),
    ("end\n", b"=> :twice\r\ntessary:004> "),
    ("twice(21)\n", b"=> 42\r\ntessary:005> "),
    ("\x1b[A\n", b"twice(21)\r\n=> 42\r\ntessary:006> "),   # Up: the last line again
    ("text = <<~END\n", b"tessary:007* "),       # a heredoc stays open
    ("  a {\n", b"tessary:008* "),
    ("END\n", b'=> "a {\\n"\r\ntessary:009> '),
    ("[1,\n", b"tessary:010* "),
    ("2].map { |v|\n", b"tessary:011* "),
    ("v * 3 }\n", b"=> [3, 6]\r\ntessary:012> "),
    ("puts 'printed'; nil\n", b"printed\r\n=> nil\r\ntessary:013> "),
    ("x = )\n", b"syntax error, unexpected ')'"),          # an error, not more lines
    ("undefined_name\n", b"(tessary):14:in `<main>': undefined local variable or method `undefined_name'"),
    ("_\n", b'=> nil\r\ntessary:016> '),
    ("twi\t(2)\n", b"=> 4\r\ntessary:017> "),        # completion from the interpreter
    ("text.upc\t\n", b'=> "A {\\n"\r\ntessary:018> '),
    ("Integ\t.sqrt(81)\n", b"=> 9\r\ntessary:019> "),
]
for typed, want in steps:
    os.write(fd, typed.encode())
    check(repr(typed), read_until(fd, want), want)
status = finish(pid, fd)
if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
    failures.append(f"Ctrl-D: status {status:#x}, want exit 0")

# The history file: each line, in libedit's own (vis-encoded) form.
with open(os.path.join(home, ".tessary_history"), "rb") as f:
    history = f.read()
for line in [b"def\\040twice(x)", b"twice(21)", b"v\\040*\\0403\\040}"]:
    check("history file", history, line)

# A new session recalls the last one's lines; `exit 3` ends it with 3.
pid, fd = start()
read_until(fd, b"tessary:001> ")
os.write(fd, b"\x1b[A\n")
check("recall from the file", read_until(fd, b"tessary:002> "), b"=> 9\r\n")
os.write(fd, b"exit 3\n")
status = pty_session.read_to_end(pid, fd)[1]
if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 3:
    failures.append(f"exit 3: status {status:#x}, want exit 3")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
