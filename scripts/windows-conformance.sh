#!/bin/bash
# ruby/spec, Ruby's own conformance suite, inside a Windows host, side by side with Ruby's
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
# The subset: the language's spec files that start no child process (54 of
# its 64), a minute or two: each child is a Wine process of a second or more.
folders=("$@")
if [ ${#folders[@]} = 0 ]; then
    if [ $subset = 1 ]; then
        specs_dir=$(scripts/ruby-spec.sh)
        # One run of them all: one entry, the files separated by spaces.
        folders=("$(cd "$specs_dir/ruby" && grep -L 'ruby_exe\|ruby_cmd\|fork\|spawn' language/*_spec.rb | tr '\n' ' ')")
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

# Each folder runs in processes of its own (core/ as its subfolders): a
# spec that ends its process takes only its folder's figures with it.
expanded=()
for f in "${folders[@]}"; do
    if [ "$f" = core ]; then
        for d in "$specs/ruby/core"/*/; do expanded+=("core/$(basename "$d")"); done
    else
        expanded+=("$f")
    fi
done
# Spec files that run in neither run:
# - those that send a signal to their own process (Process.kill(:TERM,
#   Process.pid)), which ends a host in which the interpreter leaves the C
#   runtime's signal handlers to the host, as the DLL does;
# - File#flock's, whose first lock never returns under Wine (ruby.exe's
#   run hangs there as the DLL's does).
excluded_specs="core/signal/trap_spec.rb core/exception/signo_spec.rb core/exception/interrupt_spec.rb
core/exception/signal_exception_spec.rb core/exception/signm_spec.rb core/file/flock_spec.rb"
spec_files() { # folder: itself, or its spec files less those above when it holds one
    local folder=$1 f
    if ! printf '%s\n' $excluded_specs | grep -q "^$folder/"; then echo "$folder"; return; fi
    for f in "$specs/ruby/$folder"/*_spec.rb; do
        f=${f#"$specs/ruby/"}
        printf '%s\n' $excluded_specs | grep -qx "$f" || echo "$f"
    done
    for f in "$specs/ruby/$folder"/*/; do # its subfolders of specs, whole
        f=$(basename "$f")
        [ "$f" = fixtures ] || [ "$f" = shared ] || echo "$folder/$f"
    done
}
spec_dir=$(win "$specs/ruby")

run() { # name, command...: output in $work/name.out
    local name=$1
    shift
    (cd "$specs/ruby" && timeout 1800 "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err") || true
}
summary() { grep -a -E '^[0-9]+ files?, ' "$1" | tail -1 | tr -d '\r'; }
# The failed examples' descriptions: the line after each "N)".
failures() { tr -d '\r' <"$1" | awk '/^[0-9]+\)$/ {getline; print}' | sed -E 's/ (FAILED|ERROR)$//' | sort -u; }
: >"$work/dll.failed.all"
: >"$work/ruby.failed.all"
unfinished=""
for folder in "${expanded[@]}"; do
    # mspec's runner, as the host evaluates it: its exit is the evaluation's
    # value, not the host's end. ARGV as ruby gives it: in the locale's
    # encoding.
    {
        echo "Dir.chdir('${spec_dir//\\//}')"
        printf 'ARGV.replace(%%w[-f dotted %s].map { |a| a.dup.force_encoding(Encoding.find("locale")) })\n' \
            "$(spec_files "$folder" | tr '\n' ' ')"
        echo '$0 = File.expand_path("../mspec/bin/mspec-run")'
        echo 'begin; load $0; 0; rescue SystemExit => e; e.status; end'
    } >"$work/runner.rb"
    start=$SECONDS
    # Side by side: each is mostly one thread.
    run dll wine "$host" "$(win "$build/dist/Tessary.dll")" "$(win "$work/runner.rb")" &
    # shellcheck disable=SC2046 # the file names have no spaces
    run ruby wine "$prefix/bin/ruby.exe" ../mspec/bin/mspec-run -f dotted $(spec_files "$folder")
    wait
    echo "$folder ($((SECONDS - start)) s): DLL: $(summary "$work/dll.out"); ruby.exe: $(summary "$work/ruby.out")"
    for name in dll ruby; do
        [ -n "$(summary "$work/$name.out")" ] || unfinished="$unfinished $folder($name)"
        failures "$work/$name.out" | sed "s|^|$folder: |" >>"$work/$name.failed.all"
        cat "$work/$name.out" >>"$work/$name.all.out"
    done
done
total() { # name: the sums of each count over the folders
    grep -a -h -E '^[0-9]+ files?, ' "$work/$1.all.out" | tr -d '\r' |
        awk -F', ' '{for (i = 1; i <= NF; i++) {split($i, p, " "); s[i] += p[1]; n[i] = p[2]}}
                    END {for (i = 1; i <= 6; i++) printf "%s%d %s", (i > 1 ? ", " : ""), s[i], n[i]; print ""}'
}
sort -u -o "$work/dll.failed.all" "$work/dll.failed.all"
sort -u -o "$work/ruby.failed.all" "$work/ruby.failed.all"
# Differences known and explained are reported apart.
grep -v '^#' "$root/tests/windows/conformance_differences.txt" | grep . | sort -u >"$work/known"
comm -23 "$work/dll.failed.all" "$work/ruby.failed.all" >"$work/dll.only"
only=$(comm -23 "$work/dll.only" "$work/known")
known=$(comm -12 "$work/dll.only" "$work/known")
if [ -n "${CONFORMANCE_KEEP:-}" ]; then mkdir -p "$CONFORMANCE_KEEP" && cp "$work"/*.all* "$CONFORMANCE_KEEP/"; fi
echo "all, DLL: $(total dll)"
echo "all, ruby.exe: $(total ruby)"
[ -z "$unfinished" ] || echo "runs that did not finish:$unfinished"
echo "fail only inside the DLL, known (tests/windows/conformance_differences.txt): $(printf '%s' "$known" | grep -c . || true)"
echo "fail only inside the DLL, not known: $(printf '%s' "$only" | grep -c . || true)"
printf '%s\n' "$only" | grep . || true
echo "fail only in ruby.exe: $(comm -13 "$work/dll.failed.all" "$work/ruby.failed.all" | grep -c . || true)"
if [ $subset = 1 ] && { [ -n "$only" ] || [ -n "$unfinished" ]; }; then exit 1; fi
exit 0
