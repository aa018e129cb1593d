#!/bin/bash
# Ruby's specification suite inside a Windows host, side by side with Ruby's
# own ruby.exe, both under wine64: the x86-64 DLL runs mspec's runner
# in-process (spec_host.exe evaluates it, as any host evaluates code), and
# ruby.exe runs the same folders. Prints the figures of both and every
# example that fails only inside the DLL.
#   scripts/windows-conformance.sh [--subset] [FOLDER...]
# FOLDERs are of spec/ruby (default: language core); --subset runs the part
# that CI runs and exits 1 when an example fails only inside the DLL.
# CONFORMANCE_KEEP=DIR keeps both runs' whole output there.
# Needs scripts/build-windows.sh to have built build-windows/x86_64.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
subset=0
if [ "${1:-}" = --subset ]; then subset=1; shift; fi
# The subset: the language, its 64 files in a few minutes.
folders=("$@")
if [ ${#folders[@]} = 0 ]; then
    if [ $subset = 1 ]; then
        folders=(language)
    else
        folders=(language core)
    fi
fi

build=$root/build-windows/x86_64
host=$build/tests/spec_host.exe
[ -f "$host" ] || { echo "windows-conformance.sh: build $host first (scripts/build-windows.sh)" >&2; exit 1; }
prefix=$(scripts/cross-ruby.sh x86_64-w64-mingw32)
specs=$(scripts/ruby-spec.sh)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export WINEPREFIX=$build/wine-conformance WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=d
[ -d "$WINEPREFIX/drive_c" ] || timeout 300 wine wineboot --init >/dev/null 2>&1 || true
win() { winepath -w "$1" 2>/dev/null; }
# Both runs start specs that run Ruby in a child process: ruby.exe for both.
export RUBY_EXE
RUBY_EXE=$(win "$prefix/bin/ruby.exe")
export WINEPATH
WINEPATH="$(win "$prefix/bin")"

# mspec's runner, as the host evaluates it: its exit is the evaluation's
# value, not the host's end.
spec_dir=$(win "$specs/ruby")
{
    echo "Dir.chdir('${spec_dir//\\//}')"
    # As ruby gives them: in the locale's encoding.
    printf 'ARGV.replace(%%w[-f dotted %s].map { |a| a.dup.force_encoding(Encoding.find("locale")) })\n' "${folders[*]}"
    echo '$0 = File.expand_path("../mspec/bin/mspec-run")'
    echo 'begin; load $0; 0; rescue SystemExit => e; e.status; end'
} >"$work/runner.rb"

run() { # name, command...: output in $work/name.out
    local name=$1 start=$SECONDS
    shift
    (cd "$specs/ruby" && timeout 3600 "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err") || true
    echo "$name: $((SECONDS - start)) s: $(grep -a -E '^[0-9]+ files?, ' "$work/$name.out" | tail -1 | tr -d '\r')"
}
# Side by side: each is mostly one thread.
run dll wine "$host" "$(win "$build/dist/Tessary.dll")" "$(win "$work/runner.rb")" &
run ruby wine "$prefix/bin/ruby.exe" ../mspec/bin/mspec-run -f dotted "${folders[@]}"
wait

# The failed examples' descriptions: the line after each "N)".
failures() { tr -d '\r' <"$1" | awk '/^[0-9]+\)$/ {getline; print}' | sed -E 's/ (FAILED|ERROR)$//' | sort -u; }
failures "$work/dll.out" >"$work/dll.failed"
failures "$work/ruby.out" >"$work/ruby.failed"
only=$(comm -23 "$work/dll.failed" "$work/ruby.failed")
if [ -n "${CONFORMANCE_KEEP:-}" ]; then mkdir -p "$CONFORMANCE_KEEP" && cp "$work"/* "$CONFORMANCE_KEEP/"; fi
for name in dll ruby; do
    grep -aq -E '^[0-9]+ files?, ' "$work/$name.out" || { echo "$name: the run did not finish:"; tail -20 "$work/$name.out" "$work/$name.err"; exit 1; }
done
echo "fail only inside the DLL: $(printf '%s' "$only" | grep -c . || true)"
printf '%s\n' "$only" | grep . || true
echo "fail only in ruby.exe: $(comm -13 "$work/dll.failed" "$work/ruby.failed" | grep -c . || true)"
if [ $subset = 1 ] && [ -n "$only" ]; then exit 1; fi
exit 0
