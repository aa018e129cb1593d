"""A Python host calling from threading threads, with the interpreter on a
thread of its own: ctypes lets go of the GIL during each call, so the calls
of the threads really come at once."""
import os
import sys
import threading

from tessary_test_support import check, fail, load_library, report

os.environ["TESSARY_THREAD"] = "own"
lib, take = load_library(sys.argv[1])

# Connected from a pool thread, not the main one.
connected = []
t = threading.Thread(target=lambda: connected.append(lib.ConnectRuby(None)))
t.start()
t.join()
check("connect", connected, [b"Ruby interpreter connected!"])


def worker(n):
    for i in range(300):
        answer = take(lib.EvalRuby(f"print 'w{n}'; {n} * 1000 + {i}".encode()))
        output = take(lib.GetRubyOutput(b"none"))
        if answer != str(n * 1000 + i).encode() or output != f"w{n}\r\n".encode():
            fail(f"thread {n}, call {i}: {answer!r} / {output!r}")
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
check("Ruby thread between calls", take(lib.EvalRuby(b"$n")), b"50")
sys.exit(report())
