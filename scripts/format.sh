#!/bin/sh
# Formats every C and C++ source of the project with .clang-format, or with
# --check only lists the files that differ from it and fails when one does.
set -eu
cd "$(dirname "$0")/.."
# examples/ are shown verbatim in the README, laid out for reading there.
files=$(git ls-files '*.c' '*.cpp' '*.h' | grep -v -e '^fuzz/seeds/' -e '^examples/')
if [ "${1:-}" = --check ]; then
    bad=""
    for f in $files; do
        clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
    done
    if [ -n "$bad" ]; then
        echo "Not formatted (run scripts/format.sh):$bad" >&2
        exit 1
    fi
    exit 0
fi
clang-format -i $files
