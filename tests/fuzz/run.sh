#!/bin/sh
# Builds the fuzz target with clang and fuzzes the input path for SECONDS (default 60),
# starting from a copy of the seed corpus, with the input's tokens from dict. Exits non-zero
# on any finding: a crash, sanitizer report, leak, allocation over the malloc limit, RSS over
# the limit, timeout, or answers that differ between the ways of running or from the oracle's.
# Findings are written to BUILD/findings/; BUILD defaults to build-fuzz in the repository
# root and can be set with PATHCLEAR_FUZZ_BUILD.
set -eu

seconds=${1:-60}
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
build=${PATHCLEAR_FUZZ_BUILD:-$here/../../build-fuzz}

generator=
if command -v ninja >/dev/null 2>&1; then generator="-G Ninja"; fi
# shellcheck disable=SC2086
CXX=${CXX:-clang++} cmake -S "$here" -B "$build" $generator -DCMAKE_CXX_COMPILER="${CXX:-clang++}"
cmake --build "$build"

corpus=$build/corpus
findings=$build/findings
rm -rf "$corpus" "$findings"
mkdir -p "$corpus" "$findings"
cp "$here"/corpus/* "$corpus"/

status=0
"$build/fuzz_input" \
  -max_total_time="$seconds" \
  -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 \
  -timeout=10 \
  -print_final_stats=1 \
  -dict="$here/dict" \
  -artifact_prefix="$findings/" \
  "$corpus" || status=$?

if [ "$status" -ne 0 ]; then
  echo "run.sh: the fuzzer stopped with status $status; findings in $findings" >&2
  exit 1
fi
if [ -n "$(ls -A "$findings")" ]; then
  echo "run.sh: findings in $findings" >&2
  exit 1
fi
echo "run.sh: no findings in $seconds s"
