#!/bin/sh
# Sets up, builds, and runs the whole test suite.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd build
ctest -j "$(nproc)" --output-on-failure
