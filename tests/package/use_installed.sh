# Uses an installed library as a user does; sourced by install_test.sh and
# check_deb.sh, which define fail. The tessary program, which finds the
# library through its run path, and tests/hosts/consumer, built once with
# pkg-config and once with find_package(Tessary), each run and checked.
#   use_installed SOURCE_DIR PREFIX LIBDIR WORK_DIR [PKG-CONFIG OPTIONS...]
# PREFIX is where bin/ and include/ are, LIBDIR the library's folder, with
# pkgconfig/ and cmake/ in it.
use_installed() {
    use_source=$1 use_prefix=$2 use_libdir=$3 use_work=$4
    shift 4
    out=$("$use_prefix/bin/tessary" -t 'puts :hi' -t '6*7') || fail "the installed tessary failed"
    [ "$out" = "$(printf 'hi\n\n42')" ] || fail "the installed tessary printed '$out'"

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
}
