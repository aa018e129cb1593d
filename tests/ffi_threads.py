"""A Python host calling from threading threads, with the interpreter on a
thread of its own: ctypes lets go of the GIL during each call, so the calls
of the threads really come at once."""
import ctypes
import os
import sys
import threading

os.environ["TESSARY_THREAD"] = "own"
lib = ctypes.CDLL(sys.argv[1])
lib.ConnectRuby.restype = ctypes.c_char_p
lib.ConnectRuby.argtypes = [ctypes.c_void_p]
for name in ("EvalRuby", "GetRubyOutput", "GetRubyError"):
    getattr(lib, name).restype = ctypes.c_void_p
lib.EvalRuby.argtypes = [ctypes.c_char_p]
lib.GetRubyOutput.argtypes = [ctypes.c_char_p]
lib.FreeRubyText.argtypes = [ctypes.c_void_p]
failures = []


def take(block):
    if block is None:
        return None
    text = ctypes.string_at(block)
    lib.FreeRubyText(block)
    return text


# Connected from a pool thread, not the main one.
connected = []
t = threading.Thread(target=lambda: connected.append(lib.ConnectRuby(None)))
t.start()
t.join()
if connected != [b"Ruby interpreter connected!"]:
    failures.append(f"connect: {connected!r}")


def worker(n):
    for i in range(300):
        answer = take(lib.EvalRuby(f"print 'w{n}'; {n} * 1000 + {i}".encode()))
        output = take(lib.GetRubyOutput(b"none"))
        if answer != str(n * 1000 + i).encode() or output != f"w{n}\r\n".encode():
            failures.append(f"thread {n}, call {i}: {answer!r} / {output!r}")
            return


threads = [threading.Thread(target=worker, args=(n,)) for n in range(4)]
for t in threads:
    t.start()
for t in threads:
    t.join()
# A Ruby thread started by one call has run by the next, though the host
# only slept.
take(lib.EvalRuby(b"$n = 0; Thread.new { 50.times { $n += 1; sleep 0.001 } }; 1"))
threading.Event().wait(0.5)
n = take(lib.EvalRuby(b"$n"))
if n != b"50":
    failures.append(f"Ruby thread between calls: {n!r}")
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
