#!/bin/sh
# wine-run.sh WINE... PROGRAM [ARGS...]: runs a test program under Wine.
# Two ways a run can fail that are Wine's, not the test's, are tried once
# more, saying so; any other failure stands:
# - Wine fails before the program starts, printing nothing at all (seen when
#   it starts just as a server of the prefix goes away), while every test
#   program prints something.
# - Wine itself dies of a Unix signal after the program reported that all
#   its tests passed (seen now and then at the process's end on CI). A fault
#   of the Windows program cannot end Wine that way: Wine turns it into a
#   Windows exception, reported as "wine: Unhandled ..." with status 5.
# The output goes through files: Wine's service processes inherit the
# streams of the program that started them, and a pipe they hold would never
# close.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for try in 1 2; do
    "$@" >"$out" 2>"$err"
    status=$?
    [ $status -ne 0 ] && [ $try = 1 ] || break
    if [ ! -s "$out" ] && [ ! -s "$err" ]; then
        echo "wine-run: Wine ended with status $status before the program printed anything; once more" >&2
        continue
    fi
    if [ $status -gt 128 ] && grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
        cat "$out"
        cat "$err" >&2
        echo "wine-run: Wine died of signal $((status - 128)) after every test passed; once more" >&2
        continue
    fi
    break
done
cat "$out"
cat "$err" >&2
exit $status
