"""The tessary program on a pseudo-terminal, for the tests that type into it
as a user does (its line discipline turns ^C into SIGINT)."""
import os
import pty
import re
import select


def start(program, *args, env=None):
    """Starts program with args on a new terminal; (pid, terminal fd)."""
    pid, fd = pty.fork()
    if pid == 0:
        if env:
            os.environ.update(env)
        os.execv(program, [program, *args])
    return pid, fd


def read_until(fd, want):
    """Reads until want (bytes, or a pattern) is in what came; everything read."""
    got = b""
    while not (want.search(got) if isinstance(want, re.Pattern) else want in got):
        ready, _, _ = select.select([fd], [], [], 60)
        if not ready:
            raise SystemExit(f"no {want!r} after {got!r}")
        got += os.read(fd, 4096)
    return got


def read_to_end(pid, fd):
    """Everything the program still writes, and its wait status once it ended."""
    got = b""
    try:
        while chunk := os.read(fd, 4096):
            got += chunk
    except OSError:     # the terminal is gone with the program
        pass
    return got, os.waitpid(pid, 0)[1]
