#!/bin/sh
# Installs what building and testing need on Debian 12, only what is missing;
# the arguments name further packages.
set -eu

packages="g++ cmake make pkg-config ruby3.1-dev libgtest-dev libxcb1-dev libedit-dev xvfb locales python3 python3-pexpect binutils dpkg-dev clang-format git lintian gdb $*"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

if [ -n "$missing" ]; then
    echo "Installing:$missing"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
fi

# The tests use a comma-decimal locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    as_root sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
    as_root locale-gen >/dev/null
fi

# The README's Node example loads the library with koffi, kept in a cache of
# its own rather than in the checkout.
node_cache=$HOME/.cache/tessary-node
if [ ! -d "$node_cache/node_modules/koffi" ]; then
    if ! command -v npm >/dev/null; then
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nodejs npm
    fi
    npm install --silent --no-audit --no-fund --prefix "$node_cache" koffi@2 >/dev/null
fi
