#!/usr/bin/env bash
# Compiles a small program against the generated version.h and checks what it holds: the
# version written in project() of the top-level CMakeLists.txt, the build type the build
# was configured with, and a commit of this checkout (or none when the source is no git
# checkout). Nothing in the program reads the header at build time yet, so this is what
# keeps the template honest.
#
#   version_header_test.sh COMPILER HEADER BUILD_TYPE
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 COMPILER HEADER BUILD_TYPE" >&2
  exit 2
fi
compiler=$1
header=$2
build_type=$3
root=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "version_header_test: $*" >&2; exit 1; }

[ -f "$header" ] || fail "no header at $header"
version=$(sed -n 's/^project(pathclear VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no version in $root/CMakeLists.txt"

work=$(mktemp -d "${TMPDIR:-/tmp}/pathclear-version.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The constants must be usable at compile time, as string views, in namespace pathclear.
cat > "$work/check.cc" <<CC
#include "version.h"

#include <cstdio>
#include <string_view>

static_assert(pathclear::kVersion == std::string_view("$version"));
static_assert(pathclear::kBuildType == std::string_view("$build_type"));

int main() {
  constexpr std::string_view commit = pathclear::kCommit;
  std::fwrite(commit.data(), 1, commit.size(), stdout);
  return 0;
}
CC
"$compiler" -std=c++20 -Wall -Wextra -Wshadow -Wconversion -Werror \
  -I "$(dirname "$header")" "$work/check.cc" -o "$work/check" ||
  fail "version.h does not hold version $version and build type '$build_type'"
commit=$("$work/check")

if [ -e "$root/.git" ] && command -v git >/dev/null; then
  [[ $commit =~ ^[0-9a-f]{4,40}$ ]] || fail "kCommit is '$commit', not a short commit hash"
  # The commit configured from is HEAD or, when commits were made since, one before it.
  git -C "$root" merge-base --is-ancestor "$commit" HEAD 2>/dev/null ||
    fail "kCommit $commit is not a commit of this checkout's history"
else
  [ -z "$commit" ] || fail "kCommit is '$commit' although the source is no git checkout"
fi
echo "version.h: version $version, commit '${commit}', build type '$build_type'"
