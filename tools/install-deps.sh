#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing ductflow needs
# and this machine lacks. Safe to run again: it installs only what is missing.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_cmd clang-format || need+=(clang-format)
have_pkg libgtest-dev || need+=(libgtest-dev)
have_pkg libbenchmark-dev || need+=(libbenchmark-dev)
# The tools' tests read the exported files with VTK's own readers and the
# plot script draws with matplotlib, both through Debian's python3.
have_pkg python3-vtk9 || need+=(python3-vtk9)
have_pkg python3-matplotlib || need+=(python3-matplotlib)
# The ductflow Python package and its pytest tests.
have_pkg python3-numpy || need+=(python3-numpy)
have_pkg python3-pytest || need+=(python3-pytest)
if [ "${DUCTFLOW_FUZZ_DEPS:-0}" = 1 ]; then
  have_cmd clang++ || need+=(clang)
  have_pkg libclang-rt-14-dev || need+=(libclang-rt-14-dev)
fi

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi
echo "install-deps: installing ${need[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || true
$sudo apt-get install -y -qq "${need[@]}"
