#!/bin/sh
# wine-run.sh WINE... PROGRAM [ARGS...]: runs a test program under Wine.
# A Wine process that fails before the program starts prints nothing at all
# (seen when it starts just as a server of the prefix goes away), while every
# test program prints something: a failure with no output is Wine's, not the
# test's, and only that is tried once more. The output goes through files:
# Wine's service processes inherit the streams of the program that started
# them, and a pipe they hold would never close.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for try in 1 2; do
    "$@" >"$out" 2>"$err"
    status=$?
    if [ $status -ne 0 ] && [ $try = 1 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
        echo "wine-run: Wine ended with status $status before the program printed anything; once more" >&2
        continue
    fi
    break
done
cat "$out"
cat "$err" >&2
exit $status
