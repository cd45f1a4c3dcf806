#!/usr/bin/env bash
# The Python package as a user installs it, from a copy of the source tree: pip install
# --no-build-isolation in a fresh virtual environment, then a solve and mypy --strict on a
# program that uses the installed stub; a wheel made with python3 -m build, installed in
# another virtual environment. Usage: package_test.sh SOURCE_DIR PYTHON
set -euo pipefail
source_dir=$1
python=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/pathclear-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

# What pip needs of the tree, copied, so that the build writes nothing into the sources.
mkdir "$work/source"
for part in setup.py pyproject.toml README.md LICENSE CMakeLists.txt src include python; do
  cp -r "$source_dir/$part" "$work/source/"
done
version=$(sed -n 's/^project(pathclear VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
program=$source_dir/tests/python/package/typed_user.py
example=$source_dir/examples/small.in
# The example's queries answered YES, as the program's own check counts them.
expected=$(grep -c YES "$source_dir/examples/small.out")

# Every interpreter runs isolated (-I: no PYTHONPATH, no current folder on the path) in the
# work folder, so that it imports the package installed in its environment and no other.
check_environment() {  # VENV WHAT: the package imports from VENV and solves the example
  local got
  got=$(cd "$work" && "$1/bin/python" -I -c 'import pathclear; print(pathclear.__file__)')
  case $got in
    "$1"/*) ;;
    *) fail "$2: pathclear imported from $got, not from the environment $1" ;;
  esac
  got=$(cd "$work" && "$1/bin/python" -I -c 'import pathclear; print(pathclear.__version__)')
  [ "$got" = "$version" ] || fail "$2: version $got, not $version"
  got=$(cd "$work" && "$1/bin/python" -I "$program" "$example")
  [ "$got" = "$expected" ] || fail "$2: $got YES answers, not $expected"
  got=$(cd "$work" && "$1/bin/python" -I "$program" "$example" explain)
  [ "$got" = "$expected" ] || fail "$2, explained: $got YES answers, not $expected"
}

"$python" -m venv --system-site-packages "$work/pip-env"
(cd "$work" && "$work/pip-env/bin/pip" install --quiet --no-build-isolation --no-deps "$work/source") \
  > "$work/pip.log" 2>&1 || { cat "$work/pip.log" >&2; fail "pip install --no-build-isolation failed"; }
check_environment "$work/pip-env" "pip install"
# The installed stub types a program that passes explain as a bool, under --strict.
(cd "$work" && env -u PYTHONPATH "$work/pip-env/bin/python" -I -m mypy --strict \
  --no-incremental "$program") ||
  fail "mypy --strict does not pass the program with the installed package"

(cd "$work" && "$python" -I -m build --no-isolation --wheel --outdir "$work/wheels" "$work/source") \
  > "$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "python3 -m build --no-isolation --wheel failed"; }
wheel=$(ls "$work"/wheels/pathclear-"$version"-*.whl)
# Listed once: grep -q on the listing's pipe would stop reading it at the first match, and
# the listing fail of a broken pipe under pipefail.
listing=$("$python" -m zipfile -l "$wheel")
for file in pathclear/__init__.py pathclear/__init__.pyi pathclear/py.typed pathclear/dask.py; do
  grep -q "^$file " <<< "$listing" || fail "the wheel lacks $file"
done
"$python" -m venv --system-site-packages "$work/wheel-env"
(cd "$work" && "$work/wheel-env/bin/pip" install --quiet --no-deps "$wheel") ||
  fail "the wheel does not install"
check_environment "$work/wheel-env" "the wheel"
echo "package_test: pip install, mypy --strict and the wheel all work"
