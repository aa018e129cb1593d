#!/bin/bash
# cross-ruby.sh TRIPLET: prints the prefix of CRuby 3.1 cross-built for
# TRIPLET (i686-w64-mingw32 or x86_64-w64-mingw32) from Debian's own source
# package, building it only when no complete build with the same key is
# cached. The cache lives outside the checkout (CROSS_RUBY_CACHE, default
# ~/.cache/ruby-cross); a second run takes well under a second. The prefix
# holds the openssl and fiddle extensions with the DLLs they need, and the
# bundled gems (minitest, test-unit, rake, ...).
set -euo pipefail
triplet=$1
cache=${CROSS_RUBY_CACHE:-$HOME/.cache/ruby-cross}
# OpenSSL and libffi for the openssl and fiddle extensions (no mingw
# packages of them in Debian), built first and cached on their own.
libs=$("$(dirname "$0")/cross-libs.sh" "$triplet")
# The source comes from the main suite: its version, not the installed
# binary's (a security-suite build of the same 3.1.2), names the cache entry.
rubyver=$(apt-cache showsrc ruby3.1 | awk '/^Version:/ {print $2; exit}')
if [ -z "$rubyver" ]; then
    echo "cross-ruby.sh: no source package for ruby3.1 (is a deb-src entry set up?)" >&2
    exit 1
fi
arch=${triplet%%-*}
gccver=$(dpkg-query -W -f='${Version}' "gcc-mingw-w64-${arch//_/-}-win32" | tr -c 'A-Za-z0-9.+\n' '_')
# Their versions (the libs prefix's name up to the triplet) are part of the
# key, as their DLLs and extensions are inside.
libsver=${libs##*/libs_}
libsver=${libsver%%_"$triplet"_*}
prefix="$cache/ruby${rubyver}_${triplet}_gcc${gccver}_g0_${libsver}"
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "cross-ruby.sh: building CRuby $rubyver for $triplet (10 to 15 minutes)" >&2
build() {
    cd "$work" &&
    apt-get source -qq "ruby3.1=$rubyver" &&
    cd ruby3.1-*/ &&
    autoconf -o configure &&        # Debian's patches touch configure.ac
    mkdir build && cd build &&
    # Ruby's own test extensions (-test-, and the C-API ones make finds in
    # RUBYSPEC_CAPIEXT) are never installed: "+" keeps the default
    # exclusions, and "none" is a folder with no sources. There is no mingw
    # readline, so that extension is left out rather than configured only to
    # fail.
    ../configure --host="$triplet" --target="$triplet" --prefix="$prefix" --enable-shared \
        --with-baseruby=/usr/bin/ruby --disable-install-doc debugflags=-g0 \
        --with-opt-dir="$libs" --with-out-ext='+,-test-/*,readline' &&
    nice -n 10 make -j"$(nproc)" RUBYSPEC_CAPIEXT=none &&
    touch "$work/before-install" &&
    # The installer runs this machine's ruby, whose Debian defaults would put
    # the gems (default gems' records and the bundled gems) into its own
    # /var/lib/gems; without them RubyGems' defaults follow the target's
    # configuration, i.e. the prefix. The C parts of the bundled gems debug
    # and rbs are built here, with the cross compiler.
    DEBIAN_DISABLE_RUBYGEMS_INTEGRATION=1 make install RUBYSPEC_CAPIEXT=none &&
    # Ruby's licence travels with it (the zip's licenses/ folder).
    mkdir -p "$prefix/share/licenses/ruby" &&
    cp ../COPYING ../BSDL ../LEGAL "$prefix/share/licenses/ruby/" &&
    if grep -v "^$prefix/" .installed.list; then
        echo "cross-ruby.sh: installed outside $prefix (above)"; return 1
    fi &&
    # Gems are also written where the list does not say: the places of this
    # machine's own gems must be untouched.
    written=$(for d in /var/lib/gems /usr/lib/ruby /usr/local/lib/ruby /usr/local/bin \
        "$HOME/.gem" "$HOME/.local/share/gem"; do
            [ ! -e "$d" ] || find "$d" -newer "$work/before-install"; done) &&
    if [ -n "$written" ]; then
        echo "cross-ruby.sh: installed outside $prefix:"; echo "$written"; return 1
    fi
}
rm -rf "$prefix"
# Only the cross-built libraries: this machine's own openssl.pc, libffi.pc
# and yaml-0.1.pc describe Linux libraries.
export PKG_CONFIG_LIBDIR="$libs/lib/pkgconfig" PKG_CONFIG_PATH=
# Inside `if !` bash ignores set -e, hence the && chain above.
if ! (build) >"$work/log" 2>&1; then tail -50 "$work/log" >&2; exit 1; fi
# zlib.so imports zlib1.dll, openssl.so OpenSSL's two DLLs and GCC's
# libssp-0.dll (its extconf links the stack protector's library), fiddle.so
# libffi's DLL; a real Windows needs them beside the Ruby DLL.
cp "/usr/$triplet/lib/zlib1.dll" "$libs"/bin/libcrypto-3*.dll "$libs"/bin/libssl-3*.dll \
    "$libs"/bin/libffi-*.dll "$("$triplet-gcc" -print-file-name=libssp-0.dll)" "$prefix/bin/"
mkdir -p "$prefix/share/licenses"
cp -r "$libs"/share/licenses/* "$prefix/share/licenses/"
touch "$prefix/.complete"
echo "$prefix"
