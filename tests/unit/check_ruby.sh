#!/bin/sh
# Our Ruby files as ruby -wc sees them: each must give "Syntax OK" and
# nothing more, no syntax error and no warning. All are checked, and every
# complaint shown.
#   check_ruby.sh RUBY FILE...
set -u
ruby=$1
shift
[ $# -gt 0 ] || { echo "no Ruby files to check" >&2; exit 1; }
failed=0
for file in "$@"; do
    said=$("$ruby" -wc "$file" 2>&1)
    if [ "$said" != "Syntax OK" ]; then
        printf '%s:\n%s\n' "$file" "$said" >&2
        failed=1
    fi
done
exit $failed
