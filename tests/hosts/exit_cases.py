"""How a host process ends with the interpreter in it: for each case, a host
(exit_host) evaluates code and ends in its own way, and its output, exit
status and files are compared with what ruby does for the same code. Every
case runs under a time limit, so that a hang fails it.
    exit_cases.py LIBRARY HOST [HOST...] [-- RUNNER...]
Each host (one per C runtime on Windows) runs the table; a runner (Wine)
means Windows hosts."""
import os
import subprocess
import sys
import tempfile

from tessary_test_support import fail, report

ARGS = sys.argv[1:] + ["--"]
LIBRARY, HOSTS, RUNNER = ARGS[0], ARGS[1:ARGS.index("--")], ARGS[ARGS.index("--") + 1:-1]
WINDOWS = bool(RUNNER)
# Emulated 32-bit Windows runs several times slower.
LIMIT = 240 if os.environ.get("WIN32_TIMEOUT") else 60

# No thread waits for its turn when the evaluation ends: Wine ends a
# process's threads one at a time, and a thread waiting for the interpreter's
# lock when its holder ends first reports the lock abandoned. The code's
# thread is asleep, and a short sleep lets the library's interrupt watcher,
# new in the first evaluation, reach its own wait outside the lock.
ORDER = ('at_exit { puts "at_exit 1" }; END { puts "END" }; at_exit { $stderr.puts "at_exit 2" }; '
         'q = Queue.new; $t = Thread.new { begin; q << 1; sleep; ensure; puts "thread ended"; end }; q.pop; '
         'Thread.pass until $t.stop?; sleep 0.1; '
         '$keep = Object.new; ObjectSpace.define_finalizer($keep, proc { puts "finalizer" })')
WRITE = 'f = File.open(ENV["OUT_FILE"], "w"); f.write("data"); STDOUT.sync = false; STDOUT.write("stdout ")'
FAIL = 'at_exit { raise "boom" }'
EXIT3 = 'at_exit { exit 3 }; at_exit { puts "after exit? no: before" }'
BUSY = 'File.write(ENV["OUT_FILE"] + ".busy", ""); sleep'
FIDDLE = ('require "fiddle"; '
          'Fiddle::Function.new(Fiddle.dlopen(nil)["exit"], [Fiddle::TYPE_INT], Fiddle::TYPE_VOID).call(7)')

# name, how the host ends, codes, exit status, whether ruby's end of program
# runs (its output, on the process's streams, is then ruby's for the codes)
CASES = [
    ("return from main", "return", [ORDER, WRITE], 0, True),
    ("exit()", "exit", [ORDER, WRITE], 4, True),
    ("an at_exit block fails", "return", [FAIL, WRITE], 0, True),
    ("exit in an at_exit block", "exit", [EXIT3, WRITE], 4, True),
    ("exit() on another thread", "thread", [ORDER, WRITE], 5, False),
    ("exit() on another thread during an evaluation", "busy", [ORDER, WRITE, BUSY], 6, False),
    ("ended without the C runtime's exit", "immediate", [ORDER, WRITE], 8, False),
    ("never connected", "unconnected", [], 0, False),
]
# (On Windows each host's C runtime has an exit of its own, which the code
# would have to find by the runtime the host was linked with.)
if not WINDOWS:
    CASES.append(("exit() from evaluated code", "return", [ORDER, WRITE, FIDDLE], 7, False))

# CloseRuby before the host returns: its outcome and output as the host
# prints them, then nothing more at the process's end.
CLOSE_CASES = [
    ([ORDER, WRITE], "stdout status 0, : \nat_exit 2\nEND\nat_exit 1\nthread ended\nfinalizer\n", "data"),
    ([FAIL, WRITE], "stdout status 1, RuntimeError: boom\neval:1:in `block in <main>': boom (RuntimeError)\n",
     "data"),
    ([EXIT3], "status 3, SystemExit: exit\nafter exit? no: before\n", ""),
]


# On the interpreter's own thread: a Ruby thread that keeps Ruby's lock (a C
# function called with the lock held, for two minutes) when the host ends.
# The end of program cannot be run; the process ends anyway, at once. (Not
# under the 32-bit emulation, where that mode is not tested.)
SLEEP_WITH_LOCK = ('Fiddle::Function.new(Fiddle.dlopen("kernel32")["Sleep"], [Fiddle::TYPE_INT], Fiddle::TYPE_INT, '
                   'need_gvl: true).call(120_000)' if WINDOWS else
                   'Fiddle::Function.new(Fiddle.dlopen(nil)["sleep"], [Fiddle::TYPE_INT], Fiddle::TYPE_INT, '
                   'need_gvl: true).call(120)')
HOLDER = ('require "fiddle"; at_exit { puts "at_exit" }; '
          'Thread.new { sleep 0.2; ' + SLEEP_WITH_LOCK + ' }; nil')
OWN_CASES = [] if os.environ.get("WIN32_TIMEOUT") else [
    ("a Ruby thread keeps Ruby's lock as the host ends", "later", [HOLDER], 0),
]

MINITEST = ('require "minitest/autorun"; class T < Minitest::Test; def test_fails = assert(false); '
            'def test_passes = assert(true); end; nil')

# A test file's tests run at the end, through either way; the part of the
# output that does not change from run to run.
MINITEST_CASES = [
    ("return", 0, "stdout", "2 runs, 2 assertions, 1 failures, 0 errors, 0 skips"),
    ("close", 0, "stdout", "status 1, SystemExit: exit\n"),
    ("close", 0, "stdout", "2 runs, 2 assertions, 1 failures, 0 errors, 0 skips"),
]


def ruby_run(codes, out_file):
    """What ruby prints for the codes run as one program."""
    env = dict(os.environ, OUT_FILE=out_file)
    done = subprocess.run(["ruby", "--disable=gems", "-e", "\n".join(codes)], env=env,
                          capture_output=True, text=True, timeout=60)
    return done.stdout, done.stderr.replace("-e:", "eval:")


def run_host(host, mode, codes, out_file, retried=False):
    """The host's run, after emptying the file the codes write."""
    open(out_file, "w").close()
    if os.path.exists(out_file + ".busy"):
        os.remove(out_file + ".busy")
    env = dict(os.environ, OUT_FILE=out_file)
    done = subprocess.run(RUNNER + [host, LIBRARY, mode] + codes, env=env, capture_output=True, text=True,
                          timeout=LIMIT)
    # Wine itself dying of a Unix signal (seen now and then at a process's
    # end on CI) is Wine's failure: a Windows program's own fault ends as a
    # Windows exception. Such a run is made once more.
    if WINDOWS and done.returncode < 0 and not retried:
        print(f"Wine died of signal {-done.returncode}; once more")
        return run_host(host, mode, codes, out_file, retried=True)
    return done


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for (case, mode, codes, status, ends), host in [(c, h) for h in HOSTS for c in CASES]:
            name = f"{os.path.basename(host)}, {case}" if len(HOSTS) > 1 else case
            out_file = os.path.join(tmp, "out.txt")
            try:
                done = run_host(host, mode, codes, out_file)
            except subprocess.TimeoutExpired:
                fail(f"{name}: the host did not end")
                continue
            written = open(out_file).read()
            if done.returncode != status:
                fail(f"{name}: status {done.returncode}, expected {status}; {done.stderr}")
            if ends:
                out, err = ruby_run(codes, out_file + ".ruby")
                ruby_written = open(out_file + ".ruby").read() if os.path.exists(out_file + ".ruby") else ""
                # ruby's line numbers count the codes as lines of one program
                err = err.replace("eval:2:", "eval:1:").replace("eval:3:", "eval:1:")
                for what, got, expected in (("output", done.stdout, out), ("errors", done.stderr, err),
                                            ("file", written, ruby_written)):
                    if got != expected:
                        fail(f"{name}: {what} {got!r}, ruby's {expected!r}")
            else:
                # Only what the evaluations themselves wrote out; the file's
                # buffered data is lost, as it is when ruby is killed.
                printed = "stdout " if WRITE in codes else ""
                if (done.stdout, done.stderr, written) != (printed, "", ""):
                    fail(f"{name}: nothing to run, yet {done.stdout!r} {done.stderr!r} {written!r}")
            print(f"{name}: status {done.returncode}")
        for codes, printed, data in CLOSE_CASES:
            out_file = os.path.join(tmp, "out.txt")
            try:
                done = run_host(HOSTS[0], "close", codes, out_file)
            except subprocess.TimeoutExpired:
                fail(f"CloseRuby {codes}: the host did not end")
                continue
            got = (done.returncode, done.stdout, done.stderr, open(out_file).read())
            if got != (0, printed, "", data):
                fail(f"CloseRuby {codes}: {got!r}, expected {(0, printed, '', data)!r}")
        for case, mode, codes, status in OWN_CASES:
            env = dict(os.environ, TESSARY_THREAD="own")
            try:
                done = subprocess.run(RUNNER + [HOSTS[0], LIBRARY, mode] + codes, env=env, capture_output=True,
                                      text=True, timeout=LIMIT)
            except subprocess.TimeoutExpired:
                fail(f"own thread, {case}: the host did not end")
                continue
            if (done.returncode, done.stdout) != (status, ""):
                fail(f"own thread, {case}: {done.returncode} {done.stdout!r} {done.stderr!r}")
            print(f"own thread, {case}: status {done.returncode}")
        # (The Windows build carries the bundled gems; ruby here may not.)
        has_minitest = WINDOWS or subprocess.run(["ruby", "-e", 'require "minitest"'],
                                                 capture_output=True).returncode == 0
        for mode, status, stream, part in MINITEST_CASES if has_minitest else []:
            done = subprocess.run(RUNNER + [HOSTS[0], LIBRARY, mode, MINITEST], capture_output=True, text=True,
                                  timeout=LIMIT)
            if done.returncode != status or part not in getattr(done, stream):
                fail(f"minitest, {mode}: {done.returncode} {done.stdout!r} {done.stderr!r}")
    return report()


if __name__ == "__main__":
    sys.exit(main())
