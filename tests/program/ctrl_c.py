"""Ctrl-C in a real terminal: the tessary program on a pseudo-terminal, whose
line discipline turns the ^C byte into SIGINT, as a user's terminal does."""
import os
import re
import select
import sys
import tempfile

from tessary_test_support import Contains, Terminal, check, report

program = sys.argv[1]
marker = os.path.join(tempfile.mkdtemp(), "running")
PROMPT = re.compile(rb"tessary:\d+[>*] $")     # a prompt, waiting for input


def wait_running():
    while not os.path.exists(marker):
        select.select([], [], [], 0.01)


# The REPL: ^C stops the code and the session goes on with what it defined.
repl = Terminal(program)
repl.read_until(PROMPT)
repl.send(b"x = 41\n")
repl.read_until(PROMPT)
# (what, code, ^C presses, what the answer shows, in this order); MARK is
# where the code says it runs, so that ^C comes no earlier. The Interrupt is
# an error: red, on standard error.
mark = f"File.write({marker!r}, '')"
cases = [
    ("sleep", f"x = 1; puts 'before'; begin; {mark}; sleep; ensure; puts 'ensured'; end", 1,
     [b"before\r\nensured\r\n\x1b[1;31m", b"in `sleep': Interrupt", b"\x1b[0m\r\ntessary:"]),
    ("busy loop", f"{mark}; loop {{ x += 0 }}", 1, [b"\x1b[1;31m", b"Interrupt", b"\x1b[0m\r\ntessary:"]),
    ("waiting for input", f"{mark}; gets", 1, [b"\x1b[1;31m", b"Interrupt", b"\x1b[0m\r\ntessary:"]),
    ("rescue everything", f"loop {{ begin; {mark}; sleep; rescue Exception; end }}", 2,
     [b"\x1b[1;31m", b"Interrupt", b"\x1b[0m\r\ntessary:"]),
]
for what, code, presses, want in cases:
    if os.path.exists(marker):
        os.unlink(marker)
    repl.send(code.encode() + b"\n")
    for _ in range(presses):
        wait_running()          # (the code that rescues marks each new round)
        os.unlink(marker)
        repl.interrupt()
    # Output comes as the code writes it: the terminal's echo of ^C may sit
    # anywhere in it.
    check(what, repl.read_until(PROMPT).replace(b"^C", b""), Contains(*want))
repl.send(b"x + 1\n")
check("the session after the interrupts", repl.read_until(PROMPT), Contains(b"\r\n=> 2\r\n"))
# ^C at the prompt drops the line typed so far.
repl.send(b"x = 99")
repl.read_until(b"x = 99")
repl.interrupt()
repl.read_until(PROMPT)
repl.send(b"x\n")
check("^C at the prompt", repl.read_until(PROMPT), Contains(b"x\r\n=> 1\r\n"))
# ^C in the middle of a multi-line entry drops the whole entry.
repl.send(b"def half\n")
repl.read_until(PROMPT)
repl.interrupt()
repl.read_until(PROMPT)
repl.send(b"x\n")
check("^C in an open entry", repl.read_until(PROMPT), Contains(b"x\r\n=> 1\r\n"))
repl.end_input()
repl.wait()

# -e and a script: ^C stops the code and the program ends with status 130.
script = os.path.join(os.path.dirname(marker), "sleeps.rb")
# The marker comes after the output, so that ^C cannot stop the write itself.
sleeps = f"puts 'before'; $stdout.flush; {mark}; sleep"
with open(script, "w") as f:
    f.write(sleeps + "\n")
for what, args in [("-e", ["-e", sleeps]), ("script", [script])]:
    if os.path.exists(marker):
        os.unlink(marker)
    running = Terminal(program, *args)
    wait_running()
    running.interrupt()
    got, status = running.wait()
    check(f"{what} output", got, Contains(b"before"))
    check(f"{what}: exit status after ^C", status, 130)

sys.exit(report())
