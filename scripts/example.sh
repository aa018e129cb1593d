#!/bin/sh
# Sets up, builds, and evaluates Ruby through the library as a host does.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
set -x
# -t prints the text of each value as the library gives it to a host.
build/tessary -t 'RUBY_DESCRIPTION' \
              -t 'def fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2); fib(20)' \
              -t 'puts "Hello from Ruby"; 10.0 / 4' \
              -t 'Time.at(0).utc' \
              -t 'Integer("12x") rescue $!.message'
# -e is ruby's: the lines of one program.
build/tessary -e 'ARGV.each do |name|' -e '  puts "Hello, #{name}"' -e 'end' Ada Grace
# An uncaught error ends the run with Ruby's report and status 1, as in ruby.
build/tessary -e 'raise ArgumentError, "an error comes back as text"' || echo "exit status $?"
