#!/usr/bin/env bash
# Builds the README's C++ example as someone else's program against an installed tree, once
# through the CMake package and once through pkg-config, and runs both on the bundled
# examples. A shared library must export only the interface of <pathclear/pathclear.h>. When
# the build has the Python module, it is installed and imported from the prefix as the
# README says, and answers the examples.
#
#   consumer_test.sh BUILD
#
# Needs cmake, pkg-config and a C++20 compiler (the one the build was configured with).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
fail() {
  echo "consumer_test: $*" >&2
  exit 1
}
command -v pkg-config >/dev/null || fail "needs pkg-config (on Debian: apt-get install pkg-config)"
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$cxx" ] || fail "$build has no C++ compiler in its CMakeCache.txt"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pathclear-consumer.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
# The files for developers, and the shared library itself where the build makes one.
for component in dev libs; do
  cmake --install "$build" --prefix "$prefix" --component $component > "$tmp/install.log" ||
    { cat "$tmp/install.log" >&2; fail "cmake --install of the component $component failed"; }
done

# The C++ example of the README, as written: the code block after the heading "From C++".
awk '/^### From C\+\+/ { found = 1 } found && /^```cpp/ { inside = 1; next }
     inside && /^```/ { exit } inside { print }' "$root/README.md" > "$tmp/example.cc"
[ -s "$tmp/example.cc" ] || fail "the README has no C++ example under 'From C++'"

# runs PROGRAM: the program's answers on every bundled example must be the expected ones,
# a missing file must end it with status 1 and the library's message, and a call without a
# file with status 2 and its usage, as the README says, rather than a crash.
runs() {
  local status=0
  "$1" > "$tmp/out" 2> "$tmp/err" || status=$?
  [ "$status" = 2 ] || fail "$1 without a file ended with status $status, not 2"
  [ ! -s "$tmp/out" ] || fail "$1 without a file wrote: $(cat "$tmp/out")"
  grep -qx "usage: $1 FILE" "$tmp/err" || fail "$1 without a file said: $(cat "$tmp/err")"
  for input in "$root"/examples/*.in; do
    "$1" "$input" | cmp - "${input%.in}.out" || fail "$1 gave other answers on $(basename "$input")"
  done
  status=0
  "$1" "$tmp/missing.in" 2> "$tmp/err" || status=$?
  [ "$status" = 1 ] || fail "$1 on a missing file ended with status $status, not 1"
  grep -qx "$tmp/missing.in: No such file or directory" "$tmp/err" ||
    fail "$1 on a missing file said: $(cat "$tmp/err")"
}

echo "== through the CMake package"
cmake -S "$root/tests/consumer" -B "$tmp/cmake-build" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCONSUMER_SOURCE="$tmp/example.cc" > "$tmp/cmake.log" 2>&1 &&
  cmake --build "$tmp/cmake-build" >> "$tmp/cmake.log" 2>&1 ||
  { cat "$tmp/cmake.log" >&2; fail "the consumer does not build with find_package(pathclear)"; }
runs "$tmp/cmake-build/consumer"

echo "== through pkg-config"
pc=$(find "$prefix" -name pathclear.pc)
[ -n "$pc" ] || fail "no pathclear.pc installed"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --cflags --libs pathclear)
[ "$(pkg-config --modversion pathclear)" = "$(sed -n 's/^project(pathclear VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")" ] ||
  fail "pkg-config gives version $(pkg-config --modversion pathclear)"
# shellcheck disable=SC2086  # the flags are words
"$cxx" -std=c++20 -o "$tmp/pc-consumer" "$tmp/example.cc" $flags -Wl,-rpath,"$(pkg-config --variable=libdir pathclear)" ||
  fail "the consumer does not build with pkg-config's flags: $flags"
runs "$tmp/pc-consumer"

echo "== at an older language level"
# Compiled as C++17 the header says first what it needs, and nothing else: no error of its
# own at its first use of std::span (the program's own uses of the library fail after it).
status=0
# shellcheck disable=SC2086  # the flags are words
"$cxx" -std=c++17 -fsyntax-only $flags "$tmp/example.cc" 2> "$tmp/cxx17.err" || status=$?
[ "$status" != 0 ] || fail "the header compiles as C++17"
first=$(grep -m 1 'error' "$tmp/cxx17.err" || true)
[[ $first == *"pathclear.h:"*"needs C++20: compile with -std=c++20"* ]] ||
  fail "compiled as C++17, the first error is not that the header needs C++20: $first"
[ "$(grep -c 'pathclear[.]h:[0-9:]* error' "$tmp/cxx17.err")" = 1 ] ||
  fail "compiled as C++17, the header has more errors: $(grep 'pathclear[.]h:' "$tmp/cxx17.err" | head -n 4)"

shared=$(find "$prefix" -name 'libpathclear.so.*' -print -quit)
if [ -n "$shared" ]; then
  echo "== the shared library's symbols"
  exported=$(nm -DC --defined-only "$shared" | awk '{ $1 = ""; $2 = ""; print substr($0, 3) }' |
    grep -v '^pathclear::\(version\|solve\|read\|read_file\|Error::\|Problem::\)' |
    grep -v '^pathclear::\(largest_raises\|combine_raises\|solve_part\|PartTree::\)' |
    grep -v '^\(typeinfo\|typeinfo name\|vtable\) for pathclear::Error$' || true)
  [ -z "$exported" ] || fail "the shared library exports more than its interface: $exported"
  # And all of it: a function of the header left out could not be linked by a program.
  for wanted in 'pathclear::largest_raises(pathclear::Problem const&)' \
      'pathclear::combine_raises(' 'pathclear::solve_part(' \
      'pathclear::PartTree::PartTree(' 'pathclear::PartTree::solve_part(' \
      'pathclear::PartTree::largest_raises(' 'pathclear::solve(' 'pathclear::read_file('; do
    nm -DC --defined-only "$shared" | grep -qF " $wanted" ||
      fail "the shared library does not export $wanted"
  done
fi
if grep -qx 'PATHCLEAR_PYTHON:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "== the Python module, installed"
  cmake --install "$build" --prefix "$prefix" --component python > "$tmp/install.log" ||
    { cat "$tmp/install.log" >&2; fail "cmake --install of the component python failed"; }
  python=$(sed -n 's/^_Python3_EXECUTABLE:INTERNAL=//p' "$build/CMakeCache.txt")
  site=$prefix/$(sed -n 's/^PATHCLEAR_PYTHON_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
  python_env=(PYTHONPATH="$site")
  # A sanitized module needs the sanitizer's runtime loaded into the interpreter first.
  preload=$(sed -n 's/^PATHCLEAR_PYTHON_PRELOAD:INTERNAL=//p' "$build/CMakeCache.txt")
  [ -z "$preload" ] || python_env+=(LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0)
  for file in __init__.py __init__.pyi py.typed dask.py; do
    [ -f "$site/pathclear/$file" ] || fail "no pathclear/$file installed in $site"
  done
  for input in "$root"/examples/*.in; do
    env "${python_env[@]}" "$python" -c 'import sys, pathclear
for yes in pathclear.solve(*pathclear.read(sys.argv[1])): print("YES" if yes else "NO")' \
      "$input" | cmp - "${input%.in}.out" ||
      fail "the installed Python module gave other answers on $(basename "$input")"
  done
  found=$(cd "$tmp" &&
    env "${python_env[@]}" "$python" -c 'import pathclear; print(pathclear.__file__)')
  [[ $found == "$site/"* ]] || fail "the module imported is $found, not the one in $site"
fi
echo "consumer_test: the README's example built and ran through CMake and pkg-config"
