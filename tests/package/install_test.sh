#!/bin/sh
# Installs the build into a temporary prefix, as a user's cmake --install
# does, and uses it from there (use_installed.sh): the tessary program, a
# small C program built once with pkg-config and once with
# find_package(Tessary), and the manual pages.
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
. "$source/tests/package/use_installed.sh"
# Nothing may come from the build tree or the caller's search paths.
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

cmake --install "$build" --prefix "$prefix" >/dev/null

[ "$(readlink "$libdir/libtessary.so")" = libtessary.so.0 ] || fail "libtessary.so is no link to libtessary.so.0"
real=$(readlink "$libdir/libtessary.so.0") || fail "libtessary.so.0 is no link"
case $real in libtessary.so.0.*.*) ;; *) fail "libtessary.so.0 leads to $real" ;; esac
[ -f "$libdir/$real" ] && [ ! -L "$libdir/$real" ] || fail "$real is not the library file"
sh "$source/tests/package/check_library.sh" "$libdir/$real"
[ -f "$prefix/include/tessary.h" ] || fail "no header"

# The program and the consumers, from the prefix.
use_installed "$source" "$prefix" "$libdir" "$work"
# tessary.pc and the header agree on the version.
[ "$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --modversion tessary)" = \
  "$(sed -n 's/^#define TESSARY_VERSION "\(.*\)"/\1/p' "$prefix/include/tessary.h")" ] \
    || fail "tessary.pc and the header disagree on the version"

# A version the package cannot satisfy is refused.
sed 's/find_package(Tessary 0.3 REQUIRED)/find_package(Tessary 1.0 REQUIRED)/' \
    "$source/tests/hosts/consumer/CMakeLists.txt" >"$work/CMakeLists.txt"
cp "$source/tests/hosts/consumer/consumer.c" "$work/"
if cmake -S "$work" -B "$work/consumer-too-new" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
    fail "find_package(Tessary 1.0) accepted version 0"
fi
# Uninstalling as the README says leaves nothing of it behind.
xargs rm -f <"$build/install_manifest.txt"
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || fail "left after uninstalling: $left"
echo "installed into a temporary prefix, used from there and uninstalled"
