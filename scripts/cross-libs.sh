#!/bin/bash
# cross-libs.sh TRIPLET: prints the prefix of OpenSSL and libffi cross-built
# for TRIPLET (i686-w64-mingw32 or x86_64-w64-mingw32) from Debian's own
# source packages, for CRuby's openssl and fiddle extensions: Debian has no
# mingw packages of either. Built only when no complete build with the same
# key is cached (CROSS_RUBY_CACHE, default ~/.cache/ruby-cross, as for
# scripts/cross-ruby.sh); a second run takes well under a second.
set -euo pipefail
triplet=$1
cache=${CROSS_RUBY_CACHE:-$HOME/.cache/ruby-cross}

# The newest version of a source package that apt offers (the main suite may
# list more than one, e.g. a point release and its update).
srcver() {
    local best="" v
    for v in $(apt-cache showsrc "$1" | awk '/^Version:/ {print $2}'); do
        if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
    done
    if [ -z "$best" ]; then
        echo "cross-libs.sh: no source package for $1 (is a deb-src entry set up?)" >&2
        return 1
    fi
    echo "$best"
}
opensslver=$(srcver openssl)
ffiver=$(srcver libffi)
arch=${triplet%%-*}
# The -win32 compiler, as for CRuby itself (the unsuffixed default).
gccver=$(dpkg-query -W -f='${Version}' "gcc-mingw-w64-${arch//_/-}-win32")
key=$(echo "openssl${opensslver}_libffi${ffiver}_${triplet}_gcc${gccver}" | tr -c 'A-Za-z0-9.+_\n-' '_')
prefix="$cache/libs_$key"
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

case $arch in
    x86_64) openssl_target=mingw64 ;;
    i686) openssl_target=mingw ;;
    *) echo "cross-libs.sh: unknown triplet $triplet" >&2; exit 1 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "cross-libs.sh: building OpenSSL $opensslver and libffi $ffiver for $triplet" >&2

# Run from a subshell; inside `if !` bash ignores set -e, hence the && chains.
build_openssl() {
    cd "$work" &&
    apt-get source -qq "openssl=$opensslver" &&
    cd openssl-*/ &&
    # Debian's pic.patch makes the 32-bit x86 assembly address its tables
    # through an ELF GOT, which COFF cannot express.
    patch -R -s -p1 <debian/patches/pic.patch &&
    # lib, not lib64, so that one -L serves both libraries; the target adds
    # -static-libgcc itself, so the DLLs need no GCC runtime DLL.
    ./Configure "$openssl_target" shared no-tests --cross-compile-prefix="$triplet-" \
        --prefix="$prefix" --libdir=lib &&
    nice -n 10 make -j"$(nproc)" build_sw &&
    make install_sw &&                  # no manuals
    install -D -m 644 LICENSE.txt "$prefix/share/licenses/openssl/LICENSE.txt"
}
build_libffi() {
    cd "$work" &&
    apt-get source -qq "libffi=$ffiver" &&
    cd libffi-*/ &&
    # i686 GCC links its runtime as a DLL by default (DWARF unwinding);
    # libtool passes -static-libgcc on. The multi-OS folder would be lib/../lib.
    ./configure --host="$triplet" --prefix="$prefix" --enable-shared --disable-static \
        --disable-docs --disable-multi-os-directory LDFLAGS=-static-libgcc &&
    nice -n 10 make -j"$(nproc)" &&
    make install &&
    install -D -m 644 LICENSE "$prefix/share/licenses/libffi/LICENSE"
}
rm -rf "$prefix"
for lib in openssl libffi; do
    start=$SECONDS
    if ! ("build_$lib") >"$work/$lib.log" 2>&1; then tail -50 "$work/$lib.log" >&2; exit 1; fi
    echo "cross-libs.sh: $lib for $triplet built in $((SECONDS - start)) s" >&2
done

# A DLL that needs GCC's or the thread library's DLL would have to ship them
# too: only Windows' own DLLs (and msvcrt) are expected.
bad=0
for dll in "$prefix"/bin/*.dll; do
    for dep in $("$triplet-objdump" -p "$dll" | awk '/DLL Name:/ {print $3}'); do
        case ${dep,,} in
            libgcc_s_*|libwinpthread*|libstdc++*|libssp*)
                echo "cross-libs.sh: $(basename "$dll") imports $dep" >&2; bad=1 ;;
        esac
    done
done
[ $bad = 0 ] || exit 1
touch "$prefix/.complete"
echo "$prefix"
