"""A host that forks after connecting, in C (fork_host) and in Python
(os.fork), in both modes: the child's calls are refused with the reason,
the child ends at once, its exit runs nothing of the interpreter, and the
parent goes on as before. Every run has a time limit, so a hang fails it.
    fork_cases.py LIBRARY FORK_HOST"""
import ctypes
import os
import subprocess
import sys

from tessary_test_support import Contains, check, fail, load_library, report

LIBRARY, HOST = sys.argv[1], sys.argv[2]
REFUSED = ("The Ruby interpreter stays in the process that started it: "
           "a child that the host forked cannot use it")


def c_host(mode, where, end):
    name = f"C host, {mode} mode, fork {where}, child {end}s"
    env = dict(os.environ, TESSARY_THREAD=mode)
    try:
        done = subprocess.run([HOST, LIBRARY, where, end], env=env, capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        fail(f"{name}: did not end")
        return
    out = done.stdout
    check(f"{name}: status", done.returncode, 0)
    check(f"{name}: the child is refused", out, Contains("child: ", f"=> {REFUSED}"))
    check(f"{name}: the child's end", out, Contains(f"parent: child ended with {3 if end == 'exit' else 0}"))
    check(f"{name}: the parent goes on", out, Contains("parent: [$t.alive?, 1 + 1].inspect => [true, 2]"))
    check(f"{name}: at_exit runs in the parent alone", (out.count("at_exit in the parent"),
                                                         out.count("at_exit in the child")), (1, 0))
    print(f"{name}: ok")


def python_host():
    """os.fork() in a Python host; the child ends through sys.exit."""
    lib, take = load_library(LIBRARY)
    lib.ConnectRuby(None)
    take(lib.EvalRuby(b"at_exit { puts 'at_exit' }; 1"))
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        answer = take(lib.EvalRuby(b"1 + 1"))
        error = take(lib.GetRubyError())
        os.write(write, repr((answer, error)).encode())
        os.close(write)
        sys.exit(0)     # Python's own end, then the C runtime's exit()
    os.close(write)
    got = b""
    while chunk := os.read(read, 4096):
        got += chunk
    _, status = os.waitpid(pid, 0)
    check("Python host: the child's answer", got.decode(), repr((None, REFUSED.encode())))
    check("Python host: the child's status", os.waitstatus_to_exitcode(status), 0)
    check("Python host: the parent goes on", take(lib.EvalRuby(b"1 + 1")), b"2")
    print("Python host: ok")


def main():
    if len(sys.argv) > 3 and sys.argv[3] == "--python":
        python_host()
        return report()
    for mode in ("default", "own"):
        for where, end in (("here", "return"), ("here", "exit"), ("thread", "exit")):
            c_host(mode, where, end)
        # The Python host in a process of its own, in each mode.
        env = dict(os.environ, TESSARY_THREAD=mode)
        try:
            done = subprocess.run([sys.executable, __file__, LIBRARY, HOST, "--python"], env=env,
                                  capture_output=True, text=True, timeout=60)
            check(f"Python host, {mode} mode", (done.returncode, done.stdout.count("at_exit")), (0, 1))
            if done.returncode:
                fail(done.stdout + done.stderr)
        except subprocess.TimeoutExpired:
            fail(f"Python host, {mode} mode: did not end")
    return report()


if __name__ == "__main__":
    sys.exit(main())
