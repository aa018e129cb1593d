#!/bin/sh
# Sets up, builds, and evaluates Ruby through the library as a host does.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
set -x
build/tessary -e 'RUBY_DESCRIPTION' \
              -e 'def fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2); fib(20)' \
              -e 'puts "Hello from Ruby"; 10.0 / 4' \
              -e 'Time.at(0).utc' \
              -e 'Integer("12x") rescue $!.message'
# An uncaught error ends the run with Ruby's report and status 1, as in ruby.
build/tessary -e 'raise ArgumentError, "an error comes back as text"' || echo "exit status $?"
