#!/bin/sh
# Builds the Debian packages libtessary0, libtessary-dev and tessary
# (NAME_VERSION_ARCH.deb, cmake/Package.cmake tells what each holds) and
# checks them (tests/package/check_deb.sh; with lintian when it is
# installed).
#   scripts/package.sh [DIR]
#       from a tree of its own, DIR/package, configured for /usr and built;
#       the packages go into DIR (build/ unless given)
#   scripts/package.sh --from TREE [DIR]
#       from TREE as it is built, with nothing configured or compiled (the
#       test suite packages its own tree this way); into DIR (TREE unless
#       given)
# The packages install under /usr either way; the library's folder in them
# is the tree's: Debian's lib/<multiarch> in a tree configured for /usr, as
# the first way's is, plain lib in one configured for /usr/local.
set -eu
cd "$(dirname "$0")/.."
if [ "${1:-}" = --from ]; then
    tree=$(cd "$2" && pwd)
    out=${3:-$tree}
    cache=$tree/CMakeCache.txt
    [ -f "$cache" ] || { echo "$tree is no CMake build tree" >&2; exit 1; }
    libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$cache")
    # (An empty build type is the build's default, RelWithDebInfo.)
    config=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$cache")
    set -- "$libdir" "${config:-RelWithDebInfo}"
else
    scripts/setup.sh
    out=${1:-build}
    mkdir -p "$out"
    tree=$(cd "$out" && pwd)/package
    cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
        -DTESSARY_WERROR=ON >/dev/null
    cmake --build "$tree" -j "$(nproc)" >/dev/null
    set --          # Debian's library folder, the check's own default
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(sed -n 's/^#define TESSARY_VERSION "\(.*\)"/\1/p' include/tessary.h)
packages=$(sed -n 's/^set(CPACK_TESSARY_PACKAGES "\(.*\)")$/\1/p' "$tree/CPackConfig.cmake" | tr ';' ' ')
[ -n "$packages" ] || { echo "$tree/CPackConfig.cmake names no packages" >&2; exit 1; }
# One cpack run a package (cmake/Package.cmake says why).
for package in $packages; do
    rm -f "$out/${package}_${version}_"*.deb
    (cd "$tree" && cpack -G DEB -B "$out" -D CPACK_TESSARY_PACKAGE="$package" >/dev/null)
done
sh tests/package/check_deb.sh "$PWD" "$out" "$@"
for package in $packages; do
    echo "$out/${package}_${version}_$(dpkg --print-architecture).deb"
done
