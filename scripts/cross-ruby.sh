#!/bin/bash
# cross-ruby.sh TRIPLET: prints the prefix of CRuby 3.1 cross-built for
# TRIPLET (i686-w64-mingw32 or x86_64-w64-mingw32) from Debian's own source
# package, building it only when no complete build with the same key is
# cached. The cache lives outside the checkout (CROSS_RUBY_CACHE, default
# ~/.cache/ruby-cross); a second run takes well under a second.
set -euo pipefail
triplet=$1
cache=${CROSS_RUBY_CACHE:-$HOME/.cache/ruby-cross}
# The source comes from the main suite: its version, not the installed
# binary's (a security-suite build of the same 3.1.2), names the cache entry.
rubyver=$(apt-cache showsrc ruby3.1 | awk '/^Version:/ {print $2; exit}')
if [ -z "$rubyver" ]; then
    echo "cross-ruby.sh: no source package for ruby3.1 (is a deb-src entry set up?)" >&2
    exit 1
fi
arch=${triplet%%-*}
gccver=$(dpkg-query -W -f='${Version}' "gcc-mingw-w64-${arch//_/-}-win32" | tr -c 'A-Za-z0-9.+\n' '_')
prefix="$cache/ruby${rubyver}_${triplet}_gcc${gccver}_g0"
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
    # exclusions, and "none" is a folder with no sources. Debian has no mingw
    # OpenSSL, libffi or readline, so those three extensions are left out
    # rather than configured only to fail (about a minute of checks together).
    ../configure --host="$triplet" --target="$triplet" --prefix="$prefix" --enable-shared \
        --with-baseruby=/usr/bin/ruby --disable-install-doc debugflags=-g0 \
        --with-out-ext='+,-test-/*,openssl,fiddle,readline' &&
    nice -n 10 make -j"$(nproc)" RUBYSPEC_CAPIEXT=none &&
    # Without --exclude=gem the gems' records go where this machine's own ruby
    # keeps its gems (Debian's /var/lib/gems, outside the prefix), and that
    # ruby then trips over Windows gems; the prefix never holds them.
    make install RUBYSPEC_CAPIEXT=none INSTRUBY_OPTS=--exclude=gem &&
    if grep -v "^$prefix/" .installed.list; then
        echo "cross-ruby.sh: installed outside $prefix (above)"; return 1
    fi
}
rm -rf "$prefix"
# Inside `if !` bash ignores set -e, hence the && chain above.
if ! (build) >"$work/log" 2>&1; then tail -50 "$work/log" >&2; exit 1; fi
# zlib.so imports zlib1.dll; a real Windows needs it beside the Ruby DLL.
cp "/usr/$triplet/lib/zlib1.dll" "$prefix/bin/"
touch "$prefix/.complete"
echo "$prefix"
