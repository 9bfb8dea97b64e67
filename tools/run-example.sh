#!/usr/bin/env bash
# Builds ductflow and runs one bundled example in a fresh run folder.
#   tools/run-example.sh [case]        (case: a folder of examples/, default channel)
# The run folder is build/runs/<case>; the case's files stay untouched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case=${1:-channel}
"$root/tools/install-deps.sh"
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ductflow
run="$build/runs/$case"
rm -rf "$run"
mkdir -p "$run"
cp "$root/examples/$case/DCPIPEC" "$root/examples/$case/GRID.INP" "$run/"
cd "$run"
"$build/src/ductflow" </dev/null
echo
echo "Results in $run: OUTC.TXT (listing), OUTPUTC.PLT (plot file), OUTRESC.TXT (restart)"
