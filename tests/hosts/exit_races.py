"""A host that ends while evaluated code prints: every way of ending, in both
modes, many times over on a machine made busy, must end with the host's
status and without a crash or a report of a crashed interpreter.
    exit_races.py LIBRARY EXIT_HOST [RUNS]"""
import os
import subprocess
import sys
import tempfile

from tessary_test_support import fail, report

LIBRARY, HOST = sys.argv[1], sys.argv[2]
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 20

# A Ruby thread that prints for good: in own-thread mode it also prints
# between calls, while the host ends.
PRINTER = 'Thread.new { loop { puts "x" * 200 } }; sleep 0.02'
# An evaluation that prints until the host's other thread ends the process.
PRINTING = 'File.write(ENV["OUT_FILE"] + ".busy", ""); loop { puts "y" * 200 }'
# The C runtime's exit() reached from evaluated code while the printer runs.
FIDDLE = ('require "fiddle"; '
          'Fiddle::Function.new(Fiddle.dlopen(nil)["exit"], [Fiddle::TYPE_INT], Fiddle::TYPE_VOID).call(7)')

# mode of the interpreter, how the host ends, codes, exit status
CASES = [
    ("default", "busy", [PRINTER, PRINTING], 6),
    ("default", "thread", [PRINTER], 5),
    ("default", "return", [PRINTER, FIDDLE], 7),
    ("own", "return", [PRINTER], 0),
    ("own", "exit", [PRINTER], 4),
    ("own", "thread", [PRINTER], 5),
    ("own", "busy", [PRINTER, PRINTING], 6),
    ("own", "return", [PRINTER, FIDDLE], 7),
]


def stacks(pid):
    """The threads' stacks of a host that did not end, when gdb is there: a
    hang seen only on another machine then shows where it waits."""
    try:
        done = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"(no stacks: {error})"
    return "\n".join(line for line in done.stdout.splitlines() if line.startswith(("#", "Thread")))


def run_host(args, env):
    """The exit status and standard error of one run, or None for a host that
    did not end in time (its stacks printed)."""
    # Standard output is not kept: at the end of program the printer writes
    # to it until its thread ends, which a slow (checking) build makes
    # gigabytes. Standard error goes to a file: nothing has to read it while
    # the host runs.
    with tempfile.TemporaryFile() as err:
        host = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        try:
            status = host.wait(timeout=60)
        except subprocess.TimeoutExpired:
            print(f"did not end within 60 s: {args[2:]}\n{stacks(host.pid)}", flush=True)
            host.kill()
            host.wait()
            return None, b""
        err.seek(0)
        return status, err.read()


def main():
    # Two busy loops: the host's threads then lose the processor at any point.
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(2)]
    try:
        with tempfile.TemporaryDirectory() as tmp:
            out_file = os.path.join(tmp, "out")
            for mode, end, codes, status in CASES:
                name = f"{mode} mode, {end}{' from evaluated code' if FIDDLE in codes else ''}"
                env = dict(os.environ, OUT_FILE=out_file, TESSARY_THREAD=mode)
                bad = []
                for _ in range(RUNS):
                    if os.path.exists(out_file + ".busy"):
                        os.remove(out_file + ".busy")
                    got, stderr = run_host([HOST, LIBRARY, end] + codes, env)
                    if got is None:
                        bad.append("did not end")
                    elif got != status or b"[BUG]" in stderr:
                        bad.append(f"status {got}: {stderr[-300:]!r}")
                if bad:
                    fail(f"{name}: {len(bad)} of {RUNS} runs went wrong, first: {bad[0]}")
                print(f"{name}: {RUNS - len(bad)} of {RUNS} runs ended with status {status}", flush=True)
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()
    return report()


if __name__ == "__main__":
    sys.exit(main())
