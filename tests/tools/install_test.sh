#!/usr/bin/env bash
# cmake --install into a fresh folder: every installed program has its man
# page (which groff reads without a warning) and answers --version from where
# it was installed; the documentation, the examples and the Python package
# are there.
#   install_test.sh BUILD_DIR
set -uo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
if ! out=$(cmake --install "$build" --prefix "$prefix" 2>&1); then
  echo "$out"
  echo "FAIL: cmake --install"
  exit 1
fi
for exe in "$prefix"/bin/*; do
  name=$(basename "$exe")
  page="$prefix/share/man/man1/$name.1"
  if [ ! -f "$page" ]; then
    fail "$name has no man page (docs/man/$name.1.in)"
    continue
  fi
  grep -q "^\.TH " "$page" || fail "$page has no .TH line"
  if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$page: $warnings"
  fi
  # The Python tools need numpy and matplotlib to start.
  if head -n 1 "$exe" | grep -q python &&
    ! /usr/bin/python3 -c 'import numpy, matplotlib' 2>/dev/null; then
    continue
  fi
  v=$(cd "$prefix" && "$exe" --version 2>&1) || fail "$name --version from the install: $v"
  [[ $v == "$name "* ]] || fail "$name --version says: $v"
done
for f in share/doc/ductflow/README.md share/doc/ductflow/docs/input.md \
  share/doc/ductflow/docs/plot-channel-fields.png share/doc/ductflow/examples/channel/DCPIPEC \
  share/doc/ductflow/examples/channel/GRID.INP; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
package=$(find "$prefix/lib" -path '*dist-packages/ductflow/__init__.py' 2>/dev/null | head -n 1)
[ -n "$package" ] || fail "the ductflow Python package is not installed"
if [ -n "$package" ]; then
  [ -f "$(dirname "$package")/_installed_version.py" ] || fail "the package carries no version"
  # Where Debian's python3 looks for the packages of this prefix (so that
  # under /usr and /usr/local it needs no variable), and importable with
  # the one variable the install names for any other prefix.
  site=$(dirname "$(dirname "$package")")
  /usr/bin/python3 -c 'import site, sys; sys.exit(sys.argv[2] not in site.getsitepackages([sys.argv[1]]))' \
    "$prefix" "$site" || fail "$site is not where python3 looks for the packages of $prefix"
  [[ $out == *"PYTHONPATH=$site python3 -c 'import ductflow'"* ]] ||
    fail "the install does not name PYTHONPATH=$site"
  if /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
    loaded=$(cd / && PYTHONPATH=$site /usr/bin/python3 -c 'import ductflow; print(ductflow.load.__module__)' 2>&1)
    [ "$loaded" = ductflow.results ] || fail "import ductflow from the install: $loaded"
  fi
fi
if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "installed: $(ls "$prefix/bin" | wc -l) programs with man pages, docs, examples, package"
