#!/bin/bash
# Builds Tessary.dll for 32- and 64-bit Windows from this Debian machine and
# runs the same test suite for both: the 64-bit DLL under wine64, the 32-bit
# one under 32-bit Wine emulated by qemu (scripts/win32-emulation.sh), as
# this machine cannot execute 32-bit code itself. Leaves
# build-windows/<arch>/dist/, a folder to copy next to a host program, and
# the release zips.
#   scripts/build-windows.sh            set up, build both, test both
#   scripts/build-windows.sh --no-test  set up and build only
#   scripts/build-windows.sh --packages only install what is missing
#   scripts/build-windows.sh --suite ARCH [CTEST ARGS]   (inside a display)
#                                       one suite, or the tests ctest selects
set -euo pipefail
cd "$(dirname "$0")/.."
run_tests=1
[ "${1:-}" = --no-test ] && run_tests=0

# One suite inside the display it was started in: the prefix's Wine server
# starts here too (windows of a server started without a display fail), the
# services start before the tests with their output in a file, and the
# server and whatever it left running end with the suite.
if [ "${1:-}" = --suite ]; then
    arch=$2
    dir=$PWD/build-windows/$arch
    export WINEPREFIX=$dir/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=d
    if [ "$arch" = i686 ]; then
        wine=(scripts/win32-emulation.sh wine)
        wineserver=(scripts/win32-emulation.sh wineserver)
        stop() { scripts/win32-emulation.sh stop; }
    else
        export WINEARCH=win64
        wine=(wine)
        wineserver=(wineserver)
        stop() { wineserver -k 2>/dev/null || true; timeout 60 wineserver -w 2>/dev/null || true; }
    fi
    [ -d "$WINEPREFIX" ] && stop                       # a server of an earlier run
    # (The emulation makes a 32-bit prefix by copying its own clean one.)
    if [ "$arch" != i686 ] && [ ! -d "$WINEPREFIX/drive_c" ]; then
        timeout 300 wine wineboot --init >"$dir/wine-start.log" 2>&1 || true
        timeout 120 wineserver -w || true
    fi
    "${wineserver[@]}" -p || true        # exits 2 when a server runs already
    timeout 300 "${wine[@]}" wineboot >>"$dir/wine-start.log" 2>&1 || true
    # Wine closes the desktop a second after its last program ends, and the
    # next one starts it again (seconds, emulated): an idle Notepad keeps it.
    "${wine[@]}" notepad >>"$dir/wine-start.log" 2>&1 &
    keeper=$!
    rc=0
    (cd "$dir" && ctest -j "$(nproc)" --output-on-failure "${@:3}") || rc=$?
    stop                         # ends the Notepad as well
    kill "$keeper" 2>/dev/null || true
    wait || true
    exit $rc
fi

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# -posix compilers: GCC 12's -win32 thread model has no std::mutex or
# std::thread. `wine` adds the launcher that `wine64` alone lacks.
packages="mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix gcc-mingw-w64-x86-64-win32
  gcc-mingw-w64-i686-win32 libz-mingw-w64-dev wine wine64 xvfb xauth autoconf
  bison dpkg-dev ruby cmake make python3 locales binutils-mingw-w64-x86-64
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

# Wine takes the ANSI code page from the locale: the text tests run under
# German (1252 with a decimal comma), Japanese (932) and Russian (1251).
for locale in de_DE ja_JP ru_RU; do
    if ! locale -a 2>/dev/null | grep -qi "^$locale\.utf-\?8$"; then
        as_root sed -i "s/^# *$locale.UTF-8 UTF-8/$locale.UTF-8 UTF-8/" /etc/locale.gen
        grep -q "^$locale.UTF-8 UTF-8" /etc/locale.gen ||
            echo "$locale.UTF-8 UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
        need_locales=1
    fi
done
if [ -n "${need_locales:-}" ]; then as_root locale-gen >/dev/null; fi
[ "${1:-}" = --packages ] && exit 0

# Both CRubies (and the emulation) are made side by side: much of a CRuby
# build is configure scripts on one core, so two together take little more
# than one alone.
prefixes=$(mktemp -d)
trap 'rm -rf "$prefixes"' EXIT
pids=""
for arch in x86_64 i686; do
    scripts/cross-ruby.sh "$arch-w64-mingw32" >"$prefixes/$arch" &
    pids="$pids $!"
done
if [ $run_tests = 1 ]; then
    scripts/win32-emulation.sh setup &
    pids="$pids $!"
fi
made=1
for pid in $pids; do wait "$pid" || made=0; done
[ $made = 1 ] || exit 1

for arch in x86_64 i686; do
    cmake -S . -B "build-windows/$arch" -DCMAKE_BUILD_TYPE=Release -DTESSARY_WERROR=ON \
        -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" -DRUBY_CROSS_PREFIX="$(cat "$prefixes/$arch")" >/dev/null
    cmake --build "build-windows/$arch" -j "$(nproc)"
done

[ $run_tests = 1 ] || exit 0

# Each suite runs in a Wine prefix of its build folder's own, inside one Xvfb
# (the window tests need a display).
failed=""
for arch in x86_64 i686; do
    echo "== Windows $arch"
    start=$SECONDS
    xvfb-run -a "$0" --suite "$arch" || failed="$failed $arch"
    echo "== Windows $arch: $((SECONDS - start)) s"
done
# Part of ruby/spec, Ruby's conformance suite, inside the 64-bit DLL and in ruby.exe.
echo "== ruby/spec inside the DLL (a part)"
start=$SECONDS
scripts/windows-conformance.sh --subset || failed="$failed conformance"
echo "== conformance: $((SECONDS - start)) s"
if [ -n "$failed" ]; then
    echo "Windows tests failed:$failed" >&2
    exit 1
fi
