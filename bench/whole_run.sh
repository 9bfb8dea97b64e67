#!/usr/bin/env bash
# The race: ductflow's new-case default against simpleFoam (OpenFOAM v1912,
# Debian's openfoam package) with its strongest set-up, both stopped when
# their figures have settled, on the heated planar channel at several sizes
# and on the backward-facing step at Re 800, on one core and on several
# (bench/race.py); then the peak resident size of ductflow on 1002 x 1002
# nodes.
#
#   bench/whole_run.sh [--calibrate] [--cases channel,step] [--sizes 80x40,...]
#                      [--large] [--cores 1,8] [--pairs 3] [--max-load 3.0]
#                      [--results FILE] [--plot PNG]
#
# --calibrate runs the calibration stage first (the floor runs and
# simpleFoam's settled iteration counts, cached in
# bench/results/race-calibration.tsv; it needs no quiet machine). The timed
# stage runs interleaved pairs, ductflow then simpleFoam, and keeps only the
# pairs timed at a 1-minute load of at most --max-load. --large adds
# 1280 x 640 cells to the channel (hours on one core; it needs its own
# calibration). BUILD_DIR defaults to build-bench. Results are appended to
# FILE (tab-separated, default bench-results.tsv in the build folder) and
# printed as the race and ratio tables; --plot draws wall time and
# iterations against the cell count from FILE.
#
# The method, the definitions of "settled" and of the figures:
# docs/performance.md, "The race against the strongest simpleFoam".
#
# This is a benchmark: it is not run by the tests or CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
calibrate=""
cases=channel,step
sizes=()
large=()
cores=1,8
pairs=3
max_load=3.0
results=""
plot=""
while [ $# -gt 0 ]; do
  case "$1" in
    --calibrate) calibrate=yes; shift ;;
    --cases) cases=$2; shift 2 ;;
    --sizes) sizes=(--sizes "$2"); shift 2 ;;
    --large) large=(--large); shift ;;
    --cores) cores=$2; shift 2 ;;
    --pairs) pairs=$2; shift 2 ;;
    --max-load) max_load=$2; shift 2 ;;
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
"$root/bench/install-openfoam.sh" || echo "simpleFoam: not installed" >&2

echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) processors," \
  "$(date -u +%Y-%m-%d)"
race=(/usr/bin/python3 "$root/bench/race.py")
if [ -n "$calibrate" ]; then
  "${race[@]}" calibrate "$exe" --cases "$cases" "${sizes[@]}" "${large[@]}" --cores "$cores"
fi
"${race[@]}" time "$exe" "$results" --cases "$cases" "${sizes[@]}" "${large[@]}" \
  --cores "$cores" --pairs "$pairs" --max-load "$max_load"
echo
"${race[@]}" table "$results"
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
