#!/usr/bin/env bash
# The generator's command line as a user meets it: --help (and -h) explains every argument
# on standard output and exits 0; every shape and mix it names is one the generator takes,
# and gives an input pathclear accepts; a wrong command line says what is wrong and where
# the help is, on standard error only, with status 2.
#
#   gen_usage_test.sh GENERATOR PATHCLEAR
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 GENERATOR PATHCLEAR" >&2
  exit 2
fi
gen=$1
solver=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pathclear-gen-usage.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL $*"
  failed=1
}

usage_line='Usage: pathclear_gen SHAPE NODES UPDATES QUERIES MIX SEED [ODD]'
for option in --help -h; do
  "$gen" "$option" > "$tmp/out" 2> "$tmp/err"
  status=$?
  [ "$status" = 0 ] || fail "$option: status $status"
  [ -s "$tmp/err" ] && fail "$option wrote to standard error: $(cat "$tmp/err")"
  [ "$(head -n 1 "$tmp/out")" = "$usage_line" ] ||
    fail "$option begins with '$(head -n 1 "$tmp/out")'"
  long=$(awk 'length > 80' "$tmp/out")
  [ -z "$long" ] || fail "$option has lines over 80 columns: $long"
done
"$gen" --help > "$tmp/help"

# Each argument of the usage line is explained on a line that begins with its name.
for argument in SHAPE NODES UPDATES QUERIES MIX SEED ODD; do
  grep -qE "^  $argument +[a-z]" "$tmp/help" || fail "--help does not explain $argument"
done
# The paragraph of an argument: its line and the indented lines under it.
paragraph() {
  awk -v name="$1" '$1 == name { inside = 1; print; next }
                    inside && /^           / { print; next } { inside = 0 }' "$tmp/help"
}
# Every shape and mix the generator takes is named in its paragraph and makes an input that
# pathclear answers, with edge cases among the events; a name not among them is refused.
for shape in random binary path caterpillar star; do
  paragraph SHAPE | grep -qw "$shape" || fail "--help does not name the shape $shape"
  for mix in a b c d e; do
    if ! "$gen" "$shape" 20 15 15 "$mix" 7 100 > "$tmp/in" 2> "$tmp/err"; then
      fail "$shape $mix: the generator failed: $(cat "$tmp/err")"
      continue
    fi
    answers=$("$solver" -q "$tmp/in" | wc -l) || fail "$shape $mix: pathclear rejected the input"
    [ "$answers" = 15 ] || fail "$shape $mix: $answers answers, not 15"
  done
done
for mix in a b c d e; do
  paragraph MIX | grep -qE "(^|[ ,])$mix \(" || fail "--help does not explain the mix $mix"
done

# refused WHAT ARGS...: the generator refuses ARGS with status 2, nothing on standard
# output, and a message that says WHAT and points to --help.
refused() {
  local what=$1
  shift
  "$gen" "$@" > "$tmp/out" 2> "$tmp/err"
  local status=$?
  [ "$status" = 2 ] || fail "'$*': status $status, not 2"
  [ -s "$tmp/out" ] && fail "'$*' wrote to standard output"
  grep -qF "pathclear_gen: $what" "$tmp/err" || fail "'$*' said: $(cat "$tmp/err")"
  grep -qF -- "--help" "$tmp/err" || fail "'$*' does not point to --help: $(cat "$tmp/err")"
}
refused "wrong number of arguments"
refused "wrong number of arguments" random 1 1 1 a
refused "unknown shape" tree 3 1 1 a 1
refused "unknown mix" random 3 1 1 f 1
refused "bad ODD: 1001" random 3 1 1 a 1 1001

if [ "$failed" != 0 ]; then
  exit 1
fi
echo "gen_usage_test: --help explains every argument; every shape and mix it names works"
