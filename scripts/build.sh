#!/bin/sh
# Configures and builds into build/ (any extra arguments go to cmake). A
# warning in our own code is an error here, as in every build of the scripts.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_WERROR=ON "$@" >/dev/null
cmake --build build -j "$(nproc)"
