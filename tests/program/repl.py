"""The tessary REPL on a pseudo-terminal, typed into as a user does: line
editing and history through libedit, multi-line entries, completion, the
history file, and how it ends."""
import os
import sys
import tempfile

from tessary_test_support import Contains, Terminal, check, report

program = sys.argv[1]
home = tempfile.mkdtemp()


def start():
    return Terminal(program, env=dict(os.environ, HOME=home))


repl = start()
repl.read_until(b"tessary:001> ")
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
    repl.send(typed.encode())
    check(repr(typed), repl.read_until(want), Contains(want))
repl.end_input()
check("Ctrl-D: exit status", repl.wait()[1], 0)

# The history file: each line, in libedit's own (vis-encoded) form.
with open(os.path.join(home, ".tessary_history"), "rb") as f:
    history = f.read()
for line in [b"def\\040twice(x)", b"twice(21)", b"v\\040*\\0403\\040}"]:
    check("history file", history, Contains(line))

# A new session recalls the last one's lines; `exit 3` ends it with 3.
repl = start()
repl.read_until(b"tessary:001> ")
repl.send(b"\x1b[A\n")
check("recall from the file", repl.read_until(b"tessary:002> "), Contains(b"=> 9\r\n"))
repl.send(b"exit 3\n")
check("exit 3: exit status", repl.wait()[1], 3)

sys.exit(report())
