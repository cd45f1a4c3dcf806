#!/usr/bin/env bash
# The parse floor on several threads must count and add up the same integers as on one:
# generated inputs of every shape, with odd tokens among them, and small hand-made files
# whose tokens fall across the threads' ranges in every way (signs, leading zeros, runs of
# white space, no line feed at the end, fewer bytes than threads).
#
#   parse_floor_test.sh GENERATOR PARSE_ONLY
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 GENERATOR PARSE_ONLY" >&2
  exit 2
fi
gen=$1
floor=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pathclear-floor.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0

# check FILE: the plain floor's line, and the same from 1 to 16 threads.
check() {
  local plain
  plain=$("$floor" "$1") || { echo "FAIL $1: the plain floor failed"; failed=1; return; }
  for threads in 1 2 3 5 7 16; do
    local got
    got=$("$floor" --threads "$threads" "$1")
    if [ "$got" != "$plain" ]; then
      echo "FAIL $1 on $threads threads: '$got', not '$plain'"
      failed=1
    fi
  done
}

seed=1
for shape in random path star; do
  "$gen" "$shape" 5000 5000 5000 a $seed 50 > "$tmp/$shape.in"
  check "$tmp/$shape.in"
  seed=$((seed + 1))
done
printf '  12  -3 +4\n5' > "$tmp/no-line-feed.in"
printf '7' > "$tmp/one-byte.in"
printf '\t\n 0000000000000000000042 \r\n-2147483648 2147483647\n' > "$tmp/zeros.in"
printf '1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20' > "$tmp/short-tokens.in"
: > "$tmp/empty.in"
for f in no-line-feed one-byte zeros short-tokens empty; do check "$tmp/$f.in"; done
# The plain floor's count is the number of tokens, which a hand count confirms.
[ "$("$floor" --threads 3 "$tmp/short-tokens.in")" = "20 integers, sum 210" ] ||
  { echo "FAIL short-tokens: not 20 integers of sum 210"; failed=1; }

if [ $failed -ne 0 ]; then exit 1; fi
echo "the parse floor agrees on every thread count"
