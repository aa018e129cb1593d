#!/bin/sh
# Checks the Debian package: its fields, its exact contents, and, unpacked
# into a throwaway root, the tessary program and a consumer built against it
# with pkg-config and with find_package(Tessary).
#   check_deb.sh DEB SOURCE_DIR [LIBDIR [CONFIG]]
# LIBDIR is the library's folder under /usr, Debian's lib/<multiarch> unless
# given (a package of a tree configured for /usr/local has lib); CONFIG the
# build type its CMake targets are for, RelWithDebInfo unless given.
set -eu
deb=$1
source=$2
fail() { echo "$deb: $*" >&2; exit 1; }
. "$source/tests/package/use_installed.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

version=$(sed -n 's/^#define TESSARY_VERSION "\(.*\)"/\1/p' "$source/include/tessary.h")
libdir_name=${3:-lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)}
config=$(echo "${4:-RelWithDebInfo}" | tr '[:upper:]' '[:lower:]')
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tessary ] || fail "package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version is $(field Version), header says $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture is $(field Architecture)"
maintainer=$(sed -n 's/^set(TESSARY_MAINTAINER "\(.*\)")$/\1/p' "$source/cmake/Package.cmake")
[ -n "$maintainer" ] && [ "$(field Maintainer)" = "$maintainer" ] || fail "maintainer is '$(field Maintainer)'"
depends=$(field Depends)
for package in libruby3.1 libxcb1 libc6 libstdc++6; do
    echo ", $depends" | grep -q ", $package\( \|,\|$\)" || fail "Depends lacks $package: $depends"
done

# Every file and link, with where each link leads.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' | sort >"$work/contents"
lib=./usr/$libdir_name
sort >"$work/expected" <<LIST
./usr/bin/tessary
./usr/include/tessary.h
$lib/cmake/Tessary/TessaryConfig.cmake
$lib/cmake/Tessary/TessaryConfigVersion.cmake
$lib/cmake/Tessary/TessaryTargets-$config.cmake
$lib/cmake/Tessary/TessaryTargets.cmake
$lib/libtessary.so -> libtessary.so.0
$lib/libtessary.so.0 -> libtessary.so.$version
$lib/libtessary.so.$version
$lib/pkgconfig/tessary.pc
./usr/share/doc/tessary/changelog.Debian.gz
./usr/share/doc/tessary/copyright
LIST
diff -u "$work/expected" "$work/contents" >&2 || fail "unexpected contents"

root=$work/root
dpkg-deb -x "$deb" "$root"
libdir=$root/usr/$libdir_name
sh "$source/tests/package/check_library.sh" "$libdir/libtessary.so.$version"
grep -qx 'prefix=/usr' "$libdir/pkgconfig/tessary.pc" || fail "tessary.pc does not name the prefix /usr"

# The copyright file names Tessary's licence and Ruby's; the changelog's
# latest entry is this version's, signed by the maintainer.
doc=$root/usr/share/doc/tessary
for stanza in 'License: Expat' 'License: Ruby' 'License: BSD-2-clause'; do
    grep -qx "$stanza" "$doc/copyright" || fail "copyright lacks '$stanza'"
done
head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    || fail "copyright is not in Debian's format"
gzip -t "$doc/changelog.Debian.gz" || fail "changelog.Debian.gz is no gzip file"
changelog=$(gzip -dc "$doc/changelog.Debian.gz")
echo "$changelog" | head -n 1 | grep -q "^tessary ($version) " || fail "the changelog's latest entry is not $version"
echo "$changelog" | grep -q "^ -- $maintainer  " || fail "the changelog is not signed by $maintainer"
missing=$(LD_LIBRARY_PATH=$libdir ldd "$libdir/libtessary.so.$version" | grep 'not found' || true)
[ -z "$missing" ] || fail "the library needs what the system lacks: $missing"

# The program, and the consumers: tessary.pc names /usr, which is the
# throwaway root here.
use_installed "$source" "$root/usr" "$libdir" "$work" --define-variable=prefix="$root/usr"
echo "$deb: checked"
