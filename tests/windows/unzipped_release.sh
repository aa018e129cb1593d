#!/bin/sh
# The release zip unzipped where a user might put it, a folder whose path
# has spaces and letters outside ASCII, then a host loading Tessary.dll from
# there by its full path, which requires and uses Ruby's libraries:
#   unzipped_release.sh ZIP HOST RUNNER...
set -eu
zip=$1
host=$2
shift 2
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
dir="$top/Tessary Prüfung ä"
mkdir -p "$dir"
(cd "$dir" && cmake -E tar xf "$zip")
name=$(basename "$zip" .zip)
[ -f "$dir/$name/Tessary.dll" ] || { echo "no $name/Tessary.dll in the zip" >&2; exit 1; }
# Wine reads the path through the Unix locale: a UTF-8 one keeps its letters,
# which the host then gets in its ANSI code page.
export LC_ALL=C.UTF-8
TESSARY_DLL=$(printf 'Z:%s/%s/Tessary.dll' "$dir" "$name" | tr / '\\')
export TESSARY_DLL
"$@" "$host" --gtest_filter=Ruby.LibrariesLoadAndWork
