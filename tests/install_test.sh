#!/usr/bin/env bash
# Installs a build into a temporary folder and packages it, and checks what a user gets: the
# installed files, the installed program on the bundled examples, the manual page, the
# copyright file and the changelog, the library's files for developers and, in a shared
# build, its runtime files, pkg-config after an install under a prefix of one's own, and the
# TGZ and Debian packages (pathclear, libpathclear-dev, in a shared build libpathclearN and,
# with the Python module built, python3-pathclear), whose contents must be exactly the
# installed files; the packaged Python module, unpacked, imported and solving the examples;
# lintian checks the Debian packages where it is installed. Nothing installed or packaged
# names a made-up address.
#
#   install_test.sh BUILD
#
# BUILD may be static or shared (-DPATHCLEAR_SHARED=ON), with or without the Python module
# (-DPATHCLEAR_PYTHON=ON), configured for any prefix: the libraries go to lib/<triplet> on
# Debian when it is /usr, to lib/ otherwise.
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
need pkg-config pkg-config

[ -f "$build/CMakeCache.txt" ] || fail "$build is no configured build folder"
[ -f "$build/CPackConfig.cmake" ] || fail "$build has no CPackConfig.cmake"
version=$(sed -n 's/^project(pathclear VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
soversion=$(sed -n 's/^PATHCLEAR_SOVERSION:INTERNAL=//p' "$build/CMakeCache.txt")
[ -n "$soversion" ] || fail "$build has no PATHCLEAR_SOVERSION in its CMakeCache.txt"
[ -n "$version" ] || fail "no version in $root/CMakeLists.txt"
# The release date of this version, from its entry in NEWS.md.
date=$(sed -n "s/^## ${version//./\\.} (\([0-9-]*\))\$/\1/p" "$root/NEWS.md")
[ -n "$date" ] || fail "NEWS.md has no entry '## $version (YYYY-MM-DD)'"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pathclear-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/usr
dev_prefix=$tmp/dev/usr
libs_prefix=$tmp/libs/usr
# The same in the Debian packages' layout (components dev_deb, libs_deb).
dev_deb_prefix=$tmp/package-dev/usr
libs_deb_prefix=$tmp/package-libs/usr
shared=""
if grep -qx 'PATHCLEAR_SHARED:BOOL=ON' "$build/CMakeCache.txt"; then
  shared=yes
fi
# With the Python module: the interpreter it is built for, and what that interpreter must
# have preloaded to import a sanitized module (nothing otherwise).
python=""
python_preload=""
if grep -qx 'PATHCLEAR_PYTHON:BOOL=ON' "$build/CMakeCache.txt"; then
  python=$(sed -n 's/^PATHCLEAR_PYTHON_INTERPRETER:INTERNAL=//p' "$build/CMakeCache.txt")
  [ -x "$python" ] || fail "$build has no PATHCLEAR_PYTHON_INTERPRETER that runs: '$python'"
  python_preload=$(sed -n 's/^PATHCLEAR_PYTHON_PRELOAD:INTERNAL=//p' "$build/CMakeCache.txt")
fi
python_prefix=$tmp/python/usr
python_deb_prefix=$tmp/package-python/usr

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
for component in libs dev_deb libs_deb ${python:+python python_deb}; do
  case $component in
    libs) where=$libs_prefix ;;
    dev_deb) where=$dev_deb_prefix ;;
    libs_deb) where=$libs_deb_prefix ;;
    python) where=$python_prefix ;;
    python_deb) where=$python_deb_prefix ;;
  esac
  cmake --install "$build" --prefix "$where" --strip --component $component > "$tmp/install.log" ||
    { cat "$tmp/install.log" >&2; fail "cmake --install --component $component failed"; }
done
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
# Under the prefix /usr, Debian's place for the libraries of an architecture; under any
# other, lib/, where a user looks for them (PKG_CONFIG_PATH=PREFIX/lib/pkgconfig).
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
expected_libdir=lib
if [[ $configured =~ ^/usr/?$ ]] && [ -f /etc/debian_version ]; then
  expected_libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2> /dev/null || gcc -print-multiarch)
fi
[ "$libdir" = "$expected_libdir" ] ||
  fail "configured for $configured, the libraries go to $libdir, not $expected_libdir"
# The Debian packages have Debian's place, whatever the prefix configured.
package_libdir=$(sed -n 's/^PATHCLEAR_PACKAGE_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -f /etc/debian_version ]; then
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2> /dev/null || gcc -print-multiarch)
  [ "$package_libdir" = "lib/$multiarch" ] ||
    fail "the Debian packages put the libraries in '$package_libdir', not lib/$multiarch"
fi
# in_package_layout LIST: LIST with the install's library folder as the packages have it.
in_package_layout() {
  printf '%s\n' "$1" | sed "s|^$libdir/|$package_libdir/|" | LC_ALL=C sort
}
# The static library in every build, the link to the shared one beside it in a shared
# build; the shared library itself and its soname's link are the runtime's (component libs).
library=$libdir/libpathclear.a
runtime=""
if [ -n "$shared" ]; then
  library="$library $libdir/libpathclear.so"
  runtime="$libdir/libpathclear.so.$soversion $libdir/libpathclear.so.$version"
fi
# shellcheck disable=SC2086  # $library is one or two paths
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
same_list "the packages' files for developers are not those of an install" \
  "$(in_package_layout "$dev_installed")" "$(files "$dev_deb_prefix")"
libs_installed=""
if [ -n "$shared" ]; then
  # shellcheck disable=SC2086  # $runtime is two paths
  libs_expected=$(printf '%s\n' $runtime share/doc/libpathclear$soversion/changelog.gz \
    share/doc/libpathclear$soversion/copyright | LC_ALL=C sort)
  libs_installed=$(files "$libs_prefix")
  same_list "the installed runtime files are not the expected ones" "$libs_expected" \
    "$libs_installed"
  same_list "the packages' runtime files are not those of an install" \
    "$(in_package_layout "$libs_installed")" "$(files "$libs_deb_prefix")"
  [ "$(readlink "$libs_prefix/$libdir/libpathclear.so.$soversion")" = "libpathclear.so.$version" ] ||
    fail "libpathclear.so.$soversion does not point to libpathclear.so.$version"
  [ "$(readlink "$dev_prefix/$libdir/libpathclear.so")" = libpathclear.so.$soversion ] ||
    fail "libpathclear.so does not point to libpathclear.so.$soversion"
  soname=$(objdump -p "$libs_prefix/$libdir/libpathclear.so.$version" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = libpathclear.so.$soversion ] || fail "the shared library's soname is '$soname'"
  file "$libs_prefix/$libdir/libpathclear.so.$version" | grep -q ', stripped' ||
    fail "libpathclear.so.$version is not stripped"
  cmp "$prefix/share/doc/pathclear/copyright" "$libs_prefix/share/doc/libpathclear$soversion/copyright"
  cmp "$prefix/share/doc/pathclear/changelog.gz" "$libs_prefix/share/doc/libpathclear$soversion/changelog.gz"
else
  for where in "$libs_prefix" "$libs_deb_prefix"; do
    [ -z "$(files "$where" 2> /dev/null || true)" ] ||
      fail "a static build installs runtime files: $(files "$where")"
  done
fi
# The library holds the engine and its face, nothing of the program: no options parser (which
# would write libc's optind), no progress line, no record of --stats.
for archive in $library $runtime; do
  where=$dev_prefix
  [ -e "$dev_prefix/$archive" ] || where=$libs_prefix
  [ -L "$where/$archive" ] && continue
  dynamic=""
  [[ $archive == *.so.* ]] && dynamic=-D  # stripped: only its dynamic symbols are left
  program_symbols=$(nm -C $dynamic "$where/$archive" 2> /dev/null |
    grep -E 'getopt_long|optind|opterr|ProgressLine|RunReport|parse_command_line' || true)
  [ -z "$program_symbols" ] ||
    fail "$archive holds symbols of the program: $(printf '%s\n' "$program_symbols" | head -n 3)"
done
python_installed=""
python_deb_installed=""
if [ -n "$python" ]; then
  # The package pathclear: the compiled module, the Python files and the type stub with its
  # py.typed, in the site-packages an install gives it, and in the Debian package where
  # Debian's python3 looks, /usr/lib/python3/dist-packages, with the copyright and changelog.
  site=$(sed -n 's/^PATHCLEAR_PYTHON_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -n "$site" ] || fail "$build has no PATHCLEAR_PYTHON_DIR in its CMakeCache.txt"
  extension=_pathclear$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  package_files=$(printf '%s\n' __init__.py __init__.pyi "$extension" dask.py py.typed)
  python_installed=$(files "$python_prefix")
  same_list "the installed Python package is not the expected files" \
    "$(printf '%s\n' "$package_files" | sed "s|^|$site/pathclear/|" | LC_ALL=C sort)" \
    "$python_installed"
  python_deb_installed=$(files "$python_deb_prefix")
  same_list "the Debian package's Python files are not the expected ones" \
    "$({ printf '%s\n' "$package_files" | sed 's|^|lib/python3/dist-packages/pathclear/|'
         printf '%s\n' share/doc/python3-pathclear/changelog.gz share/doc/python3-pathclear/copyright
       } | LC_ALL=C sort)" "$python_deb_installed"
  for name in $package_files; do
    cmp "$python_prefix/$site/pathclear/$name" "$python_deb_prefix/lib/python3/dist-packages/pathclear/$name" ||
      fail "the Debian package's $name is not the installed one"
  done
  file "$python_deb_prefix/lib/python3/dist-packages/pathclear/$extension" | grep -q ', stripped' ||
    fail "the packaged $extension is not stripped"
  cmp "$prefix/share/doc/pathclear/copyright" "$python_deb_prefix/share/doc/python3-pathclear/copyright"
  cmp "$prefix/share/doc/pathclear/changelog.gz" "$python_deb_prefix/share/doc/python3-pathclear/changelog.gz"
else
  for where in "$python_prefix" "$python_deb_prefix"; do
    [ ! -e "$where" ] || fail "a build without the Python module installs its files: $(files "$where")"
  done
fi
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

echo "== the library under a prefix of one's own, through pkg-config"
# As the README installs it, the whole build under a prefix of one's own: there the .pc file
# is where PKG_CONFIG_PATH=PREFIX/lib/pkgconfig finds it (PREFIX/lib/<triplet>/pkgconfig for
# a build configured for /usr, as checked above), and its flags build and link a program.
own=$tmp/home/.local
cmake --install "$build" --prefix "$own" > "$tmp/install.log" ||
  { cat "$tmp/install.log" >&2; fail "cmake --install --prefix $own failed"; }
# It prints the version, and links every function of the header, which a shared library
# must export.
cat > "$tmp/version.cc" << 'EOF_PROGRAM'
#include <pathclear/pathclear.h>
#include <cstdint>
#include <cstdio>
#include <vector>
int main(int argc, char** argv) {
  std::puts(pathclear::version());
  if (argc < 2) return 0;
  const pathclear::Problem problem = argc == 2 ? pathclear::read_file(argv[1])
                                               : pathclear::read_file(argv[1], {.places = true});
  const pathclear::Problem other = argc == 2 ? pathclear::read(0) : pathclear::read(0, "-", {});
  std::vector<int32_t> marks = pathclear::largest_raises(problem);
  pathclear::combine_raises(marks, pathclear::largest_raises(other));
  return static_cast<int>(pathclear::solve_part(problem, marks).answers.size() +
                          pathclear::solve(other).answers.size());
}
EOF_PROGRAM
pc_flags=$(env -u PKG_CONFIG_LIBDIR PKG_CONFIG_PATH="$own/$libdir/pkgconfig" \
  pkg-config --cflags --libs pathclear) ||
  fail "PKG_CONFIG_PATH=$own/$libdir/pkgconfig pkg-config does not find pathclear"
# The folders the flags name, as they resolve: the .pc file names them from where it lies.
pc_folders=$(for word in $pc_flags; do
  case $word in -I* | -L*) echo "${word:0:2}$(realpath -m "${word:2}")" ;; esac
done)
same_list "pkg-config's flags '$pc_flags' do not name the folders under $own" \
  "$(printf '%s\n' "-I$own/include" "-L$own/$libdir")" "$pc_folders"
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
# shellcheck disable=SC2086  # the flags are words
"$cxx" -std=c++20 -o "$tmp/version" "$tmp/version.cc" $pc_flags ||
  fail "a program does not build with pkg-config's flags '$pc_flags'"
shown=$(LD_LIBRARY_PATH="$own/$libdir" "$tmp/version") || fail "the program built with pkg-config failed"
[ "$shown" = "$version" ] || fail "the program built with pkg-config says version '$shown'"
if [ -n "$shared" ]; then
  loaded=$(LD_LIBRARY_PATH="$own/$libdir" ldd "$tmp/version")
  grep -qF "libpathclear.so.$soversion => $own/$libdir/libpathclear.so.$soversion " <<< "$loaded" ||
    fail "the program does not load the installed shared library: $loaded"
fi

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

# Every package's files: the program's, the developers' and, in a shared build, the runtime's.
all_installed=$(printf '%s\n' "$installed" "$dev_installed" "$libs_installed" | grep -v '^$' |
  LC_ALL=C sort)
tgz=$packages/pathclear-$version-Linux.tar.gz
[ -f "$tgz" ] || fail "no $tgz; cpack made: $(ls "$packages")"
top=pathclear-$version-Linux
listed=$(tar -tvzf "$tgz" | awk '$1 ~ /^[-l]/ { print $6 }' | LC_ALL=C sort)
same_list "the TGZ package does not hold exactly the installed files" \
  "$(printf '%s\n' "$all_installed" | sed "s|^|$top/|")" "$listed"
mkdir "$tmp/tgz" "$tmp/both"
tar -xzf "$tgz" -C "$tmp/tgz"
cp -a "$prefix/." "$dev_prefix/." "$tmp/both"
[ -z "$shared" ] || cp -a "$libs_prefix/." "$tmp/both"
diff -r --no-dereference "$tmp/both" "$tmp/tgz/$top" > /dev/null || fail "the TGZ package's files differ from the installed ones"

arch=$(dpkg --print-architecture)
# A static build makes no runtime package, a shared one makes it, and nothing else is made.
made=$(cd "$packages" && ls -- *.deb | LC_ALL=C sort)
expected_debs=$(printf '%s\n' "pathclear_${version}_$arch.deb" "libpathclear-dev_${version}_$arch.deb" \
  ${shared:+"libpathclear${soversion}_${version}_$arch.deb"} \
  ${python:+"python3-pathclear_${version}_$arch.deb"} | LC_ALL=C sort)
same_list "cpack made other Debian packages than expected" "$expected_debs" "$made"

# same_package DEB PREFIX FILES: DEB holds exactly FILES, under usr/, the same as in PREFIX.
same_package() {
  local listed name
  name=$(basename "$1")
  listed=$(dpkg-deb -c "$1" | awk '$1 ~ /^[-l]/ { print $6 }' | sed 's|^\./||' | LC_ALL=C sort)
  same_list "$name does not hold exactly the installed files" \
    "$(printf '%s\n' "$3" | sed 's|^|usr/|')" "$listed"
  dpkg-deb -x "$1" "$tmp/deb-$name"
  diff -r --no-dereference "$2" "$tmp/deb-$name/usr" > /dev/null || fail "$name's files differ from the installed ones"
}
deb=$packages/pathclear_${version}_$arch.deb
same_package "$deb" "$prefix" "$installed"
# The files the manual page points a user to are in the package.
for path in $(grep -oE '/usr/share/doc/pathclear[A-Za-z0-9._/-]*' "$tmp/man.txt" | sed 's/[.]$//' |
              LC_ALL=C sort -u); do
  [ -e "$tmp/deb-$(basename "$deb")$path" ] || fail "the manual page names $path, which the package lacks"
done
dev_deb=$packages/libpathclear-dev_${version}_$arch.deb
same_package "$dev_deb" "$dev_deb_prefix" "$(in_package_layout "$dev_installed")"
libs_deb=""
if [ -n "$shared" ]; then
  libs_deb=$packages/libpathclear${soversion}_${version}_$arch.deb
  same_package "$libs_deb" "$libs_deb_prefix" "$(in_package_layout "$libs_installed")"
fi
python_deb=""
if [ -n "$python" ]; then
  python_deb=$packages/python3-pathclear_${version}_$arch.deb
  same_package "$python_deb" "$python_deb_prefix" "$python_deb_installed"
fi
# The packaged CMake package and .pc file find the prefix the packages install to, /usr.
grep -qx 'prefix=${pcfiledir}/../../..' "$tmp/deb-$(basename "$dev_deb")/usr/$package_libdir/pkgconfig/pathclear.pc" ||
  [ "$package_libdir" = lib ] ||
  fail "the packaged pathclear.pc does not find /usr from $package_libdir/pkgconfig"

# field NAME [DEB]: the value of a control field of the Debian package DEB (the program's by
# default), empty when it has none.
field() { dpkg-deb -f "${2:-$deb}" "$1"; }
[ "$(field Package "$dev_deb")" = libpathclear-dev ] || fail "Package is '$(field Package "$dev_deb")'"
[ "$(field Section "$dev_deb")" = libdevel ] || fail "libpathclear-dev's Section is '$(field Section "$dev_deb")'"
for other in "$dev_deb" $libs_deb $python_deb; do
  for name in Version Architecture Maintainer Homepage; do
    [ "$(field $name "$other")" = "$(field $name)" ] ||
      fail "$(basename "$other")'s $name '$(field $name "$other")' is not the program's '$(field $name)'"
  done
done
# Read whole, not cut short by head, whose early exit would fail the pipe.
dev_summary=$(field Description "$dev_deb" | sed -n 1p)
[[ $dev_summary == *"development files"* ]] ||
  fail "libpathclear-dev's summary '$dev_summary' does not say it holds development files"
[ "$(field Package)" = pathclear ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', expected $arch"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
# The maintainer the build was configured with, a name and an address, as Debian wants it.
maintainer=$(sed -n 's/^PATHCLEAR_MAINTAINER:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$(field Maintainer)" = "$maintainer" ] ||
  fail "Maintainer '$(field Maintainer)' is not the configured '$maintainer'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer '$(field Maintainer)' is not a name and an address"
[[ $(field Maintainer) != *@localhost* ]] || fail "Maintainer '$(field Maintainer)' is on localhost"
# pathclear has no home page, so no Homepage field claims one.
[ -z "$(field Homepage)" ] || fail "Homepage '$(field Homepage)' names a home page pathclear lacks"
description=$(field Description)
summary=$(printf '%s\n' "$description" | head -n 1)
[ -n "$summary" ] || fail "the Description has no summary"
[ "$(printf '%s\n' "$description" | wc -l)" -ge 2 ] || fail "the Description has no long text"
depends=$(field Depends)
[[ $depends =~ (^|,\ *)libc6(\ |,|$) ]] || fail "Depends '$depends' does not name libc6"

# No package runs a maintainer script: the runtime package has dpkg run ldconfig through a
# trigger instead.
for package in "$packages"/*.deb; do
  mkdir "$tmp/control-$(basename "$package")"
  dpkg-deb -e "$package" "$tmp/control-$(basename "$package")"
  for script in preinst postinst prerm postrm; do
    [ ! -e "$tmp/control-$(basename "$package")/$script" ] ||
      fail "$(basename "$package") has a $script script"
  done
done
if [ -n "$shared" ]; then
  echo "== the runtime package"
  control=$tmp/control-$(basename "$libs_deb")
  [ "$(field Package "$libs_deb")" = libpathclear$soversion ] || fail "Package is '$(field Package "$libs_deb")'"
  [ "$(field Section "$libs_deb")" = libs ] || fail "libpathclear$soversion's Section is '$(field Section "$libs_deb")'"
  [[ $(field Depends "$libs_deb") =~ (^|,\ *)libc6\ \(\>=\ [0-9.]+\) ]] ||
    fail "libpathclear$soversion's Depends '$(field Depends "$libs_deb")' does not name libc6 at a version"
  [[ $(field Depends "$libs_deb") =~ libstdc\+\+6 ]] ||
    fail "libpathclear$soversion's Depends '$(field Depends "$libs_deb")' does not name libstdc++6"
  [ "$(field Depends "$dev_deb")" = "libpathclear$soversion (= $version)" ] ||
    fail "libpathclear-dev's Depends is '$(field Depends "$dev_deb")', not 'libpathclear$soversion (= $version)'"
  [ "$(cat "$control/triggers")" = "activate-noawait ldconfig" ] ||
    fail "libpathclear$soversion's triggers file holds '$(cat "$control/triggers" 2> /dev/null)'"
  # The shlibs file works as Debian uses it: the package of a program linked with the
  # packaged library gets a dependency on libpathclear$soversion of at least this version.
  mkdir -p "$tmp/shlibdeps/debian"
  touch "$tmp/shlibdeps/debian/control"
  libs_tree=$tmp/deb-$(basename "$libs_deb")
  dev_tree=$tmp/deb-$(basename "$dev_deb")
  cp -a "$libs_tree/usr/$package_libdir/." "$dev_tree/usr/$package_libdir/"
  "$cxx" -std=c++20 -o "$tmp/shlibdeps/version" "$tmp/version.cc" -I"$dev_tree/usr/include" \
    -L"$dev_tree/usr/$package_libdir" -lpathclear -pthread ||
    fail "no program links the packaged library"
  program_depends=$(cd "$tmp/shlibdeps" && dpkg-shlibdeps -O -L"$control/shlibs" \
    -l"$dev_tree/usr/$package_libdir" version 2> "$tmp/shlibdeps.err") ||
    { cat "$tmp/shlibdeps.err" >&2; fail "dpkg-shlibdeps fails on a program linked with libpathclear$soversion"; }
  [[ $program_depends == *"libpathclear$soversion (>= $version)"* ]] ||
    fail "a program linked with the library depends on '$program_depends', not libpathclear$soversion (>= $version)"
fi

if [ -n "$python" ]; then
  echo "== the Python package"
  [ "$(field Package "$python_deb")" = python3-pathclear ] ||
    fail "Package is '$(field Package "$python_deb")'"
  [ "$(field Section "$python_deb")" = python ] ||
    fail "python3-pathclear's Section is '$(field Section "$python_deb")'"
  # The interpreter's version the extension is made for, numpy, which the module imports,
  # and what the extension links, as dpkg-shlibdeps finds it; but no libpathclear, which the
  # module holds inside. Dask only suggested, for pathclear.dask.
  python_depends=$(field Depends "$python_deb")
  minor=$("$python" -c 'import sys; print(sys.version_info[1])')
  for wanted in "python3 (>= 3.$minor~)" "python3 (<< 3.$((minor + 1)))" python3-numpy libc6 \
                libstdc++6; do
    [[ ", $python_depends," == *", $wanted"[,\ ]* ]] ||
      fail "python3-pathclear's Depends '$python_depends' does not name $wanted"
  done
  [[ $python_depends != *libpathclear* ]] ||
    fail "python3-pathclear's Depends '$python_depends' names the library it holds inside"
  [ "$(field Suggests "$python_deb")" = "python3-dask, python3-distributed" ] ||
    fail "python3-pathclear's Suggests is '$(field Suggests "$python_deb")'"
  [[ $(field Description "$python_deb" | sed -n 1p) == *Python* ]] ||
    fail "python3-pathclear's summary does not say it is for Python"
  # Unpacked as dpkg installs it, the module imports from there alone and answers every
  # bundled example as the program does, and explains it as the program does.
  site_packages=$tmp/deb-$(basename "$python_deb")/usr/lib/python3/dist-packages
  cat > "$tmp/solve_examples.py" << 'EOF_PYTHON'
import sys

import pathclear

root, version = sys.argv[1], sys.argv[2]
if not pathclear.__file__.startswith(root + "/"):
    sys.exit(f"pathclear imported from {pathclear.__file__}, not from {root}")
if pathclear.__version__ != version:
    sys.exit(f"pathclear is version {pathclear.__version__}, not {version}")
for path in sys.argv[3:]:
    problem = pathclear.read(path)
    answers = pathclear.solve(*problem, threads=2)
    with open(path[: -len(".in")] + ".out", encoding="ascii") as expected:
        wanted = expected.read().split()
    got = ["YES" if yes else "NO" for yes in answers]
    if got != wanted:
        sys.exit(f"{path}: the packaged module answers {got}, not {wanted}")
    why = pathclear.solve(*problem, explain=True)
    if list(why.answer) != list(answers):
        sys.exit(f"{path}: the explained answers are not the plain ones")
print(len(sys.argv) - 3)
EOF_PYTHON
  solved=$(cd "$tmp" && env PYTHONPATH="$site_packages" PYTHONNOUSERSITE=1 \
    ${python_preload:+LD_PRELOAD="$python_preload" ASAN_OPTIONS=detect_leaks=0} \
    "$python" "$tmp/solve_examples.py" "$site_packages" "$version" "$doc"/examples/*.in) ||
    fail "the packaged Python module does not solve the examples"
  [ "$solved" = "$(wc -w <<< "$(ls "$doc"/examples/*.in)")" ] ||
    fail "the packaged Python module solved $solved examples"
fi

echo "== no made-up addresses"
# Nothing a package holds, its control fields, the text of its files (compressed ones read
# uncompressed) and what its program says (--help, --version), names a placeholder domain,
# or a web address but the copyright format's, or a mail address but the configured
# maintainer's and those in the reserved domain .invalid, which no mail reaches. Compiled
# files are left out, whose strings hold the toolchain's and a sanitizer's runtime's.
for tree in "$tmp"/deb-* "$tmp"/control-*; do
  find "$tree" -type f | while IFS= read -r path; do
    case $(file -b "$path") in
      ELF* | *ar\ archive*) ;;
      gzip*) gzip -dc "$path" ;;
      *) cat "$path" ;;
    esac
  done
done > "$tmp/all-text"
"$program" --help >> "$tmp/all-text"
"$program" --version >> "$tmp/all-text"
for package in "$packages"/*.deb; do
  dpkg-deb -f "$package" >> "$tmp/all-text"
done
made_up=$(grep -aoiE '[a-z0-9.-]*example\.(org|com|net)[^ ]*' "$tmp/all-text" | LC_ALL=C sort -u || true)
[ -z "$made_up" ] || fail "the packages name placeholder addresses: $made_up"
urls=$(grep -aoE '(https?|ftp)://[^ )">]*' "$tmp/all-text" |
  grep -vx 'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' | LC_ALL=C sort -u || true)
[ -z "$urls" ] || fail "the packages name web addresses: $urls"
mailbox=$(printf '%s\n' "$maintainer" | sed 's/.*<\(.*\)>.*/\1/')
mails=$(grep -aoE '[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+' "$tmp/all-text" |
  grep -vxF "$mailbox" | grep -vE '[.]invalid$' | LC_ALL=C sort -u || true)
[ -z "$mails" ] || fail "the packages name mail addresses: $mails"
# lintian: no error, and no warning that an override in the package does not explain.
if command -v lintian > /dev/null; then
  echo "== lintian"
  lintian --fail-on error,warning --display-info "$packages"/*.deb > "$tmp/lintian.log" 2>&1 || {
    cat "$tmp/lintian.log" >&2
    fail "lintian finds errors or warnings in $made"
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

echo "install_test: $(wc -l <<< "$all_installed") files installed and packaged as pathclear" \
     "$version (the ${shared:+shared and }static library in $libdir, packaged in $package_libdir)"
echo "  $(basename "$tgz"), $(basename "$deb") (Depends: $depends), $(basename "$dev_deb")$(
  for other in $libs_deb $python_deb; do
    printf ', %s (Depends: %s)' "$(basename "$other")" "$(field Depends "$other")"
  done)"
