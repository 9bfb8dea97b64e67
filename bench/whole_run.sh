#!/usr/bin/env bash
# Whole runs side by side: ductflow and simpleFoam (OpenFOAM v1912, Debian's
# openfoam package, with a scalarTransport function object for the
# temperature) on the same heated planar channel at several sizes, on one
# core and on several; then the peak resident size of ductflow on 1002 x 1002
# nodes.
#
#   bench/whole_run.sh [--sizes 80x40,160x80,320x160,640x320] [--large]
#                      [--cores 1,8] [--programs ductflow,simpleFoam]
#                      [--results FILE] [--plot PNG]
#
# --large adds 1280 x 640 cells (hours on one core). BUILD_DIR defaults to
# build-bench. Results are appended to FILE (tab-separated, default
# bench-results.tsv in the build folder) and printed as a table; --plot
# draws wall time and iterations against the cell count from FILE.
#
# The channel (bench/channel_case.py): height 1, length 10, density 1,
# viscosity 0.01, Prandtl 1, inlet u = 1 and t = 1, south wall at t = 0
# (north wall insulated), uniform cells, central differencing. simpleFoam runs
# SIMPLEC, laminar, GAMG for p, until every initial residual is below 1e-6,
# on n cores with decomposePar and mpirun -np n. ductflow runs until its
# largest residual sum is below the limit of bench/race.py for the size, with
# DUCTFLOW_THREADS=n. Both are timed as wall time of the whole program, the
# best of several runs on the small sizes (bench/race.py). The figures at
# x = 9: u_max/u_mean, dp/dx and the local Nusselt number.
#
# This is a benchmark: it is not run by the tests or CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
sizes=80x40,160x80,320x160,640x320
cores=1,8
programs=ductflow,simpleFoam
results=""
plot=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    --large) sizes="$sizes,1280x640"; shift ;;
    --cores) cores=$2; shift 2 ;;
    --programs) programs=$2; shift 2 ;;
    --results) results=$2; shift 2 ;;
    --plot) plot=$2; shift 2 ;;
    -h | --help) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "whole_run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ductflow >/dev/null
exe="$build/src/ductflow"
results=${results:-$build/bench-results.tsv}

case ",$programs," in
  *,simpleFoam,*) "$root/bench/install-openfoam.sh" || echo "simpleFoam: not installed" >&2 ;;
esac

echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) processors," \
  "$(date -u +%Y-%m-%d)"
/usr/bin/python3 "$root/bench/race.py" "$exe" "$results" --sizes "$sizes" --cores "$cores" \
  --programs "$programs"
echo
/usr/bin/python3 "$root/bench/race.py" --table "$results"
if [ -n "$plot" ]; then
  /usr/bin/python3 "$root/bench/race_plot.py" "$results" "$plot"
fi

# ---- memory: ductflow on 1002 x 1002 nodes, a few iterations ----------------
mem=$(mktemp -d)
trap 'rm -rf "$mem"' EXIT
/usr/bin/python3 "$root/bench/channel_case.py" "$mem" 1000 1000 --max-outer 3
for threads in 1 8; do
  (cd "$mem" && DUCTFLOW_THREADS=$threads /usr/bin/time -v "$exe" </dev/null >console.txt \
    2>time.txt) || true
  rss_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$mem/time.txt")
  echo "ductflow peak resident size on 1002 x 1002 nodes, $threads thread(s): ${rss_kb} kB," \
    "$(echo "$rss_kb * 1024 / (1002 * 1002)" | bc -l | xargs printf '%.1f') bytes per node"
done
