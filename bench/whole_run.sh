#!/usr/bin/env bash
# Whole runs side by side: ductflow and simpleFoam (OpenFOAM v1912, with a
# scalarTransport function object for the temperature) on the same heated
# planar channel, and the peak resident size of ductflow on 1002 x 1002
# nodes.
#
#   bench/whole_run.sh            (BUILD_DIR defaults to build-bench)
#
# The channel: height 1, length 10, density 1, viscosity 0.01, Prandtl 1,
# inlet u = 1 and t = 1, south wall at t = 0 (north wall insulated),
# 80 x 40 uniform cells, central differencing. simpleFoam runs SIMPLEC,
# laminar, serial, until every initial residual is below 1e-6; ductflow
# until its largest residual sum is below 1e-4 (the bundled examples'
# limit). Both are timed as wall time of the whole program, start to stop,
# the best of several runs (5 for ductflow, 3 for simpleFoam).
# The figures at x = 9: u_max/u_mean, dp/dx and the local Nusselt number.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d)
[ -n "${KEEP_WORK:-}" ] && echo "work folder: $work" >&2
[ -n "${KEEP_WORK:-}" ] || trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ductflow >/dev/null
exe="$build/src/ductflow"

# Wall time in seconds of a command run in a folder, standard input empty,
# its output to log: the best of `runs` runs.
best_wall() {
  python3 - "$@" <<'PY'
import subprocess, sys, time
folder, log, runs, cmd = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
best = None
for _ in range(runs):
    with open(log, "w") as out:
        start = time.perf_counter()
        subprocess.run(cmd, cwd=folder, stdin=subprocess.DEVNULL, stdout=out,
                       stderr=subprocess.STDOUT, check=True)
        wall = time.perf_counter() - start
    best = wall if best is None or wall < best else best
print(f"{best:.6f}")
PY
}

# ---- ductflow ---------------------------------------------------------------
df="$work/ductflow"
mkdir -p "$df"
cp "$root/examples/channel/GRID.INP" "$df/"
cat >"$df/DCPIPEC" <<'CTL'
HEATED PLANAR CHANNEL  H = 1  L = 10  RE(2H) = 200  PR = 1  SOUTH WALL T = 0
F F F F F F F           restart, write unsteady, trace, axisymmetric, print initial, print final, unsteady
1000 72 21 2 2 1.0E-4 1.0E10 0.92    max outer, monitor i j, reference i j, convergence, divergence, alpha
1.0 0.01 1.0 0.0 0.0 0.0 1.0 0.0 0.0    density, viscosity, Prandtl, gx, gy, beta, hot, cold, tref
1.0 0.0 0.0 1.0 0.0 0.0    u, v, p, t initial (u and t also at the inlet), lid velocity, period
1 1 1.0 0.0    time steps, output interval, dt, time blending
T T T T    solve u, v, p, t
0.8 0.8 0.2 1.0    under-relaxation
0.2 0.2 0.2 0.2    inner reduction ratios
5 5 20 5    inner sweeps
1.0 1.0 1.0 1.0    central-differencing weights
CTL
df_time=$(best_wall "$df" "$df/console.txt" 5 "$exe")
df_iters=$(grep -cE '^ +[0-9]+ ' "$df/console.txt" || true)
df_figures=$("$root/tools/study/ductflow-figures" "$df" --x 9)

# ---- OpenFOAM ---------------------------------------------------------------
if ! command -v simpleFoam >/dev/null 2>&1; then
  echo "simpleFoam missing: installing Debian's openfoam package" >&2
  apt-get install -y openfoam >/dev/null || true
fi
of_time=""
if command -v simpleFoam >/dev/null 2>&1; then
  # The OpenFOAM environment (WM_PROJECT_DIR and friends) for its tools.
  foam_rc=/usr/share/openfoam/etc/bashrc
  if [ -f "$foam_rc" ]; then
    set +eu
    # shellcheck disable=SC1090
    source "$foam_rc" >/dev/null 2>&1
    set -eu
  fi
  of="$work/openfoam"
  mkdir -p "$of/system" "$of/constant" "$of/0"
  header() {
    printf 'FoamFile\n{\n    version 2.0;\n    format ascii;\n    class %s;\n    object %s;\n}\n' "$1" "$2"
  }
  { header dictionary blockMeshDict; cat <<'EOD'
convertToMeters 1;
vertices ((0 0 0) (10 0 0) (10 1 0) (0 1 0) (0 0 0.1) (10 0 0.1) (10 1 0.1) (0 1 0.1));
blocks (hex (0 1 2 3 4 5 6 7) (80 40 1) simpleGrading (1 1 1));
boundary
(
    inlet { type patch; faces ((0 4 7 3)); }
    outlet { type patch; faces ((1 2 6 5)); }
    south { type wall; faces ((0 1 5 4)); }
    north { type wall; faces ((3 7 6 2)); }
    frontAndBack { type empty; faces ((0 3 2 1) (4 5 6 7)); }
);
EOD
  } >"$of/system/blockMeshDict"
  { header dictionary controlDict; cat <<'EOD'
application simpleFoam;
startFrom startTime;
startTime 0;
stopAt endTime;
endTime 5000;
deltaT 1;
writeControl timeStep;
writeInterval 5000;
writeFormat ascii;
writePrecision 10;
writeCompression off;
timeFormat general;
runTimeModifiable false;
functions
{
    T
    {
        type scalarTransport;
        libs ("libsolverFunctionObjects.so");
        field T;
        D 0.01;
        nCorr 0;
        writeControl writeTime;
    }
}
EOD
  } >"$of/system/controlDict"
  { header dictionary fvSchemes; cat <<'EOD'
ddtSchemes { default steadyState; }
gradSchemes { default Gauss linear; }
divSchemes
{
    default none;
    div(phi,U) bounded Gauss linear;
    div(phi,T) bounded Gauss linear;
    div((nuEff*dev2(T(grad(U))))) Gauss linear;
}
laplacianSchemes { default Gauss linear corrected; }
interpolationSchemes { default linear; }
snGradSchemes { default corrected; }
EOD
  } >"$of/system/fvSchemes"
  { header dictionary fvSolution; cat <<'EOD'
solvers
{
    p { solver GAMG; smoother GaussSeidel; tolerance 1e-9; relTol 0.05; }
    "(U|T)" { solver smoothSolver; smoother symGaussSeidel; tolerance 1e-9; relTol 0.1; }
}
SIMPLE
{
    nNonOrthogonalCorrectors 0;
    consistent yes;
    residualControl { p 1e-6; U 1e-6; T 1e-6; }
}
relaxationFactors
{
    equations { U 0.9; T 0.9; }
}
EOD
  } >"$of/system/fvSolution"
  { header dictionary transportProperties; echo 'transportModel Newtonian;'; echo 'nu 0.01;'; } \
    >"$of/constant/transportProperties"
  { header dictionary turbulenceProperties; echo 'simulationType laminar;'; } \
    >"$of/constant/turbulenceProperties"
  { header volVectorField U; cat <<'EOD'
dimensions [0 1 -1 0 0 0 0];
internalField uniform (1 0 0);
boundaryField
{
    inlet { type fixedValue; value uniform (1 0 0); }
    outlet { type zeroGradient; }
    south { type noSlip; }
    north { type noSlip; }
    frontAndBack { type empty; }
}
EOD
  } >"$of/0/U"
  { header volScalarField p; cat <<'EOD'
dimensions [0 2 -2 0 0 0 0];
internalField uniform 0;
boundaryField
{
    inlet { type zeroGradient; }
    outlet { type fixedValue; value uniform 0; }
    south { type zeroGradient; }
    north { type zeroGradient; }
    frontAndBack { type empty; }
}
EOD
  } >"$of/0/p"
  { header volScalarField T; cat <<'EOD'
dimensions [0 0 0 1 0 0 0];
internalField uniform 1;
boundaryField
{
    inlet { type fixedValue; value uniform 1; }
    outlet { type zeroGradient; }
    south { type fixedValue; value uniform 0; }
    north { type zeroGradient; }
    frontAndBack { type empty; }
}
EOD
  } >"$of/0/T"
  (cd "$of" && blockMesh >log.blockMesh 2>&1)
  of_time=$(best_wall "$of" "$of/log.simpleFoam" 3 simpleFoam)
  (cd "$of" && postProcess -func writeCellCentres -latestTime >log.centres 2>&1)
  of_iters=$(grep -c '^Time = ' "$of/log.simpleFoam" || true)
  of_figures=$(/usr/bin/python3 "$root/bench/whole_run_figures.py" "$of" 9 80 40 1 0.01 1)
fi

# ---- memory: ductflow on 1002 x 1002 nodes, a few iterations ----------------
mem="$work/memory"
mkdir -p "$mem"
python3 - "$mem/GRID.INP" <<'PY'
import sys
n = 1002
xs = [10.0 * k / (n - 2) for k in range(n - 1)] + [10.0]
ys = [1.0 * k / (n - 2) for k in range(n - 1)] + [1.0]
fmt = lambda v: "\n".join(" ".join(f"{x:.9g}" for x in v[k:k + 8]) for k in range(0, len(v), 8))
open(sys.argv[1], "w").write(f"0\n0\n{n}\n{n}\n0\n{fmt(xs)}\n{fmt(ys)}\n")
PY
sed -e '3s/^1000 72 21/3 500 500/' "$df/DCPIPEC" >"$mem/DCPIPEC"
(cd "$mem" && /usr/bin/time -v "$exe" </dev/null >console.txt 2>time.txt) || true
rss_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$mem/time.txt")
bytes_per_node=$(echo "$rss_kb * 1024 / (1002 * 1002)" | bc -l)

# ---- report -------------------------------------------------------------------
echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(date -u +%Y-%m-%d)"
echo
echo "ductflow: $(printf '%.4f' "$df_time") s wall time (best of 5 runs), $df_iters outer iterations"
echo "$df_figures" | grep -E 'station|u_max/u_mean|dp/dx|Nu '
if [ -n "$of_time" ]; then
  echo
  echo "simpleFoam: $(printf '%.4f' "$of_time") s wall time (best of 3 runs), $of_iters iterations"
  echo "$of_figures"
  echo
  echo "time ratio ductflow / simpleFoam: $(printf '%.4f' "$(echo "$df_time / $of_time" | bc -l)")"
else
  echo
  echo "simpleFoam: not available on this machine"
fi
echo
echo "ductflow peak resident size on 1002 x 1002 nodes: ${rss_kb} kB, $(printf '%.1f' "$bytes_per_node") bytes per node"
