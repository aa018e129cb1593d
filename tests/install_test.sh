#!/bin/sh
# Installs the build into a temporary prefix, as a user's cmake --install
# does, and uses it from there: the tessary program, and a small C program
# built once with pkg-config and once with find_package(Tessary).
#   install_test.sh BUILD_DIR SOURCE_DIR LIBDIR
set -eu
build=$1
source=$2
libdir_name=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
libdir=$prefix/$libdir_name
fail() { echo "install test: $*" >&2; exit 1; }
# Nothing may come from the build tree or the caller's search paths.
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

cmake --install "$build" --prefix "$prefix" >/dev/null

[ "$(readlink "$libdir/libtessary.so")" = libtessary.so.0 ] || fail "libtessary.so is no link to libtessary.so.0"
real=$(readlink "$libdir/libtessary.so.0") || fail "libtessary.so.0 is no link"
case $real in libtessary.so.0.*.*) ;; *) fail "libtessary.so.0 leads to $real" ;; esac
[ -f "$libdir/$real" ] && [ ! -L "$libdir/$real" ] || fail "$real is not the library file"
sh "$source/tests/check_library.sh" "$libdir/$real"
[ -f "$prefix/include/tessary.h" ] || fail "no header"

# The program finds the library through its run path.
out=$("$prefix/bin/tessary" -t 'puts :hi' -t '6*7') || fail "installed tessary failed"
[ "$out" = "$(printf 'hi\n\n42')" ] || fail "installed tessary printed '$out'"

expected=$(printf '42 printed\r\n')

# pkg-config: the run path is the user's business here, as usual.
# PKG_CONFIG_LIBDIR in place of the system's folders: tessary.pc needs no other.
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
[ "$(pkg-config --modversion tessary)" = "$(sed -n 's/^#define TESSARY_VERSION "\(.*\)"/\1/p' "$prefix/include/tessary.h")" ] \
    || fail "tessary.pc and the header disagree on the version"
cc -o "$work/consumer-pc" "$source/tests/consumer/consumer.c" \
    $(pkg-config --cflags --libs tessary) -Wl,-rpath,"$libdir" || fail "pkg-config consumer does not build"
out=$("$work/consumer-pc") || fail "pkg-config consumer failed"
[ "$out" = "$expected" ] || fail "pkg-config consumer printed '$out'"
unset PKG_CONFIG_LIBDIR

# find_package(Tessary) and the target Tessary::tessary.
cmake -S "$source/tests/consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null \
    || fail "find_package(Tessary) failed"
cmake --build "$work/consumer-cmake" >/dev/null || fail "CMake consumer does not build"
out=$("$work/consumer-cmake/consumer") || fail "CMake consumer failed"
[ "$out" = "$expected" ] || fail "CMake consumer printed '$out'"

# A version the package cannot satisfy is refused.
sed 's/find_package(Tessary 0.3 REQUIRED)/find_package(Tessary 1.0 REQUIRED)/' \
    "$source/tests/consumer/CMakeLists.txt" >"$work/CMakeLists.txt"
cp "$source/tests/consumer/consumer.c" "$work/"
if cmake -S "$work" -B "$work/consumer-too-new" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
    fail "find_package(Tessary 1.0) accepted version 0"
fi
# Uninstalling as the README says leaves nothing of it behind.
xargs rm -f <"$build/install_manifest.txt"
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || fail "left after uninstalling: $left"
echo "installed into a temporary prefix, used from there and uninstalled"
