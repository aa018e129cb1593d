#!/bin/sh
# Checks a built or installed libtessary.so: its name for the dynamic loader,
# and that the exports alone are visible, under the interface's version node.
set -eu
lib=$1
fail() { echo "$lib: $*" >&2; exit 1; }

soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libtessary.so.0 ] || fail "soname is '$soname', not libtessary.so.0"

# The export table's names, each under the version node, and the node itself.
table=$(dirname "$0")/../../src/exports/ExportTable.h
names=$(sed -n 's/^ *X(\([A-Za-z0-9_]*\), .*/\1/p' "$table")
[ -n "$names" ] || fail "no exports read from $table"
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
expected=$( (printf '%s@@TESSARY_0\n' $names; echo TESSARY_0) | sort | tr '\n' ' ')
[ "$symbols" = "$expected" ] || fail "defined dynamic symbols are '$symbols', expected '$expected'"
