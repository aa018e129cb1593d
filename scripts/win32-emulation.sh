#!/bin/bash
# Runs 32-bit Windows programs on this 64-bit Debian machine, which cannot
# execute IA-32 code itself: Debian 12's 32-bit Wine, unpacked (not
# installed) into a folder of its own, executed by qemu-i386's user-mode
# emulation, taken from Debian 13 (qemu 8 or newer is needed: older ones lack
# MAP_FIXED_NOREPLACE, and Wine's address-space reservation then loops for
# minutes). Packages come through apt states of this script's own, so the
# system's apt sources and its Wine stay as they are. Everything is cached
# outside the checkout (TESSARY_WIN32_CACHE, default ~/.cache/tessary-win32);
# a second setup only checks the cache.
#
#   win32-emulation.sh setup                   make the cache (idempotent)
#   win32-emulation.sh run PROGRAM [ARGS...]   run a 32-bit program, ended
#                                              after WIN32_TIMEOUT seconds (600)
#   win32-emulation.sh wine ARGS...            Wine itself (wineboot, winepath)
#   win32-emulation.sh wineserver ARGS...      the prefix's server (-p, -w, -k)
#   win32-emulation.sh stop                    end the prefix's server and
#                                              whatever it left running
#
# run, wine, wineserver and stop use WINEPREFIX when it is set (a copy of the
# cache's clean prefix is made there when it does not exist yet), else the
# cache's own prefix.
set -euo pipefail
cache=${TESSARY_WIN32_CACHE:-$HOME/.cache/tessary-win32}
# The Wine of Debian 12, all parts of the same version; qemu from Debian 13.
wine_suite=bookworm
qemu_suite=trixie
mirror=http://deb.debian.org/debian
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
root=$cache/root        # the unpacked 32-bit system
clean=$cache/prefix     # a Wine prefix made once; test runs use copies
qemu=$cache/qemu-i386

say() { echo "win32-emulation: $*" >&2; }

# apt with a state of its own: its sources, lists, cache and lock live in
# the cache folder.
private_apt() {   # TOOL NAME SOURCES-LINE ARCHITECTURES arguments...
    local tool=$1 dir=$cache/apt/$2 line=$3 archs=$4
    shift 4
    mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/etc"
    echo "$line" >"$dir/etc/sources.list"
    "$tool" -o Dir::Etc::SourceList="$dir/etc/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir" -o Dir::Cache::Archives="$dir/archives" \
        -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
        -o APT::Architectures="$archs" -o APT::Get::List-Cleanup=0 -o APT::Sandbox::User=root "$@"
}

# The cache names the libraries by their paths on this machine, which the
# emulator finds when they are not under the root it was given.
ld_cache() {
    printf '%s\n' "$root/usr/lib/i386-linux-gnu" >"$cache/ld.so.conf"
    mkdir -p "$root/etc"
    /sbin/ldconfig -X -C "$root/etc/ld.so.cache" -f "$cache/ld.so.conf"
}

setup() {
    if [ -f "$cache/.complete" ] && [ -x "$qemu" ] && [ -d "$clean/drive_c" ]; then
        [ -f "$root/etc/ld.so.cache" ] || ld_cache     # a cache made before it had one
        return 0
    fi
    local start=$SECONDS
    rm -rf "$cache/.complete" "$root" "$clean" "$cache/root.new" "$cache/prefix.new"
    mkdir -p "$cache/debs"
    local wine_src="deb [signed-by=$keyring] $mirror $wine_suite main"
    local qemu_src="deb [signed-by=$keyring] $mirror $qemu_suite main"
    say "package lists"
    private_apt apt-get wine "$wine_src" amd64,i386 -qq update
    private_apt apt-get qemu "$qemu_src" amd64 -qq update
    local winever
    winever=$(private_apt apt-cache wine "$wine_src" amd64,i386 show wine32:i386 | awk '/^Version:/ && !v {v = $2} END {print v}')
    [ -n "$winever" ] || { say "no wine32:i386 in $wine_suite"; exit 1; }
    say "downloading Wine $winever (32-bit) and qemu-user of $qemu_suite"
    # Wine's 32-bit loader and libraries, the C library they run on, the
    # 64-bit package for its wineserver (native, the same protocol), and the
    # 32-bit X11 and font libraries its display driver loads (windows).
    local x11="libx11-6 libxcb1 libxau6 libxdmcp6 libbsd0 libmd0 libxext6 libxrender1 libxrandr2 libxi6
        libxfixes3 libxcursor1 libxinerama1 libxcomposite1 libfreetype6 libpng16-16 libbrotli1 zlib1g
        libfontconfig1 libexpat1" p
    (cd "$cache/debs" && rm -f ./*.deb &&
        private_apt apt-get wine "$wine_src" amd64,i386 -qq download "wine32:i386=$winever" "libwine:i386=$winever" \
            "wine64:amd64=$winever" libc6:i386 libgcc-s1:i386 libz-mingw-w64 \
            $(for p in $x11; do echo "$p:i386"; done) &&
        private_apt apt-get qemu "$qemu_src" amd64 -qq download qemu-user) >/dev/null

    say "unpacking"
    local new=$cache/root.new deb
    mkdir -p "$new"
    for deb in "$cache"/debs/*.deb; do
        case $deb in */qemu-user_* | */wine64_*) continue ;; esac
        dpkg-deb -x "$deb" "$new"
    done
    # Like the system, /lib is /usr/lib: the loader's search path holds only
    # the latter for libraries needed by others (FreeType's zlib).
    cp -a "$new/lib/." "$new/usr/lib/"
    rm -rf "$new/lib"
    ln -s usr/lib "$new/lib"
    # Of the others only one file each: the 64-bit loader beside the 32-bit
    # one would make new prefixes 64-bit ones.
    local q
    q=$(mktemp -d)
    dpkg-deb -x "$cache"/debs/qemu-user_*.deb "$q"
    dpkg-deb -x "$cache"/debs/wine64_*.deb "$q"
    cp "$q/usr/bin/qemu-i386" "$qemu.new"
    cp "$q/usr/lib/wine/wineserver64" "$new/usr/lib/wine/"
    rm -rf "$q"
    "$qemu.new" -version | head -1 >&2

    # Wine finds itself through /proc/self/exe (under qemu: the emulated
    # program's folder) and starts every further Wine process (wineboot,
    # services, the program) from argv[0]: a script in the loader's place
    # makes each of them enter qemu again. -0 keeps the script as argv[0];
    # WINELOADERNOEXEC stops the loader from trying its preloader.
    local lib=$new/usr/lib/wine
    mv "$lib/wine" "$lib/wine.elf"
    cat >"$lib/wine" <<'EOF'
#!/bin/sh
here=$(cd "$(dirname "$0")" && pwd)
root=${here%/usr/lib/wine}
WINELOADERNOEXEC=1 exec "$root/../qemu-i386" -0 "$0" -L "$root" "$here/wine.elf" "$@"
EOF
    # The 64-bit server serves 32-bit clients of a 32-bit prefix.
    rm -f "$lib/wineserver"
    cat >"$lib/wineserver" <<'EOF'
#!/bin/sh
exec "$(dirname "$0")/wineserver64" "$@"
EOF
    chmod +x "$lib/wine" "$lib/wineserver"
    # user32 needs zlib1.dll: the MinGW build, stamped as one of Wine's own,
    # as Debian's own Wine package does when it is installed.
    local dll
    for dll in "$new"/usr/i686-w64-mingw32/lib/zlib1.dll; do
        local out=$new/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll
        { head -c 64 "$dll"; printf 'Wine builtin DLL'; printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'; tail -c +97 "$dll"; } >"$out"
    done
    mv "$new" "$root"
    mv "$qemu.new" "$qemu"
    # The emulated loader's own cache of the 32-bit libraries. Without it
    # the loader reads the host's, and searches folders it has wrongly
    # struck off now and then under emulation: Wine's dlopen of FreeType
    # then fails and Wine says so on the program's standard error.
    ld_cache

    say "making the Wine prefix"
    rm -rf "$cache/prefix.new"
    (   export WINEPREFIX=$cache/prefix.new WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=d
        unset DISPLAY
        timeout 300 "$root/usr/lib/wine/wine" wineboot --init >"$cache/wineboot.log" 2>&1
        timeout 120 "$root/usr/lib/wine/wineserver" -w
    ) && grep -q '^#arch=win32' "$cache/prefix.new/system.reg" 2>/dev/null &&
        [ -f "$cache/prefix.new/drive_c/windows/system32/user32.dll" ] ||
        { say "making the prefix failed"; tail -20 "$cache/wineboot.log" >&2; exit 1; }
    mv "$cache/prefix.new" "$clean"
    rm -rf "$cache/debs" "$cache/apt"
    echo "wine $winever, $("$qemu" -version | head -1)" >"$cache/.complete"
    say "ready in $((SECONDS - start)) s ($(du -sh "$cache" | cut -f1))"
}

# The environment every Wine process of the emulation gets.
use_prefix() {
    export WINEPREFIX=${WINEPREFIX:-$clean}
    export WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=d}
    if [ ! -d "$WINEPREFIX/drive_c" ]; then
        mkdir -p "$(dirname "$WINEPREFIX")"
        local tmp
        tmp=$(mktemp -d "$WINEPREFIX.XXXXXX")
        cp -a "$clean/." "$tmp/"
        mv -T "$tmp" "$WINEPREFIX" 2>/dev/null || rm -rf "$tmp"   # another run was first
    fi
}

need_setup() {
    [ -f "$cache/.complete" ] || { say "not set up: run '$0 setup' first"; exit 1; }
}

# Processes of this emulation that still run in the prefix, by their id.
stragglers() {
    local p
    for p in /proc/[0-9]*; do
        { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
        { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | grep -qF "$root/" || continue
        echo "${p#/proc/}"
    done
}

command=${1:-}
[ $# -gt 0 ] && shift
case $command in
setup) setup ;;
run)
    need_setup
    use_prefix
    exec timeout -k 10 "${WIN32_TIMEOUT:-600}" "$root/usr/lib/wine/wine" "$@"
    ;;
wine)
    need_setup
    use_prefix
    exec "$root/usr/lib/wine/wine" "$@"
    ;;
wineserver)
    need_setup
    use_prefix
    exec "$root/usr/lib/wine/wineserver" "$@"
    ;;
stop)
    need_setup
    use_prefix
    "$root/usr/lib/wine/wineserver" -k 2>/dev/null || true
    timeout 30 "$root/usr/lib/wine/wineserver" -w 2>/dev/null || true
    # Now and then a service process outlives the server.
    pids=$(stragglers)
    [ -z "$pids" ] || kill -9 $pids 2>/dev/null || true
    ;;
*)
    sed -n '12,22p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
