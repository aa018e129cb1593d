# Uses an installed library as a user does; sourced by install_test.sh and
# check_deb.sh, which define fail. The tessary program, which finds the
# library through its run path; tests/hosts/consumer, built once with
# pkg-config and once with find_package(Tessary), each run and checked; and
# the manual pages (man_pages.py).
#   use_installed SOURCE_DIR PREFIX LIBDIR WORK_DIR [PKG-CONFIG OPTIONS...]
# PREFIX is where bin/, include/ and share/man/ are, LIBDIR the library's
# folder, with pkgconfig/ and cmake/ in it.
use_installed() {
    use_source=$1 use_prefix=$2 use_libdir=$3 use_work=$4
    shift 4
    out=$("$use_prefix/bin/tessary" -t 'puts :hi' -t '6*7') || fail "the installed tessary failed"
    [ "$out" = "$(printf 'hi\n\n42')" ] || fail "the installed tessary printed '$out'"

    # --find: no X display is an error of its own, not the "0" of no window.
    # DISPLAY, status, output, error: one case a line.
    while IFS='|' read -r display status output error; do
        code=0
        out=$(if [ "$display" = unset ]; then unset DISPLAY; else DISPLAY=$display; export DISPLAY; fi
              "$use_prefix/bin/tessary" --find 'no such caption' 2>"$use_work/find.err") || code=$?
        got="$out|$code|$(cat "$use_work/find.err")"
        [ "$got" = "$output|$status|$error" ] || fail "tessary --find with DISPLAY $display: '$got'"
    done <<'CASES'
unset|1||tessary: --find: no X display: DISPLAY is not set
|1||tessary: --find: no X display: DISPLAY is not set
:987|1||tessary: --find: cannot open the X display ":987"
no display|1||tessary: --find: cannot open the X display "no display"
CASES
    if command -v xvfb-run >/dev/null && command -v xauth >/dev/null; then
        out=$(xvfb-run -a "$use_prefix/bin/tessary" --find 'no such caption' 2>&1) \
            || fail "tessary --find on a display without the window failed: $out"
        [ "$out" = 0 ] || fail "tessary --find on a display without the window printed '$out'"
    fi

    expected=$(printf '42 printed\r\n')
    consumer=$use_source/tests/hosts/consumer
    # PKG_CONFIG_LIBDIR in place of the system's folders: only the installed
    # tessary.pc is there, as on a system with no development package of
    # Ruby. The run path is the user's business here, as usual.
    flags=$(PKG_CONFIG_LIBDIR=$use_libdir/pkgconfig pkg-config "$@" --cflags --libs tessary) \
        || fail "pkg-config --cflags --libs tessary fails with the installed files alone"
    cc -o "$use_work/consumer-pc" "$consumer/consumer.c" $flags -Wl,-rpath,"$use_libdir" \
        || fail "pkg-config consumer does not build"
    out=$("$use_work/consumer-pc") || fail "pkg-config consumer failed"
    [ "$out" = "$expected" ] || fail "pkg-config consumer printed '$out'"

    # find_package(Tessary) and the target Tessary::tessary.
    cmake -S "$consumer" -B "$use_work/consumer-cmake" -DCMAKE_PREFIX_PATH="$use_prefix" >/dev/null \
        || fail "find_package(Tessary) failed"
    cmake --build "$use_work/consumer-cmake" >/dev/null || fail "CMake consumer does not build"
    out=$("$use_work/consumer-cmake/consumer") || fail "CMake consumer failed"
    [ "$out" = "$expected" ] || fail "CMake consumer printed '$out'"

    PYTHONPATH=$use_source/tests/support python3 "$use_source/tests/package/man_pages.py" "$use_prefix/share/man" \
        "$use_prefix/bin/tessary" "$use_source/src/exports/ExportTable.h" "$use_work" $flags -Wl,-rpath,"$use_libdir" \
        || fail "the manual pages"
}
