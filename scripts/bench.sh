#!/bin/sh
# Sets up, builds, and runs the benchmarks (arguments go to the benchmark
# program: --quick for small sizes).
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build/bench/tessary_bench "$@"
