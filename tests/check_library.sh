#!/bin/sh
# Checks a built or installed libtessary.so: its name for the dynamic loader,
# and that the exports alone are visible, under the interface's version node.
set -eu
lib=$1
fail() { echo "$lib: $*" >&2; exit 1; }

soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libtessary.so.0 ] || fail "soname is '$soname', not libtessary.so.0"

symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
expected=""
for name in ConnectRuby EvalRuby FindConnectedWindow FreeRubyText GetRubyError GetRubyErrorClass GetRubyOutput GetTessaryVersion InterruptRuby; do
    expected="$expected$name@@TESSARY_0 "
done
expected="${expected}TESSARY_0 "
[ "$symbols" = "$expected" ] || fail "defined dynamic symbols are '$symbols', expected '$expected'"
