#!/bin/sh
# The README's host examples are the files in examples/, shown verbatim; and
# the README's own install into $HOME/.local (in a temporary HOME), its
# examples against that install and its uninstall, each run as it stands
# (readme_snippets.py; the Debian packages' check runs the examples too).
#   readme_examples.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "readme examples: $*" >&2; exit 1; }

# Verbatim: each example file, indented by four spaces, is a block of the README.
for f in hello.c hello.py hello.js hello.out cmake/CMakeLists.txt; do
    python3 - "$source/README.md" "$source/examples/$f" <<'PY' || fail "examples/$f is not shown verbatim in README.md"
import sys
readme = open(sys.argv[1]).read()
block = "".join("    " + l if l.strip() else l for l in open(sys.argv[2]).read().splitlines(True))
sys.exit(0 if "\n" + block in readme else 1)
PY
done

PYTHONPATH=$source/tests/support python3 "$source/tests/package/readme_snippets.py" home "$source" "$build" "$work" \
    || fail "the README's install, examples or uninstall failed"
echo "README examples shown verbatim; its install, examples and uninstall work as they stand"
