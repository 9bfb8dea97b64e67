#!/usr/bin/env bash
# install-deps.sh: installs, from Debian's packages, what ductflow needs and
# this machine lacks, and never removes, replaces or upgrades a package the
# machine already has: before installing, it asks apt what it would do
# (apt-get -s) and leaves out every package whose installation would take
# anything away.
#
#   tools/install-deps.sh [--dry-run] [GROUP | PACKAGE]...
#
# GROUP is one of the lists below (default: build tools test):
#   build   what building the solver and the C++ tools needs (tools/run-example.sh)
#   tools   what the Python tools need (the plot tool, the figures)
#   test    what the tests need on top (tools/run-tests.sh)
#   fuzz    what the fuzzing build of CI needs (also with DUCTFLOW_FUZZ_DEPS=1)
#   all     every group
# Any other argument is a Debian package wanted as it is.
# --dry-run prints what would be installed and what is refused, and installs
# nothing. A refused package is reported on stderr; the tests that need it are
# then skipped with their reason.
#
# Adding a package: one `need` line in the list of its group, below.
#   need GROUP 'PACKAGE[|ALTERNATIVE...]' [COMMAND]
# Any one of the alternatives installed satisfies the need (so python3-paraview,
# which also carries VTK's Python modules, stands for python3-vtk9); if none is,
# the first that installs without removing anything is chosen. A COMMAND on
# PATH satisfies the need as well (a compiler or CMake built by hand).
#
# For the tests of this script: DUCTFLOW_DPKG_ADMINDIR names another dpkg
# database (a folder holding `status`) that both dpkg-query and apt's simulation
# read instead of the machine's.
set -euo pipefail

groups=()
names=()
commands=()
need() {
  groups+=("$1")
  names+=("$2")
  commands+=("${3:-}")
}

# --- the lists -------------------------------------------------------------
need build cmake cmake
need build ninja-build ninja
need build g++ g++
# The settings file of a case folder (header and a small shared library).
need build libtomlplusplus-dev

need tools python3-numpy
need tools python3-matplotlib

need test libgtest-dev
need test libbenchmark-dev
need test clang-format clang-format
need test clang-tidy clang-tidy
# Python formatting and lint of CI.
need test black black
need test flake8 flake8
need test python3-pytest
# The study tool's Slurm test runs a single-node cluster of its own.
need test munge munged
need test slurmctld slurmctld
need test slurmd slurmd
need test slurm-client sbatch
# The export tool's tests read its files with VTK's own readers.
need test 'python3-vtk9|python3-paraview'

need fuzz clang clang++
need fuzz libclang-rt-14-dev
# ---------------------------------------------------------------------------

. "$(dirname "$0")/script-options.sh" "$@"
dry_run=0
wanted_groups=()
extra=()
for a in "$@"; do
  case $a in
  --dry-run) dry_run=1 ;;
  build | tools | test | fuzz) wanted_groups+=("$a") ;;
  all) wanted_groups+=(build tools test fuzz) ;;
  -*)
    echo "install-deps.sh: unknown option $a (see --help)" >&2
    exit 1
    ;;
  *) extra+=("$a") ;;
  esac
done
if [ ${#wanted_groups[@]} -eq 0 ] && [ ${#extra[@]} -eq 0 ]; then
  wanted_groups=(build tools test)
fi
[ "${DUCTFLOW_FUZZ_DEPS:-0}" = 1 ] && wanted_groups+=(fuzz)

dpkg_opts=()
apt_opts=()
if [ -n "${DUCTFLOW_DPKG_ADMINDIR:-}" ]; then
  dpkg_opts=(--admindir="$DUCTFLOW_DPKG_ADMINDIR")
  apt_opts=(-o "Dir::State::status=$DUCTFLOW_DPKG_ADMINDIR/status")
fi

have_cmd() { [ -n "$1" ] && command -v "$1" >/dev/null 2>&1; }
have_pkg() {
  dpkg-query "${dpkg_opts[@]}" -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
in_list() {
  local x=$1
  shift
  for y in "$@"; do [ "$x" = "$y" ] && return 0; done
  return 1
}

# What apt would take away to install the given packages: one line per
# package removed ("remove NAME") or changed in version ("replace NAME"), or
# "fail (APT'S ERROR)" when apt cannot install them at all. Empty when clean.
takes_away() {
  local out
  if ! out=$(LC_ALL=C apt-get -s "${apt_opts[@]}" install --no-install-recommends "$@" 2>&1); then
    echo "fail ($(printf '%s\n' "$out" | grep -m1 '^E:' || echo 'apt-get -s failed'))"
    return
  fi
  printf '%s\n' "$out" | awk '$1 == "Remv" { print "remove " $2 }
                              $1 == "Inst" && $3 ~ /^\[/ { print "replace " $2 }'
}

# Packages to ask for at an older version: when installing the given
# packages would upgrade an installed one only because a new package built
# from the same source comes in at a newer build (a security update of the
# source, say), asking for the new package at the installed package's version
# keeps the installed one. One "NAME=VERSION" per line; apt's simulation then
# decides whether that is clean.
pins_for() {
  local out kept
  out=$(LC_ALL=C apt-get -s "${apt_opts[@]}" install --no-install-recommends "$@" 2>&1) || return 0
  kept=$(printf '%s\n' "$out" | awk '$1 == "Inst" && $3 ~ /^\[/ { v = $3; gsub(/[][]/, "", v); print v }')
  [ -n "$kept" ] || return 0
  # Every version apt knows of each new package, as "NAME VERSION"; the
  # first one that is also an installed package's version is kept.
  printf '%s\n' "$out" | awk '$1 == "Inst" && $3 !~ /^\[/ { print $2 }' |
    xargs -r apt-cache "${apt_opts[@]}" madison |
    awk -F'|' -v kept="$kept" 'BEGIN { n = split(kept, k, "\n"); for (i = 1; i <= n; i++) want[k[i]] = 1 }
      { gsub(/ /, "", $1); gsub(/ /, "", $2) }
      ($2 in want) && !($1 in done) { done[$1] = 1; print $1 "=" $2 }'
}

# A need is satisfied by any of its alternatives installed or its command on
# PATH.
satisfied() {
  local name=$1 cmd=$2 alt
  IFS='|' read -r -a alts <<<"$name"
  for alt in "${alts[@]}"; do
    if have_pkg "$alt"; then
      [ $dry_run = 0 ] || echo "install-deps: have $alt"
      return 0
    fi
  done
  if have_cmd "$cmd"; then
    [ $dry_run = 0 ] || echo "install-deps: have $cmd"
    return 0
  fi
  return 1
}
missing_names=()
for k in "${!names[@]}"; do
  if in_list "${groups[$k]}" "${wanted_groups[@]}" &&
    ! satisfied "${names[$k]}" "${commands[$k]}"; then
    missing_names+=("${names[$k]}")
  fi
done
for p in "${extra[@]}"; do
  if ! satisfied "$p" ""; then
    missing_names+=("$p")
  fi
done
if [ ${#missing_names[@]} -eq 0 ]; then
  [ $dry_run = 1 ] && echo "install-deps: nothing to install"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine has no package lists yet; a dry run reads the ones there are.
[ $dry_run = 1 ] || $sudo apt-get update -qq || true

# One need after the other: the first alternative that apt installs together
# with what is already chosen without taking anything away.
plan=()
for name in "${missing_names[@]}"; do
  IFS='|' read -r -a alts <<<"$name"
  found=""
  why=""
  for alt in "${alts[@]}"; do
    taken=$(takes_away "${plan[@]}" "$alt")
    if [ -z "$taken" ]; then
      found=$alt
      break
    fi
    mapfile -t pins < <(pins_for "${plan[@]}" "$alt")
    if [ ${#pins[@]} -gt 0 ] && [ -z "$(takes_away "${plan[@]}" "$alt" "${pins[@]}")" ]; then
      found=$alt
      plan+=("${pins[@]}")
      break
    fi
    why+="${why:+; }$alt would $(printf '%s' "$taken" | paste -sd, - | sed 's/,/, /g')"
  done
  if [ -n "$found" ]; then
    plan+=("$found")
  else
    echo "install-deps: not installing $name: $why" >&2
  fi
done

if [ ${#plan[@]} -eq 0 ]; then
  [ $dry_run = 1 ] && echo "install-deps: nothing to install"
  exit 0
fi
if [ $dry_run = 1 ]; then
  echo "install-deps: would install ${plan[*]}"
  exit 0
fi
echo "install-deps: installing ${plan[*]}"
# --no-remove makes apt stop rather than remove anything, should the real
# installation differ from the simulation.
$sudo apt-get install -y -qq --no-remove --no-install-recommends "${plan[@]}"
