"""What the Python tests share: their failures and check, the library
loaded through ctypes, and a program on a terminal of its own.

A test collects its failures and goes on, so that one run shows them all;
its last line is sys.exit(report())."""
import ctypes
import re

failures = []


def fail(message):
    failures.append(message)


class Contains:
    """What check wants of a text: these parts in it, in this order."""

    def __init__(self, *parts):
        self.parts = parts

    def missing(self, got):
        """Why got falls short, or None."""
        at = 0
        for part in self.parts:
            at = got.find(part, at)
            if at < 0:
                where = "not in order in" if len(self.parts) > 1 else "not in"
                return f"{part!r} {where} {got!r}"
            at += len(part)
        return None


def check(what, got, want):
    """got is want, or, for want a Contains, holds its parts."""
    if isinstance(want, Contains):
        missing = want.missing(got)
        if missing:
            fail(f"{what}: {missing}")
    elif got != want:
        fail(f"{what}: got {got!r}, want {want!r}")


def report():
    """Prints the failures; the test's exit status."""
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


def load_library(path):
    """The library through ctypes, and take, which gives the text of a block
    the host owns and frees the block (None for no block)."""
    lib = ctypes.CDLL(path)
    lib.ConnectRuby.restype = ctypes.c_char_p       # static text: never freed
    lib.ConnectRuby.argtypes = [ctypes.c_void_p]
    lib.GetTessaryVersion.restype = ctypes.c_char_p  # static text: never freed
    lib.GetTessaryVersion.argtypes = []
    # A block the host owns is a c_void_p: c_char_p would copy the text into a
    # Python bytes object and drop the pointer, so the block could never be freed.
    for name in ("EvalRuby", "GetRubyOutput", "FindConnectedWindow", "GetRubyError"):
        getattr(lib, name).restype = ctypes.c_void_p
    lib.EvalRuby.argtypes = [ctypes.c_char_p]
    lib.GetRubyOutput.argtypes = [ctypes.c_char_p]
    lib.FindConnectedWindow.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.GetRubyError.argtypes = []
    lib.FreeRubyText.restype = None
    lib.FreeRubyText.argtypes = [ctypes.c_void_p]

    def take(block):
        if block is None:
            return None
        text = ctypes.string_at(block)
        lib.FreeRubyText(block)
        return text

    return lib, take


# The REPL waiting for a new entry.
PROMPT = re.compile(rb"tessary:\d+> ")


class Terminal:
    """A program on a pseudo-terminal of its own, typed into as a user types:
    the terminal echoes what is typed, and its line discipline turns ^C into
    SIGINT and ^D into the end of the input. env is the program's whole
    environment (this process's unless given)."""

    def __init__(self, program, *args, env=None, cwd=None, width=80, timeout=60):
        import pexpect       # (only the tests that use a terminal need it)
        self.eof = pexpect.EOF
        self.session = pexpect.spawn(program, list(args), env=env, cwd=cwd, dimensions=(24, width),
                                     timeout=timeout)

    def send(self, typed):
        self.session.send(typed)

    def paste(self, typed):
        """typed as a paste comes, in pieces, with what the program shows
        meanwhile read and dropped: a terminal whose output nobody reads
        stops the program at its echo, and with it the reading of the rest."""
        import pexpect
        for start in range(0, len(typed), 1000):
            self.session.send(typed[start:start + 1000])
            while True:
                try:
                    self.session.read_nonblocking(65536, timeout=0)
                except pexpect.TIMEOUT:
                    break

    def interrupt(self):
        """^C, as a user's terminal sends it (whatever the line editor has
        made of the terminal's settings)."""
        self.session.send(b"\x03")

    def end_input(self):
        """^D, as a user's terminal sends it."""
        self.session.send(b"\x04")

    def read_until(self, want):
        """Everything shown since the last read, up to and with want (bytes,
        or a compiled pattern)."""
        if isinstance(want, re.Pattern):
            self.session.expect(want)
        else:
            self.session.expect_exact(want)
        return self.session.before + self.session.after

    def answer(self, typed, prompt=PROMPT):
        """What the program shows after typed, up to its next prompt."""
        self.send(typed)
        self.session.expect(prompt)
        return self.session.before

    def wait(self):
        """Everything the program still shows, and how it ended: its exit
        status, or minus the signal that ended it."""
        self.session.expect(self.eof)
        rest = self.session.before
        self.session.wait()
        self.session.close()
        status = self.session.exitstatus
        return rest, status if status is not None else -self.session.signalstatus
