#!/usr/bin/env bash
# run-example.sh: builds ductflow and runs one bundled example in a fresh run folder.
#   tools/run-example.sh [CASE]        (CASE: a folder of examples/, default channel)
#   tools/run-example.sh --help | --version
# The run folder is build/runs/CASE (BUILD_DIR sets another build folder); the
# case's files stay untouched. It installs only what building and running
# need (tools/install-deps.sh build), never removing a package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$(dirname "$0")/script-options.sh" "$@"
case=${1:-channel}
if [ ! -f "$root/examples/$case/DCPIPEC" ]; then
  echo "run-example.sh: no example '$case' (a folder of $root/examples)" >&2
  exit 1
fi
"$root/tools/install-deps.sh" build
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ductflow
run="$build/runs/$case"
rm -rf "$run"
mkdir -p "$run"
cp "$root/examples/$case/DCPIPEC" "$root/examples/$case/GRID.INP" "$run/"
for optional in WALLS.INP BLOCKS.INP; do
  if [ -f "$root/examples/$case/$optional" ]; then cp "$root/examples/$case/$optional" "$run/"; fi
done
cd "$run"
"$build/src/ductflow" </dev/null
echo
echo "Results in $run: OUTC.TXT (listing), OUTPUTC.PLT (plot file), OUTRESC.TXT (restart)"
