"""A host in another language: Python calling the exports through ctypes,
then the host program as a user runs it."""
import os
import subprocess
import sys
import tempfile

from tessary_test_support import check, load_library, report

library, program, version = sys.argv[1], sys.argv[2], sys.argv[3]
lib, take = load_library(library)


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


os.environ.pop("DISPLAY", None)
check("find, no display", take(lib.FindConnectedWindow(b"x", None)), b"0")
check("before connect", take(lib.EvalRuby(b"1+1")), b"Ruby interpreter not loaded!")
check("connect", lib.ConnectRuby(None), b"Ruby interpreter connected!")
check("connect again", lib.ConnectRuby(b"anything"), b"Ruby interpreter was connected before!")
check("1+1", take(lib.EvalRuby(b"1+1")), b"2")
check("float", take(lib.EvalRuby(b"10.0/4")), b"2.5")
check("string", take(lib.EvalRuby("'h\u00e9'.upcase".encode())), "H\u00c9".encode())
check("error", take(lib.EvalRuby(b"raise 'boom'")), b"boom")
check("printed", take(lib.EvalRuby(b"puts 'a'; print 'b'; nil")), b"")
check("output", take(lib.GetRubyOutput(b"none")), b"a\r\nb\r\n")
check("array", take(lib.EvalRuby(b"[1, 2]")), None)
check("why", take(lib.GetRubyError()), b"Invalid variant type conversion")
check("no output", take(lib.GetRubyOutput(None)), b"")
lib.FreeRubyText(None)
check("version", lib.GetTessaryVersion().startswith(f"{version} (ruby 3.1.".encode()), True)

# Results released with FreeRubyText leave the process's size flat: 100,000
# results of 1 KB each would add 100 MB if they stayed.
lib.EvalRuby(b"$kb = 'x' * 1024; nil")
def churn(count):
    for _ in range(count):
        take(lib.EvalRuby(b"$kb"))
        take(lib.GetRubyOutput(b"none"))
if "ASAN_OPTIONS" not in os.environ:  # the sanitizer holds freed blocks back
    churn(10_000)
    before = resident_bytes()
    churn(100_000)
    grown = resident_bytes() - before
    check("RSS growth under 10 MB after 100,000 released results", grown < 10 << 20, True)

run = subprocess.run([program, "-t", "puts 'hi'", "-t", "6*7"], capture_output=True)
check("tessary -t", (run.returncode, run.stdout), (0, b"hi\n\n42\n"))  # puts answers nil
run = subprocess.run([program, "-t", "print 'p'; [1]"], capture_output=True)
check("tessary array", (run.returncode, run.stdout, run.stderr),
      (1, b"p\n", b"tessary: no result: Invalid variant type conversion\n"))
with tempfile.NamedTemporaryFile("w", suffix=".rb") as f:
    f.write("def greet(n)\n  \"hello #{n}\"\nend\nputs greet('file')\n")
    f.flush()
    run = subprocess.run([program, f.name], capture_output=True)
    check("tessary FILE", (run.returncode, run.stdout), (0, b"hello file\n"))
run = subprocess.run([program], input=b"puts 6 *\n 7\n", capture_output=True)
check("tessary < code", (run.returncode, run.stdout), (0, b"42\n"))   # a script: no answer

check("find after connect", take(lib.FindConnectedWindow(b"x", b"y")), b"0")
# Without a display to search: an error and status 1, never the "0" of no
# such window (the window tests search a real display).
env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
run = subprocess.run([program, "--find", "x"], capture_output=True, env=env)
check("tessary --find, no display", (run.returncode, run.stdout, run.stderr),
      (1, b"", b"tessary: --find: no X display: DISPLAY is not set\n"))

sys.exit(report())
