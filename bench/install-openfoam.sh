#!/usr/bin/env bash
# Installs Debian's openfoam package, the peer program of bench/whole_run.sh,
# when simpleFoam is missing. It refuses when installing it would remove any
# package this machine has. The tests never need it.
set -euo pipefail
if command -v simpleFoam >/dev/null 2>&1 || [ -x /usr/bin/simpleFoam ]; then
  exit 0
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
removals=$(apt-get -s install openfoam 2>/dev/null | grep -c '^Remv' || true)
if [ "$removals" != 0 ]; then
  echo "install-openfoam: installing openfoam would remove $removals package(s); not installing" >&2
  apt-get -s install openfoam 2>/dev/null | grep '^Remv' >&2
  exit 1
fi
echo "install-openfoam: installing Debian's openfoam package" >&2
$sudo apt-get install -y -qq openfoam openmpi-bin >/dev/null
