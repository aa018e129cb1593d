#!/bin/sh
# Sets up and runs what the plain test suite cannot show: the whole suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, under GC stress and
# after a compaction check; bounded fuzzing; the export tests under memcheck.
# FUZZ_SECONDS sets each fuzz target's time (default 90).
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh clang libclang-rt-14-dev valgrind
jobs=$(nproc)

step() { printf '\n==== %s\n' "$*"; }

build() {
    cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_WERROR=ON "$2" >/dev/null
    cmake --build "$1" -j "$jobs" >/dev/null
}

# suite DIR [VAR=VALUE]: the whole suite in DIR, with VAR set for every test.
suite() {
    step "test suite in $1 ${2:-}"
    # The whole log only when something failed, and then the script fails.
    if ! (cd "$1" && env ${2:-} ctest -j "$jobs" --output-on-failure >ctest.log 2>&1); then
        cat "$1/ctest.log"
        exit 1
    fi
    tail -n 3 "$1/ctest.log"
}

build build-asan -DTESSARY_SANITIZE=ON
suite build-asan
# One checking build, its suite run once per check.
build build-gc-check -DTESSARY_GC_CHECK=ON
suite build-gc-check TESSARY_GC_CHECK=stress
suite build-gc-check TESSARY_GC_CHECK=compact

# Fuzzing. Crashes are written to build-fuzz/run and end the script.
seconds=${FUZZ_SECONDS:-90}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_WERROR=ON \
    -DTESSARY_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_text fuzz_eval >/dev/null
mkdir -p build-fuzz/run build-fuzz/corpus-text build-fuzz/corpus-eval
# A fuzzer is one process on one core, so the two run side by side.
fuzz() {
    target=$1
    shift
    (cd build-fuzz/run && "../fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "$@" \
        >"$target.log" 2>&1)
}
report() {
    step "fuzzing $1 for $seconds s"
    if [ "$2" != 0 ]; then
        tail -n 40 "build-fuzz/run/$1.log"
        return 1
    fi
    grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/run/$1.log" || true
}
fuzz fuzz_text ../corpus-text &
text_fuzzer=$!
# Interpreter memory is the collector's to reclaim, not a leak per input.
# Ruby's allocations beyond 2 GB fail as NoMemoryError in the code, not as an
# out-of-memory of the whole run. (The sanitizer's operator new cannot fail
# softly: it aborts, so the bound sits well above the largest result our own
# code copies, an array of the 2 million elements the fuzzer allows.) The
# harness stops inputs after 2 to 3 s; a big-number operation that began
# before then cannot be stopped and may take a few seconds more, so a hang is
# what runs past 30 s. use_sigaltstack=0 for the reason the test suite gives
# (tests/CMakeLists.txt): a Ruby thread's end would otherwise abort the run.
eval_rc=0
(export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=2048:intercept_tls_get_addr=0:use_sigaltstack=0:detect_leaks=0
 fuzz fuzz_eval -timeout=30 -rss_limit_mb=8192 -detect_leaks=0 ../corpus-eval ../../fuzz/seeds/eval) || eval_rc=$?
text_rc=0
wait "$text_fuzzer" || text_rc=$?
fuzz_failed=0
report fuzz_text $text_rc || fuzz_failed=1
report fuzz_eval $eval_rc || fuzz_failed=1
[ $fuzz_failed = 0 ]

# memcheck over the export tests, each case in a process of its own.
step "export tests under memcheck"
scripts/build.sh >/dev/null
# (Memory figures mean nothing under memcheck's allocator: that case is left out.)
# valgrind runs one thread at a time, and its default hand-over is not fair:
# a Ruby thread waiting for the interpreter's lock once had no turn in a whole
# 300 ms pause of a test (threads running between calls). --fair-sched queues.
build/tests/export_tests --gtest_list_tests | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' |
    grep -v 'ALargeOutputGivesItsMemoryBack' |
    xargs -P "$jobs" -I{} env LC_ALL=C LANG=C RUBYLIB= \
        valgrind -q --fair-sched=yes --suppressions=tests/valgrind.supp --error-exitcode=9 --leak-check=full \
        --errors-for-leak-kinds=definite --show-leak-kinds=definite \
        build/tests/export_tests --gtest_filter={} --gtest_brief=1
step "all reliability runs passed"
