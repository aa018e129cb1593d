#!/bin/bash
# ruby-spec.sh: prints the folder holding ruby/spec, Ruby's conformance suite
# (spec/ruby and spec/mspec) of exactly the Ruby that is cross-built, from
# Debian's source package, fetched once and cached beside the cross-built
# CRubies (CROSS_RUBY_CACHE, default ~/.cache/ruby-cross).
set -euo pipefail
cache=${CROSS_RUBY_CACHE:-$HOME/.cache/ruby-cross}
rubyver=$(apt-cache showsrc ruby3.1 | awk '/^Version:/ {print $2; exit}')
if [ -z "$rubyver" ]; then
    echo "ruby-spec.sh: no source package for ruby3.1 (is a deb-src entry set up?)" >&2
    exit 1
fi
dir="$cache/spec_$(echo "$rubyver" | tr -c 'A-Za-z0-9.+_\n-' '_')"
if [ -f "$dir/.complete" ]; then echo "$dir"; exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq --download-only "ruby3.1=$rubyver" >/dev/null 2>&1)
rm -rf "$dir"
mkdir -p "$dir"
tar -xf "$work"/ruby3.1_*.orig.tar.* -C "$dir" --strip-components=1 --wildcards '*/spec/ruby' '*/spec/mspec'
mv "$dir/spec/ruby" "$dir/spec/mspec" "$dir/"
rmdir "$dir/spec"
touch "$dir/.complete"
echo "$dir"
