#!/bin/bash
# Builds Tessary.dll for 32- and 64-bit Windows from this Debian machine and
# tests it: the 64-bit DLL under wine64 (windows under Xvfb), the 32-bit one
# by its export table, as 32-bit code cannot run here. Leaves
# build-windows/<arch>/dist/, a folder to copy next to a host program.
#   scripts/build-windows.sh            set up, build both, test both
#   scripts/build-windows.sh --no-test  set up and build only
set -euo pipefail
cd "$(dirname "$0")/.."
run_tests=1
[ "${1:-}" = --no-test ] && run_tests=0

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# -posix compilers: GCC 12's -win32 thread model has no std::mutex or
# std::thread. `wine` adds the launcher that `wine64` alone lacks.
packages="mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix gcc-mingw-w64-x86-64-win32
  gcc-mingw-w64-i686-win32 libz-mingw-w64-dev wine wine64 xvfb xauth autoconf
  bison dpkg-dev ruby cmake make python3 binutils-mingw-w64-x86-64
  binutils-mingw-w64-i686 libgtest-dev googletest"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done

# CRuby comes from Debian's own source package, so apt needs a deb-src entry
# for the main suite (the security suite's sources are not served).
need_update=0
if ! apt-cache showsrc ruby3.1 2>/dev/null | grep -q '^Version:'; then
    src=/etc/apt/sources.list.d/tessary-debian-src.sources
    printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' \
        'Suites: bookworm bookworm-updates' 'Components: main' \
        'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' | as_root tee "$src" >/dev/null
    need_update=1
fi
if [ -n "$missing" ] || [ $need_update = 1 ]; then
    as_root apt-get update -qq
fi
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi

for arch in x86_64 i686; do
    prefix=$(scripts/cross-ruby.sh "$arch-w64-mingw32")
    cmake -S . -B "build-windows/$arch" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" -DRUBY_CROSS_PREFIX="$prefix" >/dev/null
    cmake --build "build-windows/$arch" -j "$(nproc)"
done

[ $run_tests = 1 ] || exit 0

# The 64-bit tests run in a Wine prefix of the build folder's own, which the
# first of them makes; the window tests need a display: one Xvfb for it all.
for arch in x86_64 i686; do
    echo "== Windows $arch"
    (cd "build-windows/$arch" && xvfb-run -a ctest -j "$(nproc)" --output-on-failure)
done
WINEPREFIX="$PWD/build-windows/x86_64/wine-prefix" wineserver -k 2>/dev/null || true
