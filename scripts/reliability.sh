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

suite() {
    dir=$1
    shift
    step "test suite in $dir ($*)"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs" >/dev/null
    # The whole log only when something failed, and then the script fails.
    if ! (cd "$dir" && ctest -j "$jobs" --output-on-failure >ctest.log 2>&1); then
        cat "$dir/ctest.log"
        exit 1
    fi
    tail -n 3 "$dir/ctest.log"
}

suite build-asan -DTESSARY_SANITIZE=ON
suite build-gc-stress -DTESSARY_GC_CHECK=stress
suite build-gc-compact -DTESSARY_GC_CHECK=compact

# Fuzzing. Crashes are written to build-fuzz/run and end the script.
seconds=${FUZZ_SECONDS:-90}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSARY_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_text fuzz_eval >/dev/null
mkdir -p build-fuzz/run build-fuzz/corpus-text build-fuzz/corpus-eval
fuzz() {
    target=$1
    shift
    step "fuzzing $target for $seconds s"
    if ! (cd build-fuzz/run && "../fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "$@" \
            >"$target.log" 2>&1); then
        tail -n 40 "build-fuzz/run/$target.log"
        return 1
    fi
    grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/run/$target.log" || true
}
fuzz fuzz_text ../corpus-text
# Interpreter memory is the collector's to reclaim, not a leak per input.
# Ruby's allocations beyond 2 GB fail as NoMemoryError in the code, not as an
# out-of-memory of the whole run. (The sanitizer's operator new cannot fail
# softly: it aborts, so the bound sits well above the largest result our own
# code copies, an array of the 2 million elements the fuzzer allows.) The
# harness stops inputs after 2 to 3 s; a big-number operation that began
# before then cannot be stopped and may take a few seconds more, so a hang is
# what runs past 30 s. use_sigaltstack=0 for the reason the test suite gives
# (tests/CMakeLists.txt): a Ruby thread's end would otherwise abort the run.
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=2048:intercept_tls_get_addr=0:use_sigaltstack=0:detect_leaks=0
fuzz fuzz_eval -timeout=30 -rss_limit_mb=8192 -detect_leaks=0 ../corpus-eval ../../fuzz/seeds/eval

# memcheck over the export tests, each case in a process of its own.
step "export tests under memcheck"
scripts/build.sh >/dev/null
# (Memory figures mean nothing under memcheck's allocator: that case is left out.)
build/tests/export_tests --gtest_list_tests | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' |
    grep -v 'ALargeOutputGivesItsMemoryBack' |
    xargs -P "$jobs" -I{} env LC_ALL=C LANG=C RUBYLIB= \
        valgrind -q --suppressions=tests/valgrind.supp --error-exitcode=9 --leak-check=full \
        --errors-for-leak-kinds=definite --show-leak-kinds=definite \
        build/tests/export_tests --gtest_filter={} --gtest_brief=1
step "all reliability runs passed"
