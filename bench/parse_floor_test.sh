#!/usr/bin/env bash
# The parse floor must count and add up every integer of its input, the same on one thread,
# on several and from a pipe, and as an independent count does: generated inputs of every
# shape, and small hand-made files whose tokens fall across the threads' ranges and the
# eight-byte loads of digits in every way (signs, leading zeros, 1 to 12 digits, runs of
# white space, no line feed at the end, a last digit on the last byte of a page, fewer bytes
# than threads). A token that is no 32-bit integer must be refused on every way.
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

# The count and sum of FILE's tokens as Python reads them, in the floor's words.
expected() {
  python3 -c 'import sys; v = [int(t) for t in open(sys.argv[1], "rb").read().split()]
print(f"{len(v)} integers, sum {sum(v)}")' "$1"
}

# check FILE: the mapped floor on 1 to 16 threads and the floor reading a pipe all print
# what Python counts.
check() {
  local want got
  want=$(expected "$1") || { echo "FAIL $1: no count to compare with"; failed=1; return; }
  got=$("$floor" "$1")
  [ "$got" = "$want" ] || { echo "FAIL $1: '$got', not '$want'"; failed=1; }
  for threads in 1 2 3 5 7 16; do
    got=$("$floor" --threads "$threads" "$1")
    [ "$got" = "$want" ] || { echo "FAIL $1 on $threads threads: '$got', not '$want'"; failed=1; }
  done
  got=$(cat "$1" | "$floor")
  [ "$got" = "$want" ] || { echo "FAIL $1 from a pipe: '$got', not '$want'"; failed=1; }
}

# refuse TEXT: every way of the floor fails with status 1 on a file holding TEXT, whose
# backslash escapes are printf's (%b).
refuse() {
  printf '%b' "$1" > "$tmp/refused.in"
  local status
  for way in "" "--threads 3"; do
    # shellcheck disable=SC2086  # the way is zero or two words
    "$floor" $way "$tmp/refused.in" > /dev/null 2>&1
    status=$?
    [ $status -eq 1 ] || { echo "FAIL '$1' ${way:-plain}: status $status, not 1"; failed=1; }
  done
  printf '%b' "$1" | "$floor" > /dev/null 2>&1
  status=$?
  [ $status -eq 1 ] || { echo "FAIL '$1' from a pipe: status $status, not 1"; failed=1; }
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
# Every length of 1 to 10 digits, and 11 and 12 with leading zeros, signed and not, with
# every separator.
printf '9 98 987 9876 98765 987654 9876543 98765432 987654321 2147483647 02147483647\n' \
  > "$tmp/lengths.in"
printf -- '-9\t+98\v-987\f+9876\r-98765 +987654\n-9876543 +98765432 -987654321\n' \
  >> "$tmp/lengths.in"
printf -- '-2147483648 000000000001 -000000000001 +0 -0 00000000 100000000\n' >> "$tmp/lengths.in"
# A token across the end of a page.
python3 -c 'import sys; sys.stdout.write("12345678 " * 455 + "1234567890")' > "$tmp/page.in"
: > "$tmp/empty.in"
for f in no-line-feed one-byte zeros short-tokens lengths page empty; do check "$tmp/$f.in"; done
[ "$(wc -c < "$tmp/page.in")" -eq 4105 ] || { echo "FAIL page.in is not 4105 bytes"; failed=1; }
# A last digit on the last byte of a page: the loads of digits must stop at the file's end.
python3 -c 'import sys; sys.stdout.write("1234567 " * 511 + "1234567")' > "$tmp/page-end.in"
[ "$(wc -c < "$tmp/page-end.in")" -eq 4095 ] ||
  { echo "FAIL page-end.in is not 4095 bytes"; failed=1; }
printf '8' >> "$tmp/page-end.in"  # 4096 bytes, the last a digit
check "$tmp/page-end.in"
# The floor's count is the number of tokens, which a hand count confirms.
[ "$("$floor" --threads 3 "$tmp/short-tokens.in")" = "20 integers, sum 210" ] ||
  { echo "FAIL short-tokens: not 20 integers of sum 210"; failed=1; }

for text in '12x' '1 2 3a 4' '2147483648' '-2147483649' '99999999999' '-' '+' '--5' '+-5' \
  '1-2' '5 -' '1\00002' 'x' 'x5' '3 .5'; do
  refuse "$text"
done

if [ $failed -ne 0 ]; then exit 1; fi
echo "the parse floor counts every integer alike on every way"
