#!/usr/bin/env bash
# Runs the reference solver and pathclear on generated inputs of every shape and mix and
# fails if they disagree on any of them, if either exits non-zero, or if an answer list
# does not hold one line per query.
#
#   agree.sh GENERATOR BASELINE PATHCLEAR
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 GENERATOR BASELINE PATHCLEAR" >&2
  exit 2
fi
gen=$1
baseline=$2
solver=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/pathclear-agree.XXXXXX")
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
yes=0  # YES and NO answers over all inputs, so a generator that stopped producing one of
no=0   # them cannot leave the comparison toothless unnoticed

# check NAME NODES UPDATES QUERIES SHAPE MIX SEED ODD [stdin|threads]: one generated input
# through both solvers; pathclear is given the file name, the input on standard input with
# "stdin", or the file name and --threads 3 with "threads" (the sweep then comes in parts).
check() {
  local name=$1 nodes=$2 updates=$3 queries=$4 shape=$5 mix=$6 seed=$7 odd=$8 how=${9:-file}
  local in=$work/in ref=$work/ref out=$work/out why="" rc
  "$gen" "$shape" "$nodes" "$updates" "$queries" "$mix" "$seed" "$odd" >"$in"
  rc=$?
  if [ $rc -ne 0 ]; then
    why="the generator exited $rc"
  else
    "$baseline" "$in" >"$ref" 2>"$work/ref.err"
    rc=$?
    if [ $rc -ne 0 ]; then
      why="the baseline exited $rc: $(head -c 300 "$work/ref.err")"
    else
      if [ "$how" = stdin ]; then
        "$solver" <"$in" >"$out" 2>"$work/out.err"
      elif [ "$how" = threads ]; then
        "$solver" --threads 3 "$in" >"$out" 2>"$work/out.err"
      else
        "$solver" "$in" >"$out" 2>"$work/out.err"
      fi
      rc=$?
      if [ $rc -ne 0 ]; then
        why="pathclear exited $rc: $(head -c 300 "$work/out.err")"
      elif [ "$(wc -l <"$ref")" -ne "$queries" ]; then
        why="the baseline printed $(wc -l <"$ref") lines for $queries queries"
      elif ! cmp -s "$ref" "$out"; then
        why="the answers differ ($(cmp "$ref" "$out" 2>&1 | head -n 1))"
      fi
    fi
  fi
  if [ -z "$why" ]; then
    passed=$((passed + 1))
    yes=$((yes + $(grep -c '^YES$' "$ref")))
    no=$((no + $(grep -c '^NO$' "$ref")))
  else
    failed=$((failed + 1))
    echo "FAIL $name: $why"
    echo "  input: $gen $shape $nodes $updates $queries $mix $seed $odd (pathclear read it from $how)"
  fi
}

seed=1
for shape in random binary path caterpillar star; do
  for mix in a b c d e; do
    check "$shape-$mix-2000-odd" 2000 3000 2500 "$shape" "$mix" $seed 30 stdin
    check "$shape-$mix-20000" 20000 20000 20000 "$shape" "$mix" $((seed + 1)) 0
    check "$shape-$mix-20000-threads" 20000 20000 20000 "$shape" "$mix" $((seed + 2)) 0 threads
    seed=$((seed + 3))
  done
done

# Small and lopsided inputs: one node, a node count of 0, a single edge, no updates, no
# queries, many more events than nodes.
check one-node 1 50 50 random a 101 100
check zero-nodes 0 20 20 path b 102 100
check two-nodes 2 300 300 path a 103 50
check no-updates 500 0 700 random a 104 10
check no-queries 500 700 0 random c 105 10
check crowded 30 5000 5000 binary a 106 20
check crowded-star 40 5000 5000 star a 107 20

if [ "$yes" -eq 0 ] || [ "$no" -eq 0 ]; then
  echo "FAIL answer spread: $yes YES and $no NO answers over all inputs; both should occur"
  failed=$((failed + 1))
fi
echo "bench agreement: $passed passed, $failed failed ($yes YES and $no NO answers compared)"
[ "$failed" -eq 0 ]
