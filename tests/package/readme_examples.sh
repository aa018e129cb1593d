#!/bin/sh
# The README's host examples are the files in examples/, shown verbatim, and
# each prints what the README says it prints.
#   readme_examples.sh SOURCE_DIR LIBRARY_DIR
set -eu
source=$1
libdir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "readme examples: $*" >&2; exit 1; }

# Verbatim: each example file, indented by four spaces, is a block of the README.
for f in hello.c hello.py hello.js hello.out; do
    python3 - "$source/README.md" "$source/examples/$f" <<'PY' || fail "examples/$f is not shown verbatim in README.md"
import sys
readme = open(sys.argv[1]).read()
block = "".join("    " + l if l.strip() else l for l in open(sys.argv[2]).read().splitlines(True))
sys.exit(0 if "\n" + block in readme else 1)
PY
done

export LD_LIBRARY_PATH="$libdir"
expected=$source/examples/hello.out

cc -Wall -Wextra -Werror -I"$source/include" -o "$work/hello" "$source/examples/hello.c" -L"$libdir" -ltessary \
    || fail "hello.c does not build"
"$work/hello" | tr -d '\r' >"$work/c.out" || fail "hello.c failed"
diff -u "$expected" "$work/c.out" || fail "hello.c printed something else"

python3 "$source/examples/hello.py" >"$work/py.out" || fail "hello.py failed"
diff -u "$expected" "$work/py.out" || fail "hello.py printed something else"

# koffi is installed by scripts/setup.sh into a cache of its own.
NODE_PATH=${TESSARY_NODE_MODULES:-$HOME/.cache/tessary-node/node_modules}
[ -d "$NODE_PATH/koffi" ] || fail "koffi is not installed in $NODE_PATH (scripts/setup.sh installs it)"
NODE_PATH=$NODE_PATH node "$source/examples/hello.js" >"$work/js.out" || fail "hello.js failed"
diff -u "$expected" "$work/js.out" || fail "hello.js printed something else"
echo "README examples shown verbatim and printing what it says"
