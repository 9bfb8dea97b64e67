#!/usr/bin/python3
"""The race of bench/whole_run.sh: ductflow and simpleFoam on the heated
channel of bench/channel_case.py at several sizes, each to its convergence
limit, at a given number of cores. For every run: the wall time of the
program (start to stop, the best of several runs at the small sizes), its
iteration count, its peak resident size (summed over its processes, sampled
every 50 ms) and the load average of the machine just before it started,
since other work may share the machine. Results are appended as lines of
tab-separated values to RESULTS; `--table` prints them as a table.

usage: race.py EXE RESULTS [--sizes 80x40,...] [--cores 1,8] [--programs ductflow,simpleFoam]
       race.py --table RESULTS
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, "..", "python"))
from ductflow.readers import read_listing  # noqa: E402
from ductflow.version import project_version  # noqa: E402

FIELDS = [
    "program",
    "cells",
    "cores",
    "wall_s",
    "runs",
    "iterations",
    "peak_rss_kb",
    "load",
    "u_max_u_mean",
    "dp_dx",
    "nu",
    "limit",
    "date",
]


def tree_rss_kb(pid):
    """Resident size of a process and all its descendants, in kB."""
    total = 0
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo.extend(int(c) for c in f.read().split())
        except (OSError, ValueError):
            pass
    return total


def timed(cmd, folder, log, env=None):
    """Wall time and peak resident size of one run of cmd in folder."""
    with open(log, "w") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(
            cmd, cwd=folder, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env
        )
        # The resident size is sampled beside the run; the end is taken when the wait returns,
        # not at the next sample, so that short runs are not rounded up to the sampling step.
        peak = [0]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], tree_rss_kb(proc.pid))
                done.wait(0.05)

        sampler = threading.Thread(target=sample)
        sampler.start()
        proc.wait()
        wall = time.perf_counter() - start
        done.set()
        sampler.join()
        peak = peak[0]
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed in {folder} (status {proc.returncode}), see {log}")
    return wall, peak


def best_of(runs, cmd, folder, log, env=None):
    best = None
    for _ in range(runs):
        wall, peak = timed(cmd, folder, log, env)
        if best is None or wall < best[0]:
            best = (wall, max(peak, best[1] if best else 0))
        else:
            best = (best[0], max(peak, best[1]))
    return best


def figures_of(text):
    got = {}
    for key, name in (("u_max/u_mean", "u"), ("dp/dx", "dp"), ("Nu (south wall)", "nu")):
        m = re.search(re.escape(key) + r"\s+(\S+)", text)
        got[name] = m.group(1) if m else "nan"
    return got["u"], got["dp"], got["nu"]


def limit_for(cells):
    """ductflow's convergence limit for a channel of `cells` cells. Its
    residuals are sums over the nodes, and their floor from single-precision
    round-off grows with the node count: 1e-4 is the limit of the bundled
    examples at 80 x 40 cells, and the limit grows with cells^0.8, so that
    the figures at x = 9 are settled to about 1e-5 at every size (see
    docs/performance.md)."""
    return f"{1.0e-4 * (cells / 3200.0) ** 0.8:.2E}"


def runs_for(cells, program):
    if cells <= 3200:
        return 5 if program == "ductflow" else 3
    if cells <= 12800:
        return 3 if program == "ductflow" else 1
    return 1


def write_channel(folder, nx, ny, limit, settings):
    """The heated channel of nx x ny cells in folder (bench/channel_case.py), with ductflow's
    convergence limit and other options of that script."""
    subprocess.run(
        [
            sys.executable,
            os.path.join(_here, "channel_case.py"),
            folder,
            str(nx),
            str(ny),
            "--limit",
            limit,
            *settings,
        ],
        check=True,
    )


def race_ductflow(exe, nx, ny, cores, limit, work, settings):
    folder = os.path.join(work, f"ductflow-{nx}x{ny}-{cores}")
    write_channel(folder, nx, ny, limit, settings)
    env = dict(os.environ, DUCTFLOW_THREADS=str(cores))
    load = os.getloadavg()[0]
    runs = runs_for(nx * ny, "ductflow")
    wall, peak = best_of(runs, [exe], folder, os.path.join(folder, "console.txt"), env)
    iterations = len(read_listing(os.path.join(folder, "OUTC.TXT")))
    fig = subprocess.run(
        [os.path.join(_here, "..", "tools", "study", "ductflow-figures"), folder, "--x", "9"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    return wall, runs, iterations, peak, load, figures_of(fig)


def foam_header(cls, obj):
    return (
        "FoamFile\n{\n    version 2.0;\n    format ascii;\n"
        f"    class {cls};\n    object {obj};\n}}\n"
    )


def write_foam_case(case, nx, ny, cores):
    for sub in ("system", "constant", "0"):
        os.makedirs(os.path.join(case, sub), exist_ok=True)
    files = {
        "system/blockMeshDict": (
            "dictionary",
            "blockMeshDict",
            f"""convertToMeters 1;
vertices ((0 0 0) (10 0 0) (10 1 0) (0 1 0) (0 0 0.1) (10 0 0.1) (10 1 0.1) (0 1 0.1));
blocks (hex (0 1 2 3 4 5 6 7) ({nx} {ny} 1) simpleGrading (1 1 1));
boundary
(
    inlet {{ type patch; faces ((0 4 7 3)); }}
    outlet {{ type patch; faces ((1 2 6 5)); }}
    south {{ type wall; faces ((0 1 5 4)); }}
    north {{ type wall; faces ((3 7 6 2)); }}
    frontAndBack {{ type empty; faces ((0 3 2 1) (4 5 6 7)); }}
);
""",
        ),
        "system/controlDict": (
            "dictionary",
            "controlDict",
            """application simpleFoam;
startFrom startTime;
startTime 0;
stopAt endTime;
endTime 100000;
deltaT 1;
writeControl timeStep;
writeInterval 100000;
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
""",
        ),
        "system/fvSchemes": (
            "dictionary",
            "fvSchemes",
            """ddtSchemes { default steadyState; }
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
""",
        ),
        "system/fvSolution": (
            "dictionary",
            "fvSolution",
            """solvers
{
    p { solver GAMG; smoother GaussSeidel; tolerance 1e-9; relTol 0.05; }
    U { solver smoothSolver; smoother symGaussSeidel; tolerance 1e-9; relTol 0.1; }
    // T is a function object's field, solved after the residual check that ends the
    // run: solved to 1 % and unrelaxed (as ductflow's t), it has settled when the flow has.
    T { solver GAMG; smoother GaussSeidel; tolerance 1e-9; relTol 0.01; }
}
SIMPLE
{
    nNonOrthogonalCorrectors 0;
    consistent yes;
    residualControl { p 1e-6; U 1e-6; T 1e-6; }
}
relaxationFactors
{
    equations { U 0.9; T 1.0; }
}
""",
        ),
        "system/decomposeParDict": (
            "dictionary",
            "decomposeParDict",
            f"""\
numberOfSubdomains {cores};
method simple;
coeffs {{ n ({cores} 1 1); }}
simpleCoeffs {{ n ({cores} 1 1); delta 0.001; }}
""",
        ),
        "constant/transportProperties": (
            "dictionary",
            "transportProperties",
            "transportModel Newtonian;\nnu 0.01;\n",
        ),
        "constant/turbulenceProperties": (
            "dictionary",
            "turbulenceProperties",
            "simulationType laminar;\n",
        ),
        "0/U": (
            "volVectorField",
            "U",
            """dimensions [0 1 -1 0 0 0 0];
internalField uniform (1 0 0);
boundaryField
{
    inlet { type fixedValue; value uniform (1 0 0); }
    outlet { type zeroGradient; }
    south { type noSlip; }
    north { type noSlip; }
    frontAndBack { type empty; }
}
""",
        ),
        "0/p": (
            "volScalarField",
            "p",
            """dimensions [0 2 -2 0 0 0 0];
internalField uniform 0;
boundaryField
{
    inlet { type zeroGradient; }
    outlet { type fixedValue; value uniform 0; }
    south { type zeroGradient; }
    north { type zeroGradient; }
    frontAndBack { type empty; }
}
""",
        ),
        "0/T": (
            "volScalarField",
            "T",
            """dimensions [0 0 0 1 0 0 0];
internalField uniform 1;
boundaryField
{
    inlet { type fixedValue; value uniform 1; }
    outlet { type zeroGradient; }
    south { type fixedValue; value uniform 0; }
    north { type zeroGradient; }
    frontAndBack { type empty; }
}
""",
        ),
    }
    for name, (cls, obj, body) in files.items():
        with open(os.path.join(case, name), "w") as f:
            f.write(foam_header(cls, obj) + body)


def foam_env():
    """The OpenFOAM environment (WM_PROJECT_DIR and friends) for its tools."""
    rc = "/usr/share/openfoam/etc/bashrc"
    if not os.path.exists(rc):
        return dict(os.environ)
    out = subprocess.run(
        ["bash", "-c", f"source {rc} >/dev/null 2>&1; env -0"], capture_output=True, check=True
    ).stdout
    return dict(kv.split("=", 1) for kv in out.decode().split("\0") if "=" in kv)


def foam_tool(cmd, case, env):
    """Runs one of OpenFOAM's tools in the case, quietly; a failure ends the race."""
    subprocess.run(
        cmd, cwd=case, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, check=True
    )


def race_foam(nx, ny, cores, work):
    case = os.path.join(work, f"openfoam-{nx}x{ny}-{cores}")
    if os.path.exists(case):
        shutil.rmtree(case)
    write_foam_case(case, nx, ny, cores)
    env = foam_env()
    foam_tool(["blockMesh"], case, env)
    if cores > 1:
        foam_tool(["decomposePar", "-force"], case, env)
        cmd = ["mpirun", "-np", str(cores), "--oversubscribe"]
        if os.geteuid() == 0:
            cmd.append("--allow-run-as-root")
        cmd += ["simpleFoam", "-parallel"]
    else:
        cmd = ["simpleFoam"]
    load = os.getloadavg()[0]
    runs = runs_for(nx * ny, "simpleFoam")
    log = os.path.join(case, "log.simpleFoam")
    best = None
    for _ in range(runs):
        for d in os.listdir(case):  # start again from time 0
            if re.fullmatch(r"[0-9.e+-]+", d) and d != "0":
                shutil.rmtree(os.path.join(case, d))
        if cores > 1:
            for d in os.listdir(case):
                if d.startswith("processor"):
                    for t in os.listdir(os.path.join(case, d)):
                        if re.fullmatch(r"[0-9.e+-]+", t) and t != "0" and t != "constant":
                            shutil.rmtree(os.path.join(case, d, t))
        wall, peak = timed(cmd, case, log, env)
        best = (wall, peak) if best is None or wall < best[0] else (best[0], max(best[1], peak))
    wall, peak = best
    with open(log) as f:
        iterations = sum(1 for line in f if line.startswith("Time = "))
    if cores > 1:
        foam_tool(["reconstructPar", "-latestTime"], case, env)
    foam_tool(["postProcess", "-func", "writeCellCentres", "-latestTime"], case, env)
    fig = subprocess.run(
        [
            sys.executable,
            os.path.join(_here, "whole_run_figures.py"),
            case,
            "9",
            str(nx),
            str(ny),
            "1",
            "0.01",
            "1",
        ],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    return wall, runs, iterations, peak, load, figures_of(fig)


def table(results):
    rows = []
    with open(results) as f:
        for line in f:
            v = line.rstrip("\n").split("\t")
            if len(v) == len(FIELDS) and v[0] != "program":
                rows.append(dict(zip(FIELDS, v)))
    print(
        "| cells | cores | program | iterations | wall time | runs (best of) | peak RSS "
        "| per node | load before | u_max/u_mean | dp/dx | Nu |"
    )
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    key = lambda r: (int(r["cells"].split("x")[0]), int(r["cores"]), r["program"])  # noqa: E731
    for r in sorted(rows, key=key):
        nx, ny = (int(v) for v in r["cells"].split("x"))
        per_node = int(r["peak_rss_kb"]) * 1024 / ((nx + 2) * (ny + 2))
        print(
            f"| {r['cells'].replace('x', ' x ')} | {r['cores']} | {r['program']} "
            f"| {r['iterations']} | {float(r['wall_s']):.3f} s | {r['runs']} "
            f"| {int(r['peak_rss_kb']) / 1024:.1f} MB | {per_node:.0f} B | {r['load']} "
            f"| {r['u_max_u_mean']} | {r['dp_dx']} | {r['nu']} |"
        )
    return 0


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("exe", nargs="?", help="the ductflow executable")
    ap.add_argument("results", help="file of results (tab-separated), appended to")
    ap.add_argument("--sizes", default="80x40,160x80,320x160,640x320")
    ap.add_argument("--cores", default="1,8")
    ap.add_argument("--programs", default="ductflow,simpleFoam")
    ap.add_argument("--limit", help="ductflow's convergence limit (default: limit_for(size))")
    ap.add_argument("--sweeps", help="ductflow's inner sweep limits U,V,P,T (channel_case.py)")
    ap.add_argument("--relax", help="ductflow's under-relaxation U,V,P,T (channel_case.py)")
    ap.add_argument("--keep", help="keep the case folders in this folder")
    ap.add_argument("--table", action="store_true", help="print RESULTS as a table")
    ap.add_argument("--version", action="version", version=project_version())
    a = ap.parse_args(argv)
    if a.table:
        return table(a.results)
    if not os.path.exists(a.results):
        with open(a.results, "w") as f:
            f.write("\t".join(FIELDS) + "\n")
    # ductflow with other inner settings than the bundled examples', or with
    # a pressure solver, coupling or pseudo time step chosen through the
    # environment (which its runs inherit), is recorded under a name of its own.
    settings = []
    name = "ductflow"
    for variable in (
        "DUCTFLOW_PRESSURE_SOLVER",
        "DUCTFLOW_PRESSURE_COUPLING",
        "DUCTFLOW_PSEUDO_TIME_STEP",
    ):
        if os.environ.get(variable):
            name += f", {variable}={os.environ[variable]}"
    if a.sweeps:
        settings += ["--sweeps", a.sweeps]
        name += f" sweeps {a.sweeps}"
    if a.relax:
        settings += ["--relax", a.relax]
        name += f" relax {a.relax}"
    work = a.keep or tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    try:
        for size in a.sizes.split(","):
            nx, ny = (int(v) for v in size.split("x"))
            for cores in (int(c) for c in a.cores.split(",")):
                for program in a.programs.split(","):
                    if program == "ductflow":
                        limit = a.limit or limit_for(nx * ny)
                        got = race_ductflow(
                            os.path.abspath(a.exe), nx, ny, cores, limit, work, settings
                        )
                    elif shutil.which("simpleFoam"):
                        got = race_foam(nx, ny, cores, work)
                        limit = "1e-6 (initial residuals)"
                    else:
                        print(
                            "simpleFoam: not installed (bench/install-openfoam.sh)", file=sys.stderr
                        )
                        continue
                    wall, runs, iterations, peak, load, (u, dp, nu) = got
                    label = name if program == "ductflow" else program
                    row = [
                        label,
                        f"{nx}x{ny}",
                        str(cores),
                        f"{wall:.4f}",
                        str(runs),
                        str(iterations),
                        str(peak),
                        f"{load:.2f}",
                        u,
                        dp,
                        nu,
                        limit,
                        time.strftime("%Y-%m-%d %H:%M", time.gmtime()),
                    ]
                    with open(a.results, "a") as f:
                        f.write("\t".join(row) + "\n")
                    print("\t".join(row), flush=True)
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
