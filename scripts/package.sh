#!/bin/sh
# Builds the Debian package tessary_VERSION_ARCH.deb into DIR (build/ unless
# given) and checks it. Its build tree is DIR/package, installed under /usr.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
mkdir -p "${1:-build}"
out=$(cd "${1:-build}" && pwd)
tree=$out/package
cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF >/dev/null
cmake --build "$tree" -j "$(nproc)" >/dev/null
(cd "$tree" && cpack -G DEB -B "$out" >/dev/null)
version=$(sed -n 's/^#define TESSARY_VERSION "\(.*\)"/\1/p' include/tessary.h)
deb=$out/tessary_${version}_$(dpkg --print-architecture).deb
tests/check_deb.sh "$deb" "$PWD"
echo "$deb"
