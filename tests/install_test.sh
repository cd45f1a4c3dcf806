#!/usr/bin/env bash
# Installs a build into a temporary folder and packages it, and checks what a user gets: the
# installed files, the installed program on the bundled examples, the manual page, the
# copyright file and the changelog, the library's files for developers, and the TGZ and
# Debian packages (pathclear, libpathclear-dev), whose contents must be exactly the installed
# files; lintian checks the Debian packages where it is installed.
#
#   install_test.sh BUILD
#
# Needs cmake and cpack, gzip, groff and man (groff-base, man-db), dpkg-deb, and
# dpkg-shlibdeps, dpkg-parsechangelog and file (dpkg-dev, file). Without lintian, its check
# is skipped with a note, unless PATHCLEAR_REQUIRE_LINTIAN is set (as .ci/run sets it). The
# installation and the packages go to a folder of its own under TMPDIR; in the build
# folder, cmake --install and cpack only leave their lists of installed files and bring the
# build up to date.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "install_test: $*" >&2
  exit 1
}
need() {
  command -v "$1" >/dev/null || fail "needs $1 (on Debian: apt-get install $2)"
}
need cmake cmake
need cpack cmake
need gzip gzip
need groff groff-base
need man man-db
need dpkg dpkg
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need dpkg-parsechangelog dpkg-dev
need file file

[ -f "$build/CMakeCache.txt" ] || fail "$build is no configured build folder"
[ -f "$build/CPackConfig.cmake" ] || fail "$build has no CPackConfig.cmake"
version=$(sed -n 's/^project(pathclear VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no version in $root/CMakeLists.txt"
# The release date of this version, from its entry in NEWS.md.
date=$(sed -n "s/^## ${version//./\\.} (\([0-9-]*\))\$/\1/p" "$root/NEWS.md")
[ -n "$date" ] || fail "NEWS.md has no entry '## $version (YYYY-MM-DD)'"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pathclear-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/usr
dev_prefix=$tmp/dev/usr

# files FOLDER: the regular files and links below FOLDER, as sorted relative paths.
files() {
  (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}
# same_list WHAT EXPECTED ACTUAL: fails, showing the difference, unless the lists match.
same_list() {
  if [ "$2" != "$3" ]; then
    echo "expected:" >&2
    printf '%s\n' "$2" >&2
    echo "found:" >&2
    printf '%s\n' "$3" >&2
    fail "$1"
  fi
}

echo "== install into $prefix"
# Stripped, as the packages hold the program. The program's files, then apart from them the
# library's files for developers.
cmake --install "$build" --prefix "$prefix" --strip --component pathclear > "$tmp/install.log" ||
  { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }
cmake --install "$build" --prefix "$dev_prefix" --strip --component dev > "$tmp/install.log" ||
  { cat "$tmp/install.log" >&2; fail "cmake --install --component dev failed"; }
examples=$(cd "$root/examples" && ls -- *.in *.out | LC_ALL=C sort)
[ -n "$examples" ] || fail "no examples in $root/examples"
expected=$({
  printf '%s\n' \
    bin/pathclear \
    share/doc/pathclear/README.md \
    share/doc/pathclear/changelog.gz \
    share/doc/pathclear/copyright \
    share/man/man1/pathclear.1.gz
  printf 'share/doc/pathclear/examples/%s\n' $examples
} | LC_ALL=C sort)
installed=$(files "$prefix")
same_list "the installed files are not the expected ones" "$expected" "$installed"
[ -x "$prefix/bin/pathclear" ] || fail "bin/pathclear is not executable"
file "$prefix/bin/pathclear" | grep -q ', stripped' ||
  fail "bin/pathclear is not stripped: $(file "$prefix/bin/pathclear")"
libdir=$(sed -n 's/^PATHCLEAR_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "$build has no PATHCLEAR_INSTALL_LIBDIR in its CMakeCache.txt"
library=$libdir/libpathclear.a
if grep -qx 'PATHCLEAR_SHARED:BOOL=ON' "$build/CMakeCache.txt"; then
  library="$libdir/libpathclear.so $libdir/libpathclear.so.1 $libdir/libpathclear.so.$version"
fi
# shellcheck disable=SC2086  # $library is one or three paths
dev_expected=$(printf '%s\n' include/pathclear/pathclear.h $library \
  "$libdir"/cmake/pathclear/pathclearConfig.cmake \
  "$libdir"/cmake/pathclear/pathclearConfigVersion.cmake \
  "$libdir"/cmake/pathclear/pathclearTargets.cmake \
  "$libdir"/cmake/pathclear/pathclearTargets-*.cmake \
  "$libdir"/pkgconfig/pathclear.pc \
  share/doc/libpathclear-dev/changelog.gz share/doc/libpathclear-dev/copyright | LC_ALL=C sort)
dev_installed=$(files "$dev_prefix" | sed 's/pathclearTargets-[a-z]*[.]cmake$/pathclearTargets-*.cmake/')
same_list "the installed files for developers are not the expected ones" "$dev_expected" \
  "$dev_installed"
dev_installed=$(files "$dev_prefix")
# The library holds the engine and its face, nothing of the program: no options parser (which
# would write libc's optind), no progress line, no record of --stats.
for archive in $library; do
  [ -L "$dev_prefix/$archive" ] && continue
  program_symbols=$(nm -C "$dev_prefix/$archive" 2> /dev/null |
    grep -E 'getopt_long|optind|opterr|ProgressLine|RunReport|parse_command_line' || true)
  [ -z "$program_symbols" ] ||
    fail "$archive holds symbols of the program: $(printf '%s\n' "$program_symbols" | head -n 3)"
done
cmp "$prefix/share/doc/pathclear/copyright" "$dev_prefix/share/doc/libpathclear-dev/copyright"
cmp "$prefix/share/doc/pathclear/changelog.gz" "$dev_prefix/share/doc/libpathclear-dev/changelog.gz"
doc=$prefix/share/doc/pathclear
cmp "$root/README.md" "$doc/README.md"
for example in $examples; do
  cmp "$root/examples/$example" "$doc/examples/$example"
done

# gzipped FILE: FILE is gzip data compressed as Debian wants: the most (-9), and without a
# name or time in its header (-n), so that the same source gives the same bytes.
gzipped() {
  gzip -t "$1" 2> /dev/null || fail "$1 is no gzip file"
  # Bytes 0-8: magic (1f 8b), method (08, deflate), flags (00: no name, no comment), time
  # (00000000), extra flags (02: the most compression).
  local header
  header=$(od -An -tx1 -N9 "$1" | tr -d ' \n')
  [ "$header" = 1f8b08000000000002 ] ||
    fail "$1 is not compressed with gzip -9n (header $header)"
}

echo "== copyright and changelog"
# The copyright file is the machine-readable form of LICENSE: the same holder and year, and
# the same text of the license in its License paragraph.
copyright=$doc/copyright
head -n 1 "$copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright does not begin with the Format line of the machine-readable format"
holder=$(sed -n 's/^Copyright (c) //p' "$root/LICENSE")
[ -n "$holder" ] || fail "LICENSE has no 'Copyright (c)' line"
grep -qx "Copyright: $holder" "$copyright" || fail "copyright does not name 'Copyright: $holder'"
grep -qx 'License: Expat' "$copyright" || fail "copyright has no 'License: Expat'"
sed -n '/^Permission is hereby granted/,$p' "$root/LICENSE" > "$tmp/license.txt"
[ -s "$tmp/license.txt" ] || fail "LICENSE has no permission notice"
# The License paragraph that stands alone (no Files: above it), its lines unindented and
# "." lines empty again.
awk 'BEGIN { RS = ""; FS = "\n" }
     $1 == "License: Expat" {
       for (i = 2; i <= NF; i++) { line = substr($i, 2); print (line == "." ? "" : line) }
     }' "$copyright" > "$tmp/copyright-license.txt"
diff "$tmp/license.txt" "$tmp/copyright-license.txt" > "$tmp/license.diff" ||
  { cat "$tmp/license.diff" >&2; fail "the license text in copyright is not that of LICENSE"; }

# The changelog is the Debian form of NEWS.md: an entry per version, in the same order, the
# newest this version's, as dpkg reads it without a complaint.
changelog=$doc/changelog.gz
gzipped "$changelog"
gzip -dc "$changelog" > "$tmp/changelog"
dpkg-parsechangelog -l "$tmp/changelog" --all --format rfc822 > "$tmp/changelog.fields" \
  2> "$tmp/changelog.err" || { cat "$tmp/changelog.err" >&2; fail "dpkg cannot read changelog.gz"; }
if [ -s "$tmp/changelog.err" ]; then
  cat "$tmp/changelog.err" >&2
  fail "dpkg-parsechangelog complains about changelog.gz"
fi
same_list "the versions of changelog.gz are not those of NEWS.md" \
  "$(sed -n 's/^## \([0-9.]*\) .*/\1/p' "$root/NEWS.md")" \
  "$(sed -n 's/^Version: //p' "$tmp/changelog.fields")"
newest=$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)
[ "$newest" = "$version" ] || fail "the newest entry of changelog.gz is $newest, not $version"

echo "== the installed program"
program=$prefix/bin/pathclear
for input in "$doc"/examples/*.in; do
  "$program" "$input" > "$tmp/answers"
  cmp "${input%.in}.out" "$tmp/answers" ||
    fail "installed pathclear gave other answers on examples/$(basename "$input")"
done
"$program" < "$doc/examples/small.in" > "$tmp/answers"
cmp "$doc/examples/small.out" "$tmp/answers" ||
  fail "installed pathclear gave other answers on examples/small.in from standard input"
"$program" --version > "$tmp/version"
first=$(head -n 1 "$tmp/version")
[ "$first" = "pathclear $version" ] ||
  fail "--version begins with '$first', expected 'pathclear $version'"

echo "== the manual page"
page=$prefix/share/man/man1/pathclear.1.gz
gzipped "$page"
gzip -dc "$page" > "$tmp/pathclear.1"
! grep -n '@[A-Za-z_]*@' "$tmp/pathclear.1" >&2 || fail "the manual page has an unfilled @name@"
grep -qxF ".TH PATHCLEAR 1 $date \"pathclear $version\" \"User Commands\"" "$tmp/pathclear.1" ||
  fail "the manual page's title line is not of pathclear $version of $date:" \
       "$(grep '^\.TH' "$tmp/pathclear.1")"
groff -ww -z -man "$tmp/pathclear.1" 2> "$tmp/groff.err" || fail "groff failed on the manual page"
if [ -s "$tmp/groff.err" ]; then
  cat "$tmp/groff.err" >&2
  fail "groff warns about the manual page"
fi
# As lintian renders it: every warning of man and groff shown.
LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" \
  > /dev/null 2> "$tmp/man.err" || fail "man -l failed on the manual page"
if [ -s "$tmp/man.err" ]; then
  cat "$tmp/man.err" >&2
  fail "man warns about the manual page"
fi
LC_ALL=C MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$page" > "$tmp/man.txt" ||
  fail "man -l failed on the manual page"
# The sections: the usual ones a user looks for, and every section in the order of
# man-pages(7).
order=(NAME SYNOPSIS CONFIGURATION DESCRIPTION OPTIONS 'EXIT STATUS' 'RETURN VALUE' ERRORS
       ENVIRONMENT FILES ATTRIBUTES VERSIONS STANDARDS HISTORY NOTES CAVEATS BUGS EXAMPLES
       AUTHORS 'REPORTING BUGS' COPYRIGHT 'SEE ALSO')
grep -E '^[A-Z][A-Z ]*$' "$tmp/man.txt" > "$tmp/man-sections.txt" || true
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' EXAMPLES 'REPORTING BUGS' \
               'SEE ALSO'; do
  grep -qx "$heading" "$tmp/man-sections.txt" || fail "the rendered manual page has no $heading"
done
rank=-1
while IFS= read -r heading; do
  next=-1
  for i in "${!order[@]}"; do
    [ "${order[$i]}" = "$heading" ] && next=$i
  done
  [ "$next" -ge 0 ] || fail "the manual page's section $heading is none of man-pages(7)"
  [ "$next" -gt "$rank" ] || fail "the manual page's section $heading is out of order"
  rank=$next
done < "$tmp/man-sections.txt"
footer=$(tail -n 1 "$tmp/man.txt")
[[ $footer == "pathclear $version "* ]] ||
  fail "the manual page's last line does not begin with 'pathclear $version': $footer"
# Every option that --help lists is an option of the page: a tag line at the first indent.
# Only the names are compared, not their values: -j, --threads, --stats of
# "-j, --threads=N" and "--stats[=FORMAT]".
grep -E '^       -' "$tmp/man.txt" > "$tmp/man-tags.txt" || fail "the manual page tags no option"
options=$("$program" --help | sed -n '/^Options:$/,/^$/p' | grep -E '^ +-' |
  sed -E 's/^ +//; s/  .*//' | grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | tr -d ' ,')
[ -n "$options" ] || fail "--help lists no option"
for option in $options; do
  grep -qE -- "(^| )$option([ ,=[]|\$)" "$tmp/man-tags.txt" ||
    fail "the rendered manual page lists no $option"
done
# Installed under the prefix, the page is found by name.
found=$(MANPATH=$prefix/share/man man -w pathclear) || fail "man -w finds no pathclear page"
[ "$found" = "$page" ] || fail "man -w found $found, not $page"

echo "== packages"
packages=$tmp/packages
(cd "$build" && cpack -G TGZ -B "$packages") > "$tmp/cpack-tgz.log" 2>&1 ||
  { cat "$tmp/cpack-tgz.log" >&2; fail "cpack -G TGZ failed"; }
(cd "$build" && cpack -G DEB -B "$packages") > "$tmp/cpack-deb.log" 2>&1 ||
  { cat "$tmp/cpack-deb.log" >&2; fail "cpack -G DEB failed"; }

tgz=$packages/pathclear-$version-Linux.tar.gz
[ -f "$tgz" ] || fail "no $tgz; cpack made: $(ls "$packages")"
top=pathclear-$version-Linux
listed=$(tar -tvzf "$tgz" | awk '$1 ~ /^[-l]/ { print $6 }' | LC_ALL=C sort)
same_list "the TGZ package does not hold exactly the installed files" \
  "$(printf '%s\n' "$installed" "$dev_installed" | LC_ALL=C sort | sed "s|^|$top/|")" "$listed"
mkdir "$tmp/tgz" "$tmp/both"
tar -xzf "$tgz" -C "$tmp/tgz"
cp -a "$prefix/." "$dev_prefix/." "$tmp/both"
diff -r "$tmp/both" "$tmp/tgz/$top" > /dev/null || fail "the TGZ package's files differ from the installed ones"

arch=$(dpkg --print-architecture)
deb=$packages/pathclear_${version}_$arch.deb
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$packages")"
listed=$(dpkg-deb -c "$deb" | awk '$1 ~ /^[-l]/ { print $6 }' | sed 's|^\./||' | LC_ALL=C sort)
same_list "the Debian package does not hold exactly the installed files" \
  "$(printf '%s\n' "$installed" | sed 's|^|usr/|')" "$listed"
dpkg-deb -x "$deb" "$tmp/deb"
diff -r "$prefix" "$tmp/deb/usr" > /dev/null || fail "the Debian package's files differ from the installed ones"
# The files the manual page points a user to are in the package.
for path in $(grep -oE '/usr/share/doc/pathclear[A-Za-z0-9._/-]*' "$tmp/man.txt" | sed 's/[.]$//' |
              LC_ALL=C sort -u); do
  [ -e "$tmp/deb$path" ] || fail "the manual page names $path, which the package lacks"
done

dev_deb=$packages/libpathclear-dev_${version}_$arch.deb
[ -f "$dev_deb" ] || fail "no $dev_deb; cpack made: $(ls "$packages")"
listed=$(dpkg-deb -c "$dev_deb" | awk '$1 ~ /^[-l]/ { print $6 }' | sed 's|^\./||' | LC_ALL=C sort)
same_list "libpathclear-dev does not hold exactly the installed files for developers" \
  "$(printf '%s\n' "$dev_installed" | sed 's|^|usr/|')" "$listed"
dpkg-deb -x "$dev_deb" "$tmp/dev-deb"
diff -r "$dev_prefix" "$tmp/dev-deb/usr" > /dev/null ||
  fail "libpathclear-dev's files differ from the installed ones"

# field NAME [DEB]: the value of a control field of the Debian package DEB (the program's by
# default), empty when it has none.
field() { dpkg-deb -f "${2:-$deb}" "$1"; }
[ "$(field Package "$dev_deb")" = libpathclear-dev ] || fail "Package is '$(field Package "$dev_deb")'"
[ "$(field Section "$dev_deb")" = libdevel ] || fail "libpathclear-dev's Section is '$(field Section "$dev_deb")'"
for name in Version Architecture Maintainer Homepage; do
  [ "$(field $name "$dev_deb")" = "$(field $name)" ] ||
    fail "libpathclear-dev's $name '$(field $name "$dev_deb")' is not the program's '$(field $name)'"
done
# Read whole, not cut short by head, whose early exit would fail the pipe.
dev_summary=$(field Description "$dev_deb" | sed -n 1p)
[[ $dev_summary == *"development files"* ]] ||
  fail "libpathclear-dev's summary '$dev_summary' does not say it holds development files"
[ "$(field Package)" = pathclear ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', expected $arch"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer '$(field Maintainer)' is not a name and an address"
[[ $(field Maintainer) != *@localhost* ]] || fail "Maintainer '$(field Maintainer)' is on localhost"
[[ $(field Homepage) =~ ^https://[^/\ ]+ ]] ||
  fail "Homepage '$(field Homepage)' is no https address"
description=$(field Description)
summary=$(printf '%s\n' "$description" | head -n 1)
[ -n "$summary" ] || fail "the Description has no summary"
[ "$(printf '%s\n' "$description" | wc -l)" -ge 2 ] || fail "the Description has no long text"
depends=$(field Depends)
[[ $depends =~ (^|,\ *)libc6(\ |,|$) ]] || fail "Depends '$depends' does not name libc6"

# lintian: no error, and no warning that an override in the package does not explain.
if command -v lintian > /dev/null; then
  echo "== lintian"
  lintian --fail-on error,warning --display-info "$deb" "$dev_deb" > "$tmp/lintian.log" 2>&1 || {
    cat "$tmp/lintian.log" >&2
    fail "lintian finds errors or warnings in $(basename "$deb") or $(basename "$dev_deb")"
  }
  # As root it says so; the tags are the rest.
  grep -v '^running with root privileges' "$tmp/lintian.log" || true
  echo "lintian: no errors or warnings"
elif [ -n "${PATHCLEAR_REQUIRE_LINTIAN:-}" ]; then
  fail "needs lintian, as PATHCLEAR_REQUIRE_LINTIAN is set (on Debian: apt-get install lintian)"
else
  echo "install_test: SKIPPED the lintian check of the Debian package: lintian is not" \
       "installed (on Debian: apt-get install lintian)"
fi

echo "install_test: $(wc -l <<< "$installed") + $(wc -l <<< "$dev_installed") files installed" \
     "and packaged as pathclear $version"
echo "  $(basename "$tgz"), $(basename "$deb") (Depends: $depends), $(basename "$dev_deb")"
