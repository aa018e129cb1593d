"""Ctrl-C in a real terminal: the tessary program on a pseudo-terminal, whose
line discipline turns the ^C byte into SIGINT, as a user's terminal does."""
import os
import re
import select
import sys
import tempfile

import pty_session

program = sys.argv[1]
failures = []
marker = os.path.join(tempfile.mkdtemp(), "running")


def start(*args):
    return pty_session.start(program, *args)


PROMPT = re.compile(rb"tessary:\d+[>*] $")     # a prompt, waiting for input


read_until = pty_session.read_until


def wait_running():
    while not os.path.exists(marker):
        select.select([], [], [], 0.01)


def check(what, got, want):
    if want not in got:
        failures.append(f"{what}: {want!r} not in {got!r}")


# The REPL: ^C stops the code and the session goes on with what it defined.
pid, fd = start()
read_until(fd, PROMPT)
os.write(fd, b"x = 41\n")
read_until(fd, PROMPT)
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
    os.write(fd, code.encode() + b"\n")
    for _ in range(presses):
        wait_running()          # (the code that rescues marks each new round)
        os.unlink(marker)
        os.write(fd, b"\x03")
    # Output comes as the code writes it: the terminal's echo of ^C may sit
    # anywhere in it.
    got = read_until(fd, PROMPT).replace(b"^C", b"")
    at = 0
    for part in want:
        at = got.find(part, at)
        if at < 0:
            failures.append(f"{what}: {part!r} not in order in {got!r}")
            break
os.write(fd, b"x + 1\n")
check("the session after the interrupts", read_until(fd, PROMPT), b"\r\n=> 2\r\n")
# ^C at the prompt drops the line typed so far.
os.write(fd, b"x = 99")
read_until(fd, b"x = 99")
os.write(fd, b"\x03")
read_until(fd, PROMPT)
os.write(fd, b"x\n")
check("^C at the prompt", read_until(fd, PROMPT), b"x\r\n=> 1\r\n")
# ^C in the middle of a multi-line entry drops the whole entry.
os.write(fd, b"def half\n")
read_until(fd, PROMPT)
os.write(fd, b"\x03")
read_until(fd, PROMPT)
os.write(fd, b"x\n")
check("^C in an open entry", read_until(fd, PROMPT), b"x\r\n=> 1\r\n")
os.write(fd, b"\x04")
os.waitpid(pid, 0)

# -e and a script: ^C stops the code and the program ends with status 130.
script = os.path.join(os.path.dirname(marker), "sleeps.rb")
# The marker comes after the output, so that ^C cannot stop the write itself.
sleeps = f"puts 'before'; $stdout.flush; {mark}; sleep"
with open(script, "w") as f:
    f.write(sleeps + "\n")
for what, args in [("-e", ["-e", sleeps]), ("script", [script])]:
    if os.path.exists(marker):
        os.unlink(marker)
    pid, fd = start(*args)
    wait_running()
    os.write(fd, b"\x03")
    got, status = pty_session.read_to_end(pid, fd)
    check(f"{what} output", got, b"before")
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 130:
        failures.append(f"{what} after ^C: status {status:#x}, want exit 130")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
