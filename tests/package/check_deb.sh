#!/bin/sh
# Checks the Debian packages libtessary0, libtessary-dev and tessary of the
# header's version in DEB_DIR: their fields, control files and exact
# contents; then, unpacked together into a throwaway root, the program, a
# consumer built with pkg-config and with find_package(Tessary), the manual
# pages and the README's examples; that what a program built against the
# library depends on follows the symbols file; that removing the packages'
# files leaves nothing; and lintian, when it is installed. Nothing is
# installed on the machine.
#   check_deb.sh SOURCE_DIR DEB_DIR [LIBDIR [CONFIG]]
# LIBDIR is the library's folder under /usr, Debian's lib/<multiarch> unless
# given (the packages of a tree configured for /usr/local have lib); CONFIG
# the build type its CMake targets are for, RelWithDebInfo unless given.
set -eu
source=$1
debs=$(cd "$2" && pwd)
fail() { echo "$debs: $*" >&2; exit 1; }
. "$source/tests/package/use_installed.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

version=$(sed -n 's/^#define TESSARY_VERSION "\(.*\)"/\1/p' "$source/include/tessary.h")
arch=$(dpkg --print-architecture)
libdir_name=${3:-lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)}
config=$(echo "${4:-RelWithDebInfo}" | tr '[:upper:]' '[:lower:]')
maintainer=$(sed -n 's/^set(TESSARY_MAINTAINER "\(.*\)")$/\1/p' "$source/cmake/Package.cmake")
packages="libtessary0 libtessary-dev tessary"
deb() { echo "$debs/${1}_${version}_$arch.deb"; }
lib=./usr/$libdir_name

# Each package: its fields, the packages it must depend on, its control
# files (no maintainer scripts: dpkg alone installs and removes the files,
# so purging leaves nothing) and every file and link, with where each link
# leads.
for package in $packages; do
    [ -f "$(deb $package)" ] || fail "no $(basename "$(deb $package)")"
    field() { dpkg-deb -f "$(deb $package)" "$1"; }
    for f in "Package $package" "Version $version" "Architecture $arch" "Maintainer $maintainer"; do
        [ "$(field "${f%% *}")" = "${f#* }" ] || fail "$package: ${f%% *} is '$(field "${f%% *}")', not '${f#* }'"
    done
    case $package in
    libtessary0) needs="libruby3.1,libxcb1,libc6,libstdc++6" control="control md5sums shlibs symbols triggers" ;;
    libtessary-dev) needs="libtessary0 (= $version)" control="control md5sums" ;;
    tessary) needs="libtessary0 (= $version),libedit2,libc6,libstdc++6" control="control md5sums" ;;
    esac
    depends=", $(field Depends),"
    IFS=,
    for need in $needs; do
        case $depends in *", $need"[\ ,]*) ;; *) fail "$package: Depends lacks $need: $depends" ;; esac
    done
    unset IFS
    got=$(dpkg-deb --ctrl-tarfile "$(deb $package)" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
    want=$(echo $control | tr ' ' '\n' | sort | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "$package: control files are '$got', not '$want'"
    dpkg-deb -c "$(deb $package)" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' \
        | sort >"$work/$package.contents"
done
doc() { printf './usr/share/doc/%s/changelog.gz\n./usr/share/doc/%s/copyright\n' "$1" "$1"; }
{ echo "$lib/libtessary.so.0 -> libtessary.so.$version"; echo "$lib/libtessary.so.$version"; doc libtessary0; } \
    | sort >"$work/libtessary0.expected"
sort >"$work/libtessary-dev.expected" <<LIST
./usr/include/tessary.h
$lib/cmake/Tessary/TessaryConfig.cmake
$lib/cmake/Tessary/TessaryConfigVersion.cmake
$lib/cmake/Tessary/TessaryTargets-$config.cmake
$lib/cmake/Tessary/TessaryTargets.cmake
$lib/libtessary.so -> libtessary.so.0
$lib/pkgconfig/tessary.pc
./usr/share/man/man3/tessary.3.gz
$(doc libtessary-dev)
LIST
sort >"$work/tessary.expected" <<LIST
./usr/bin/tessary
./usr/share/man/man1/tessary.1.gz
$(doc tessary)
LIST
for package in $packages; do
    diff -u "$work/$package.expected" "$work/$package.contents" >&2 || fail "$package: unexpected contents"
done

# libtessary0's control files: the symbols file as kept in the sources, the
# shlibs file asking for the version of the newest export, the trigger.
dpkg-deb -e "$(deb libtessary0)" "$work/control"
cmp -s "$work/control/symbols" "$source/cmake/debian/libtessary0.symbols" || fail "symbols is not cmake/debian/libtessary0.symbols"
newest=$(sed -n 's/^ .* //p' "$work/control/symbols" | sort -V | tail -n 1)
[ "$(cat "$work/control/shlibs")" = "libtessary 0 libtessary0 (>= $newest)" ] || fail "shlibs is '$(cat "$work/control/shlibs")'"
[ "$(cat "$work/control/triggers")" = "activate-noawait ldconfig" ] || fail "triggers is '$(cat "$work/control/triggers")'"

# All three unpacked into one root, as installed together.
root=$work/root
for package in $packages; do
    dpkg-deb -x "$(deb $package)" "$root"
done
libdir=$root/usr/$libdir_name
sh "$source/tests/package/check_library.sh" "$libdir/libtessary.so.$version"
grep -qx 'prefix=/usr' "$libdir/pkgconfig/tessary.pc" || fail "tessary.pc does not name the prefix /usr"
missing=$(LD_LIBRARY_PATH=$libdir ldd "$libdir/libtessary.so.$version" | grep 'not found' || true)
[ -z "$missing" ] || fail "the library needs what the system lacks: $missing"

# Each package's copyright file names Tessary's licence and Ruby's; its
# changelog's latest entry is this version's, signed by the maintainer.
for package in $packages; do
    doc=$root/usr/share/doc/$package
    for stanza in 'License: Expat' 'License: Ruby' 'License: BSD-2-clause'; do
        grep -qx "$stanza" "$doc/copyright" || fail "$package: copyright lacks '$stanza'"
    done
    head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
        || fail "$package: copyright is not in Debian's format"
    gzip -t "$doc/changelog.gz" || fail "$package: changelog.gz is no gzip file"
    changelog=$(gzip -dc "$doc/changelog.gz")
    echo "$changelog" | head -n 1 | grep -q "^tessary ($version) " || fail "$package: the changelog's latest entry is not $version"
    echo "$changelog" | grep -q "^ -- $maintainer  " || fail "$package: the changelog is not signed by $maintainer"
done

# The program, the consumers and the manual pages: tessary.pc names /usr,
# which is the throwaway root here.
use_installed "$source" "$root/usr" "$libdir" "$work" --define-variable=prefix="$root/usr"
# The README's examples as they stand, as after installing the packages.
PYTHONPATH=$source/tests/support python3 "$source/tests/package/readme_snippets.py" packages "$source" "$root" \
    "$libdir_name" "$debs" "$work/readme" || fail "the README's examples fail with the packages"

# A program depends on the version of libtessary0 that brought the newest
# export it calls, as dpkg-shlibdeps reads the symbols file.
mkdir -p "$work/shlibs/debian"
printf 'Source: consumer\n\nPackage: consumer\nArchitecture: any\n' >"$work/shlibs/debian/control"
dpkg-deb -R "$(deb libtessary0)" "$work/shlibs/debian/libtessary0"
while read -r call since; do
    printf '#include <tessary.h>\nint main(void) { %s; return 0; }\n' "$call" >"$work/shlibs/uses.c"
    cc -o "$work/shlibs/uses" "$work/shlibs/uses.c" -I"$root/usr/include" -L"$libdir" -ltessary
    got=$(cd "$work/shlibs" && dpkg-shlibdeps -O -S"$work/shlibs/debian/libtessary0" uses 2>/dev/null)
    case ", ${got#shlibs:Depends=}," in
    *", libtessary0 (>= $since),"*) ;;
    *) fail "a program calling $call depends on '$got', not libtessary0 (>= $since)" ;;
    esac
done <<CALLS
GetTessaryVersion() 0.3.0
CloseRuby() 0.4.0
CALLS

# Purging: dpkg removes each package's files and the folders left empty; no
# package holds another's file, and nothing remains.
cat "$work"/*.contents | sed 's/ -> .*//' | sort | uniq -d >"$work/shared"
[ ! -s "$work/shared" ] || fail "files in two packages: $(cat "$work/shared")"
for package in $packages; do
    sed 's/ -> .*//' "$work/$package.contents" | (cd "$root" && xargs rm)
done
find "$root" -depth -type d -empty -delete
[ ! -e "$root" ] || fail "left after removing the packages' files: $(find "$root" ! -type d)"

# lintian, when it is installed: no error and no warning. The packages of a
# tree configured for /usr/local have tessary.pc in /usr/lib/pkgconfig, which
# only cross-building cannot see (Debian's own are built for /usr).
if command -v lintian >/dev/null; then
    set --
    [ "$libdir_name" = lib ] && set -- --suppress-tags pkg-config-unavailable-for-cross-compilation
    report=$(lintian -I "$@" $(for p in $packages; do deb $p; done) 2>/dev/null) || true
    echo "$report" | grep -E '^[EW]: ' >&2 && fail "lintian reports errors or warnings"
    echo "lintian: no error or warning${report:+; its notes:}"
    [ -z "$report" ] || echo "$report"
else
    echo "lintian is not installed: its check is left out"
fi
echo "$debs: checked"
