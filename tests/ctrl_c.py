"""Ctrl-C in a real terminal: the tessary program on a pseudo-terminal, whose
line discipline turns the ^C byte into SIGINT, as a user's terminal does."""
import os
import pty
import select
import sys
import tempfile

program = sys.argv[1]
failures = []
marker = os.path.join(tempfile.mkdtemp(), "running")


def start(*args):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(program, [program, *args])
    return pid, fd


def read_until(fd, want, seen=b""):
    """Reads until want is in what came since seen; everything read."""
    got = b""
    while want not in got:
        ready, _, _ = select.select([fd], [], [], 60)
        if not ready:
            raise SystemExit(f"no {want!r} after {got!r}")
        got += os.read(fd, 4096)
    return got


def running(code):
    """Code that marks when it runs, so that ^C comes while it does."""
    if os.path.exists(marker):
        os.unlink(marker)
    return f"File.write({marker!r}, ''); {code}"


def wait_running():
    while not os.path.exists(marker):
        select.select([], [], [], 0.01)


def check(what, got, want):
    if want not in got:
        failures.append(f"{what}: {want!r} not in {got!r}")


# The REPL: ^C stops the code and the session goes on with what it defined.
pid, fd = start()
read_until(fd, b"> ")
os.write(fd, b"x = 41\n")
read_until(fd, b"> ")
# (what, code, ^C presses, what the answer shows); MARK is where the code
# says it runs, so that ^C comes no earlier.
mark = f"File.write({marker!r}, '')"
cases = [
    ("sleep", f"x = 1; puts 'before'; begin; {mark}; sleep; ensure; puts 'ensured'; end", 1,
     b"before\r\nensured\r\nInterrupt\r\n> "),
    ("busy loop", f"{mark}; loop {{ x += 0 }}", 1, b"Interrupt\r\n> "),
    ("rescue everything", f"loop {{ begin; {mark}; sleep; rescue Exception; end }}", 2,
     b"Interrupt\r\n> "),
]
for what, code, presses, want in cases:
    if os.path.exists(marker):
        os.unlink(marker)
    os.write(fd, code.encode() + b"\n")
    for _ in range(presses):
        wait_running()          # (the code that rescues marks each new round)
        os.unlink(marker)
        os.write(fd, b"\x03")
    check(what, read_until(fd, b"> "), want)
os.write(fd, b"x + 1\n")
check("the session after the interrupts", read_until(fd, b"> "), b"\r\n2\r\n")
# ^C at the prompt drops the line typed so far.
os.write(fd, b"x = 99")
read_until(fd, b"x = 99")
os.write(fd, b"\x03")
read_until(fd, b"> ")
os.write(fd, b"x\n")
check("^C at the prompt", read_until(fd, b"> "), b"x\r\n1\r\n")
os.write(fd, b"\x04")
os.waitpid(pid, 0)

# -e: ^C stops the code and the program ends with status 130.
pid, fd = start("-e", running("puts 'before'; sleep"))
wait_running()
os.write(fd, b"\x03")
got = b""
try:
    while True:
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        got += chunk
except OSError:
    pass
_, status = os.waitpid(pid, 0)
check("-e output", got, b"before")
if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 130:
    failures.append(f"-e after ^C: status {status:#x}, want exit 130")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
