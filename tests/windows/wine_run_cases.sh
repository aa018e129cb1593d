#!/bin/sh
# Which failed runs wine-run.sh tries once more: only Wine's own failures
# (nothing printed; a Unix signal after every test passed), once, and never a
# test's failure. A fake program stands in for Wine: it prints what its
# arguments say and fails as told on its first N runs.
launcher=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/fake" <<'FAKE'
#!/bin/sh
# fake COUNTER FAILURES PRINTED HOW: HOW is "signal" or a status
n=$(cat "$1" 2>/dev/null || echo 0)
echo $((n + 1)) >"$1"
[ -n "$3" ] && printf '%s\n' "$3"
[ "$n" -ge "$2" ] && exit 0
[ "$4" = signal ] && kill -SEGV $$
exit "$4"
FAKE
passed='[  PASSED  ] 1 test.'
failed='[  FAILED  ] 1 test, listed below:'
failures=0
# case | failures before success | printed | how it fails | expected status | expected runs
while IFS='|' read -r name fails printed how status runs; do
    rm -f "$work/count"
    sh "$launcher" sh "$work/fake" "$work/count" "$fails" "$printed" "$how" >/dev/null 2>&1
    got=$?
    ran=$(cat "$work/count")
    if [ "$got" != "$status" ] || [ "$ran" != "$runs" ]; then
        echo "FAIL $name: status $got after $ran runs, expected $status after $runs"
        failures=$((failures + 1))
    fi
done <<CASES
silent start-up failure, then fine|1||1|0|2
silent start-up failure twice|2||1|1|2
signal after every test passed, then fine|1|$passed|signal|0|2
signal after every test passed, twice|2|$passed|signal|139|2
signal after a failed test|1|$failed|signal|139|1
signal with no test summary|1|some output|signal|139|1
failed test|1|$failed|1|1|1
passed|0|$passed|0|0|1
CASES
[ $failures = 0 ] && echo "all cases as expected"
exit $failures
