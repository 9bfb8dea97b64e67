#!/usr/bin/env bash
# The set-up script's decisions on machines it must not damage, asked of apt's
# simulation (apt-get -s) with a stand-in dpkg database made from this
# machine's: nothing is installed or removed here.
#   install_deps_test.sh PATH-TO-install-deps.sh
# Exits with 77 (skipped) where there is no apt or apt has no package lists.
set -uo pipefail
script=$1
if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null ||
  [ ! -r /var/lib/dpkg/status ]; then
  echo "no apt-get/dpkg on this machine: skipped"
  exit 77
fi
paraview=$(apt-cache show python3-paraview 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)
if [ -z "$paraview" ] || ! apt-cache show python3-vtk9 >/dev/null 2>&1; then
  echo "apt knows no python3-paraview/python3-vtk9 (no package lists; apt-get update): skipped"
  exit 77
fi
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
before=$(md5sum /var/lib/dpkg/status)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A dpkg database like this machine's without VTK's Python packages, and
# with python3-paraview (which conflicts with python3-vtk9) if asked.
machine() {
  local dir=$work/$1
  mkdir -p "$dir"
  awk -v RS= -v ORS='\n\n' '!/^Package: (python3-vtk9|python3-paraview|paraview)\n/' \
    /var/lib/dpkg/status >"$dir/status"
  if [ "$2" = paraview ]; then
    printf '%s\n' "Package: python3-paraview" "Status: install ok installed" \
      "Priority: optional" "Section: python" "Maintainer: stand-in" \
      "Architecture: $arch" "Version: $paraview" "Conflicts: python3-vtk9" \
      "Description: stand-in for the real package" "" >>"$dir/status"
  fi
  echo "$dir"
}

# case | machine | arguments | expected in the output | not expected
# (Where the archive holds a newer build of a source than the machine has,
# VTK's Python comes in only with its siblings asked for at the installed
# build; the last case then shows that the plan holds them back.)
cases=(
  "paraview present, test needs|paraview|test|have python3-paraview|would install.*python3-vtk9"
  "paraview present, vtk asked for|paraview|python3-vtk9|not installing python3-vtk9: python3-vtk9 would remove python3-paraview|would install.*python3-vtk9"
  "no VTK Python at all, test needs|none|test|would install.*python3-vtk9|not installing"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name kind args want unwanted <<<"$c"
  dir=$(machine "${name// /_}" "$kind")
  # shellcheck disable=SC2086
  out=$(DUCTFLOW_DPKG_ADMINDIR=$dir "$script" --dry-run $args 2>&1)
  status=$?
  [ $status -eq 0 ] || fail "$name: status $status"
  grep -Eq "$want" <<<"$out" || fail "$name: no '$want' in: $out"
  if grep -Eq "$unwanted" <<<"$out"; then fail "$name: '$unwanted' in: $out"; fi
  # What it would install, simulated on the same machine, removes nothing.
  plan=$(sed -n 's/^install-deps: would install //p' <<<"$out")
  if [ -n "$plan" ]; then
    # shellcheck disable=SC2086
    sim=$(LC_ALL=C apt-get -s -o "Dir::State::status=$dir/status" install \
      --no-install-recommends $plan 2>&1)
    if grep -q '^Remv' <<<"$sim"; then fail "$name: the plan removes: $(grep '^Remv' <<<"$sim")"; fi
    # Nor does it change the version of an installed package (apt shows the
    # installed version in brackets).
    if grep -q '^Inst [^ ]* \[' <<<"$sim"; then
      fail "$name: the plan replaces: $(grep '^Inst [^ ]* \[' <<<"$sim")"
    fi
  fi
  echo "ok: $name"
done
[ "$(md5sum /var/lib/dpkg/status)" = "$before" ] || fail "this machine's dpkg database changed"
if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all set-up decisions as expected"
