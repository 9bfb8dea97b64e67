#!/usr/bin/python3
"""The race: ductflow against simpleFoam with its strongest set-up, both
stopped when their figures have settled, on the heated channel of
bench/channel_case.py and on the backward-facing step at Re 800.

Two stages, run at different times:

  race.py calibrate EXE [--cases channel,step] [--sizes ...] [--cores 1,8]
      For every case, size and core count: ductflow's run taken to its
      precision floor and its new-case default (the case ductflow-case writes,
      stopped by its own rule), and simpleFoam's run taken far below its usual
      stop with its figures sampled at every iteration, which gives the first
      iteration from which they stay within the closeness of its final ones.
      Cached in CALIBRATION (bench/results/race-calibration.tsv).

  race.py time EXE RESULTS [--cases ...] [--sizes ...] [--cores ...]
               [--pairs 3] [--max-load 3.0] [--tries 6] [--wait 120]
      Interleaved pairs, ductflow then simpleFoam, each pair timed only when
      the machine's load allows; simpleFoam stops at the calibrated count.

  race.py table RESULTS
      The race table (medians of the kept pairs) and the ratio table.

  race.py calibration [--calibration FILE]
      The calibration as a table.

  race.py versions EXE OTHER [--size 320x160] [--pairs 5]
      Two builds interleaved on the channel with the bundled settings.

The figures: on the channel, u_max/u_mean, dp/dx and the south wall's
Nusselt number at x = 9; on the step, the lower wall's reattachment x1/S and
the upper wall's separation x2/S and reattachment x3/S. A run has settled
when every figure lies within CLOSENESS (relative) of its own program's
floor run.
"""
import argparse
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import types

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, "..", "python"))
import ductflow.figures as F  # noqa: E402
from ductflow.folders import inside  # noqa: E402
from ductflow.version import project_version  # noqa: E402
from whole_run_figures import column_figures, station_column  # noqa: E402

CASE_TOOL = os.path.join(_here, "..", "tools", "study", "ductflow-case")
CALIBRATION = os.path.join(_here, "results", "race-calibration.tsv")

# Every figure within this share of its program's own floor run.
CLOSENESS = 1.0e-4
# The channel's station, and the step's grid and Reynolds number (U H / nu).
STATION = 9.0
STEP_RE = 800.0
STEP_SIZES = "900x120"
CHANNEL_SIZES = "80x40,160x80,320x160,640x320"
LARGE = "1280x640"
# simpleFoam's floor run: its initial residuals below this, or this many
# times its usual iterations at most.
FOAM_FLOOR = 1.0e-10
FOAM_USUAL = 1.0e-6

FIGURES = {
    "channel": ("u_max/u_mean", "dp/dx", "Nu"),
    "step": ("x1/S", "x2/S", "x3/S"),
}

CAL_FIELDS = [
    "case",
    "program",
    "cells",
    "cores",
    "floor_iterations",
    "floor_figures",
    "stop_iterations",
    "stop_figures",
    "closeness",
    "usual_stop_iterations",
    "outcome",
    "date",
]

FIELDS = [
    "case",
    "program",
    "cells",
    "cores",
    "pair",
    "kept",
    "wall_s",
    "iterations",
    "peak_rss_kb",
    "load_before",
    "load_after",
    "others_after",
    "loadavg_before",
    "loadavg_after",
    "figure_1",
    "figure_2",
    "figure_3",
    "closeness",
    "settled",
    "agreement",
    "stop",
    "date",
]


# -- the older race's helpers, still used by bench/inner_solves.py and
# bench/threads_given.py -------------------------------------------------------


def limit_for(cells):
    """ductflow's convergence limit for a channel of `cells` cells under the
    specified stop. Its residuals are sums over the nodes, and their floor
    from single-precision round-off grows with the node count: 1e-4 is the
    limit of the bundled examples at 80 x 40 cells, and the limit grows with
    cells^0.8, so that the figures at x = 9 are settled to about 1e-5 at
    every size (see docs/performance.md)."""
    return f"{1.0e-4 * (cells / 3200.0) ** 0.8:.2E}"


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


# -- timing --------------------------------------------------------------------


def tree_rss_kb(pid, own=True):
    """Resident size of a process (unless not `own`) and all its descendants, in kB."""
    total = 0
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            if own or p != pid:
                with open(f"/proc/{p}/status") as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            total += int(line.split()[1])
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo.extend(int(c) for c in f.read().split())
        except (OSError, ValueError):
            pass
    return total


TIME = "/usr/bin/time"


def timed(cmd, folder, log, env=None):
    """Wall time and peak resident size of one run of cmd in folder. The run
    is started by /usr/bin/time where there is one, whose account of the
    largest resident size catches what a run too short for the samples
    takes; the samples sum a tree of processes (mpirun's), where that
    account gives the largest one alone."""
    rss_file = log + ".rss"
    wrapped = os.path.exists(TIME)
    if wrapped:
        cmd = [TIME, "-f", "%M", "-o", rss_file] + cmd
    with open(log, "w") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(
            cmd, cwd=folder, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env
        )
        # The end is taken when the wait returns, not at the next sample, so
        # that short runs are not rounded up to the sampling step.
        peak = [0]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], tree_rss_kb(proc.pid, own=not wrapped))
                done.wait(0.05)

        sampler = threading.Thread(target=sample)
        sampler.start()
        proc.wait()
        wall = time.perf_counter() - start
        done.set()
        sampler.join()
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed in {folder} (status {proc.returncode}), see {log}")
    if wrapped:
        with open(rss_file) as f:
            words = f.read().split()
        peak[0] = max(peak[0], int(words[-1]) if words else 0)
    return wall, peak[0]


def loadavg():
    with open("/proc/loadavg") as f:
        text = f.read().strip()
    return float(text.split()[0]), text


def own_load(segments):
    """What runs of `segments` ((processes, seconds), in order) add to the
    1-minute load average by their end: each segment's processes raise it
    towards their count with the average's time constant of 60 s, and what
    it added decays through the segments after it."""
    added = 0.0
    for procs, seconds in segments:
        decay = math.exp(-seconds / 60.0)
        added = added * decay + procs * (1.0 - decay)
    return added


def median(values):
    return statistics.median(values) if values else math.nan


# -- ductflow ------------------------------------------------------------------


def size_of(text):
    nx, ny = (int(v) for v in text.split("x"))
    return nx, ny


def toml_of(case, nx, ny, numerics="", max_outer=100000):
    """The TOML case a user writes for the race's case; `numerics`, lines of
    its [numerics] table. The cap on the outer iterations is lifted only so
    that the program's own rule ends every run."""
    if case == "channel":
        text = f"""[geometry]
shape = "channel"
length = 10.0
height = 1.0

[grid]
nx = {nx}
ny = {ny}

[flow]
reynolds = 200
prandtl = 1.0

[heat]
inlet_temperature = 1.0

[walls.south]
kind = "temperature"
value = 0.0

[walls.north]
kind = "adiabatic"
"""
    else:
        text = f"""[geometry]
shape = "channel"
length = 30.0
height = 1.0

[grid]
nx = {nx}
ny = {ny}

[flow]
reynolds = {2.0 * STEP_RE:g}

[inlet]
profile = "developed"

[blocks]
step_height = 0.5
"""
    return text + f"\n[numerics]\nmax_outer = {max_outer}\n{numerics}"


def fresh_folder(folder):
    """An empty folder, what was there removed: only once its resolved path
    is known to lie in the folder that holds it (the race's work folder)."""
    path = inside(os.path.dirname(folder), os.path.basename(folder))
    if os.path.lexists(path):
        shutil.rmtree(path)
    os.makedirs(path)


def write_ductflow(case, nx, ny, folder, numerics="", max_outer=100000):
    """The case folder ductflow-case writes from the TOML case, with lines
    `numerics` in its [numerics] table."""
    fresh_folder(folder)
    toml = folder + ".toml"
    with open(toml, "w") as f:
        f.write(toml_of(case, nx, ny, numerics, max_outer))
    subprocess.run([sys.executable, CASE_TOOL, "-q", toml, folder], check=True)


def ductflow_env(cores):
    return dict(os.environ, DUCTFLOW_THREADS=str(cores))


def ductflow_figures(case, folder):
    run = F.load_run(folder)
    if case == "channel":
        i = run.column_at(STATION)
        return (
            F.peak_velocity(run, i) / F.mean_velocity(run, i),
            F.pressure_gradient(run, i),
            F.nusselt(run, i, F.hydraulic_diameter(run), "south"),
        )
    return F.step_lengths(run, *F.inlet_step(run))


def ductflow_iterations(folder):
    return sum(F.outer_iterations(folder))


def ductflow_outcome(folder):
    line = F.run_outcome_line(folder) or ""
    return line.split(",")[0] or "unknown"


# -- simpleFoam ----------------------------------------------------------------


def foam_header(cls, obj):
    return (
        "FoamFile\n{\n    version 2.0;\n    format ascii;\n"
        f"    class {cls};\n    object {obj};\n}}\n"
    )


def channel_mesh(nx, ny):
    return f"""convertToMeters 1;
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
"""


def step_mesh(nx, ny):
    """ductflow's grid of the step with its solid cells removed: the first
    column below y = 0.5 is the step, so the mesh is three blocks, the inlet
    column above the step and the two halves of the channel behind it."""
    xs = 30.0 / nx
    half = ny // 2
    pts = [(xs, 0), (30, 0), (30, 0.5), (xs, 0.5), (0, 0.5), (0, 1), (xs, 1), (30, 1)]
    vertices = " ".join(f"({x!r} {y!r} 0)" for x, y in pts)
    vertices += " " + " ".join(f"({x!r} {y!r} 0.1)" for x, y in pts)
    return f"""convertToMeters 1;
vertices ({vertices});
blocks
(
    hex (0 1 2 3 8 9 10 11) ({nx - 1} {half} 1) simpleGrading (1 1 1)
    hex (3 2 7 6 11 10 15 14) ({nx - 1} {ny - half} 1) simpleGrading (1 1 1)
    hex (4 3 6 5 12 11 14 13) (1 {ny - half} 1) simpleGrading (1 1 1)
);
boundary
(
    inlet {{ type patch; faces ((4 12 13 5)); }}
    outlet {{ type patch; faces ((1 2 10 9) (2 7 15 10)); }}
    walls {{ type wall; faces ((0 1 9 8) (5 13 14 6) (6 14 15 7) (0 8 11 3) (4 3 11 12)); }}
    frontAndBack
    {{
        type empty;
        faces ((0 3 2 1) (8 9 10 11) (3 6 7 2) (11 10 15 14) (4 5 6 3) (12 11 14 13));
    }}
);
"""


def step_inlet(nx, ny):
    """The developed profile over the open half of the inlet at its face
    centres, scaled so that the faces carry what the uniform inlet of
    velocity 1 would, as ductflow scales its own."""
    rows = ny - ny // 2
    s = [(k + 0.5) / rows for k in range(rows)]
    shape = [4.0 * v * (1.0 - v) for v in s]
    scale = rows / sum(shape)
    values = " ".join(f"({scale * v!r} 0 0)" for v in shape)
    return f"nonuniform List<vector> {rows} ({values})"


def probe_points(case, nx, ny):
    """The cell centres the figures need: on the channel, the columns about
    x = 9; on the step, the rows of cells next to either wall."""
    if case == "channel":
        dx = 10.0 / nx
        i = station_column([(k + 0.5) * dx for k in range(nx)], STATION)
        return [((k + 0.5) * dx, (j + 0.5) / ny) for k in (i - 1, i, i + 1) for j in range(ny)]
    dx = 30.0 / nx
    lower = [((k + 0.5) * dx, 0.5 / ny) for k in range(1, nx)]
    upper = [((k + 0.5) * dx, 1.0 - 0.5 / ny) for k in range(nx)]
    return lower + upper


def foam_files(case, nx, ny, cores, end, sample_every, stop):
    """The case's dictionaries: simpleFoam with the strongest set-up (SIMPLEC,
    U relaxed by 0.98, p's GAMG and T to a tenth of their residuals), to
    `end` iterations or initial residuals below `stop`, the probes of the
    figures written every `sample_every` iterations."""
    fields = "(U p T)" if case == "channel" else "(U p)"
    points = " ".join(f"({x!r} {y!r} 0.05)" for x, y in probe_points(case, nx, ny))
    transport = (
        """    T
    {
        type scalarTransport;
        libs ("libsolverFunctionObjects.so");
        field T;
        D 0.01;
        nCorr 0;
        writeControl writeTime;
    }
"""
        if case == "channel"
        else ""
    )
    control = f"""application simpleFoam;
startFrom startTime;
startTime 0;
stopAt endTime;
endTime {end};
deltaT 1;
writeControl timeStep;
writeInterval {end};
writeFormat ascii;
writePrecision 10;
writeCompression off;
timeFormat general;
runTimeModifiable false;
functions
{{
{transport}    probes
    {{
        type probes;
        libs ("libsampling.so");
        writeControl timeStep;
        writeInterval {sample_every};
        fields {fields};
        probeLocations ({points});
    }}
}}
"""
    residual = f"p {stop:g}; U {stop:g};" + (f" T {stop:g};" if case == "channel" else "")
    solution = f"""solvers
{{
    p {{ solver GAMG; smoother GaussSeidel; tolerance 1e-12; relTol 0.1; }}
    U {{ solver smoothSolver; smoother symGaussSeidel; tolerance 1e-12; relTol 0.1; }}
    T {{ solver GAMG; smoother GaussSeidel; tolerance 1e-12; relTol 0.1; }}
}}
SIMPLE
{{
    nNonOrthogonalCorrectors 0;
    consistent yes;
    residualControl {{ {residual} }}
}}
relaxationFactors
{{
    equations {{ U 0.98; T 1.0; }}
}}
"""
    # Central differences of the momentum flux do not converge on the step's
    # grid (the initial residuals stall near 1e-3 whatever U's relaxation):
    # there simpleFoam takes its second-order upwind scheme.
    convection = "linear" if case == "channel" else "linearUpwind grad(U)"
    schemes = f"""ddtSchemes {{ default steadyState; }}
gradSchemes {{ default Gauss linear; }}
divSchemes
{{
    default none;
    div(phi,U) bounded Gauss {convection};
    div(phi,T) bounded Gauss linear;
    div((nuEff*dev2(T(grad(U))))) Gauss linear;
}}
laplacianSchemes {{ default Gauss linear corrected; }}
interpolationSchemes {{ default linear; }}
snGradSchemes {{ default corrected; }}
"""
    if case == "channel":
        mesh, nu, walls = channel_mesh(nx, ny), 0.01, ("south", "north")
        inlet = "uniform (1 0 0)"
    else:
        mesh, nu, walls = step_mesh(nx, ny), 1.0 / STEP_RE, ("walls",)
        inlet = step_inlet(nx, ny)
    no_slip = "".join(f"    {w} {{ type noSlip; }}\n" for w in walls)
    no_flux = "".join(f"    {w} {{ type zeroGradient; }}\n" for w in walls)
    files = {
        "system/blockMeshDict": ("dictionary", "blockMeshDict", mesh),
        "system/controlDict": ("dictionary", "controlDict", control),
        "system/fvSchemes": ("dictionary", "fvSchemes", schemes),
        "system/fvSolution": ("dictionary", "fvSolution", solution),
        "system/decomposeParDict": (
            "dictionary",
            "decomposeParDict",
            f"numberOfSubdomains {cores};\nmethod simple;\n"
            f"simpleCoeffs {{ n ({cores} 1 1); delta 0.001; }}\n",
        ),
        "constant/transportProperties": (
            "dictionary",
            "transportProperties",
            f"transportModel Newtonian;\nnu {nu!r};\n",
        ),
        "constant/turbulenceProperties": (
            "dictionary",
            "turbulenceProperties",
            "simulationType laminar;\n",
        ),
        "0/U": (
            "volVectorField",
            "U",
            f"""dimensions [0 1 -1 0 0 0 0];
internalField uniform ({1 if case == "channel" else 0} 0 0);
boundaryField
{{
    inlet {{ type fixedValue; value {inlet}; }}
    outlet {{ type zeroGradient; }}
{no_slip}    frontAndBack {{ type empty; }}
}}
""",
        ),
        "0/p": (
            "volScalarField",
            "p",
            f"""dimensions [0 2 -2 0 0 0 0];
internalField uniform 0;
boundaryField
{{
    inlet {{ type zeroGradient; }}
    outlet {{ type fixedValue; value uniform 0; }}
{no_flux}    frontAndBack {{ type empty; }}
}}
""",
        ),
    }
    if case == "channel":
        files["0/T"] = (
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
        )
    return files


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
    log = os.path.join(case, f"log.{cmd[0]}")
    with open(log, "w") as out:
        done = subprocess.run(cmd, cwd=case, env=env, stdout=out, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed in {case}, see {log}")


def write_foam(case, nx, ny, cores, folder, env, end, sample_every, stop):
    """The simpleFoam case folder, meshed and (on several cores) decomposed;
    returns the command that runs it."""
    fresh_folder(folder)
    for sub in ("system", "constant", "0"):
        os.makedirs(os.path.join(folder, sub))
    for name, (cls, obj, body) in foam_files(case, nx, ny, cores, end, sample_every, stop).items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(foam_header(cls, obj) + body)
    foam_tool(["blockMesh"], folder, env)
    if cores == 1:
        return ["simpleFoam"]
    foam_tool(["decomposePar", "-force"], folder, env)
    cmd = ["mpirun", "-np", str(cores), "--oversubscribe"]
    if os.geteuid() == 0:
        cmd.append("--allow-run-as-root")
    return cmd + ["simpleFoam", "-parallel"]


def foam_reset(folder):
    """Back to time 0: the written times and the probes' output removed."""
    for root in [folder] + [
        os.path.join(folder, d) for d in os.listdir(folder) if d.startswith("processor")
    ]:
        for d in os.listdir(root):
            if re.fullmatch(r"[0-9.e+-]+", d) and d != "0":
                shutil.rmtree(inside(folder, os.path.relpath(os.path.join(root, d), folder)))
    shutil.rmtree(inside(folder, "postProcessing"), ignore_errors=True)


def probe_series(folder, field):
    """{iteration: [value per probe]} of the probes' output of a field (a
    vector's x component)."""
    out = {}
    path = os.path.join(folder, "postProcessing", "probes", "0", field)
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            words = line.replace("(", " ").replace(")", " ").split()
            it = int(round(float(words[0])))
            values = [float(v) for v in words[1:]]
            out[it] = values[0::3] if field == "U" else values
    return out


def foam_figures_series(case, nx, ny, folder):
    """{iteration: figures} from the probes, by the figure code of the
    ductflow runs: whole_run_figures.column_figures on the channel,
    ductflow.figures.step_lengths on rows of the step laid out as a run's."""
    us = probe_series(folder, "U")
    out = {}
    if case == "channel":
        ts, ps = probe_series(folder, "T"), probe_series(folder, "p")
        ys = [(j + 0.5) / ny for j in range(ny)]
        for it, u in us.items():
            col = slice(ny, 2 * ny)
            out[it] = column_figures(
                ys,
                u[col],
                ts[it][col],
                ps[it][:ny],
                ps[it][2 * ny :],
                2.0 * 10.0 / nx,
                1.0,
                0.01,
                1.0,
            )
        return out
    dx = 30.0 / nx
    ni = nx + 2
    x_node = [0.0, 0.0] + [(k + 0.5) * dx for k in range(nx)] + [30.0]
    for it, u in us.items():
        # Rows 2 (next to the lower wall, the step's solid cell at rest) and
        # 3 (next to the upper wall) of a run of nj = 4, on its 1-based nodes.
        field = [0.0] * (ni * 4 + 4)
        lower, upper = [0.0] + u[: nx - 1], u[nx - 1 :]
        for k in range(nx):
            field[(k + 2 - 1) * 4 + 2] = lower[k]
            field[(k + 2 - 1) * 4 + 3] = upper[k]
        run = types.SimpleNamespace(
            ni=ni, nj=4, j_end=3, x_node=x_node, u=field, ij=lambda i, j: (i - 1) * 4 + j
        )
        out[it] = F.step_lengths(run, dx, 0.5)
    return out


def foam_usual_stop(log, case):
    """The first iteration at which every initial residual is below the
    usual stop (1e-6), from simpleFoam's log."""
    names = ("Ux", "Uy", "p") + (("T",) if case == "channel" else ())
    it, worst = 0, {}
    with open(log) as f:
        for line in f:
            if line.startswith("Time = "):
                if worst and all(worst.get(n, 1.0) < FOAM_USUAL for n in names):
                    return it
                it, worst = int(float(line.split()[2])), {}
            m = re.search(r"Solving for (\w+), Initial residual = (\S+),", line)
            if m and m.group(1) not in worst:
                worst[m.group(1)] = float(m.group(2))
    if worst and all(worst.get(n, 1.0) < FOAM_USUAL for n in names):
        return it
    return 0


def foam_iterations(log):
    with open(log) as f:
        return sum(1 for line in f if line.startswith("Time = "))


def closeness(figures, floor):
    return max(abs(a - b) / abs(b) for a, b in zip(figures, floor))


def settled_from(series, floor):
    """The first iteration from which every later sample lies within
    CLOSENESS of the floor's figures."""
    first = None
    for it in sorted(series, reverse=True):
        if closeness(series[it], floor) > CLOSENESS:
            break
        first = it
    return first


# -- calibration ---------------------------------------------------------------


def read_table(path, fields):
    rows = []
    if not os.path.exists(path):
        return rows
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        if header != fields:
            raise SystemExit(f"race.py: {path}: not a file of this stage's results")
        for line in f:
            rows.append(dict(zip(fields, line.rstrip("\n").split("\t"))))
    return rows


def append_row(path, fields, row):
    if not os.path.exists(path):
        with open(path, "w") as f:
            f.write("\t".join(fields) + "\n")
    with open(path, "a") as f:
        f.write("\t".join(str(row[k]) for k in fields) + "\n")
    print("\t".join(str(row[k]) for k in fields), flush=True)


def figures_text(values):
    return ",".join(f"{v:.9g}" for v in values)


def calibration_of(rows, case, program, cells, cores):
    """The latest calibration of a case, size and core count."""
    found = None
    for r in rows:
        if (r["case"], r["program"], r["cells"], r["cores"]) == (case, program, cells, str(cores)):
            found = r
    return found


def calibrate_ductflow(exe, case, nx, ny, cores, work):
    """ductflow's run to its floor: the case asks for a tolerance it cannot
    reach, so that its own stall detection finds the floor, and the run is
    then continued (on_stall = "continue") to twice the iterations at which
    it was found, whose figures are the floor's; how far they moved from the
    stall's is recorded. Then the new-case default, stopped by its own rule."""
    env = ductflow_env(cores)
    stall_dir = os.path.join(work, f"{case}-{nx}x{ny}-stall")
    write_ductflow(case, nx, ny, stall_dir, "tolerance = 1e-12\n")
    timed([exe], stall_dir, os.path.join(stall_dir, "console.txt"), env)
    stall = ductflow_figures(case, stall_dir)
    its = 2 * ductflow_iterations(stall_dir)
    floor_dir = os.path.join(work, f"{case}-{nx}x{ny}-floor")
    write_ductflow(case, nx, ny, floor_dir, 'tolerance = 1e-12\non_stall = "continue"\n', its)
    # Ended by its cap, the run may count as not converged (status 1): its figures count.
    with open(os.path.join(floor_dir, "console.txt"), "w") as out:
        subprocess.run(
            [exe],
            cwd=floor_dir,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=out,
            stderr=subprocess.STDOUT,
        )
    floor = ductflow_figures(case, floor_dir)
    run_dir = os.path.join(work, f"{case}-{nx}x{ny}-default")
    write_ductflow(case, nx, ny, run_dir)
    timed([exe], run_dir, os.path.join(run_dir, "console.txt"), env)
    got = ductflow_figures(case, run_dir)
    return {
        "floor_iterations": its,
        "floor_figures": figures_text(floor),
        "stop_iterations": ductflow_iterations(run_dir),
        "stop_figures": figures_text(got),
        "closeness": f"{closeness(got, floor):.2e}",
        "usual_stop_iterations": "",
        "outcome": f"stall found at {its // 2} ({ductflow_outcome(stall_dir)}), "
        f"{closeness(stall, floor):.1e} from the floor; default {ductflow_outcome(run_dir)}",
    }


def calibrate_foam(case, nx, ny, cores, work, env, cap):
    folder = os.path.join(work, f"openfoam-{case}-{nx}x{ny}-{cores}")
    cmd = write_foam(case, nx, ny, cores, folder, env, cap, 1, FOAM_FLOOR)
    log = os.path.join(folder, "log.simpleFoam")
    timed(cmd, folder, log, env)
    series = foam_figures_series(case, nx, ny, folder)
    last = max(series)
    floor = series[last]
    first = settled_from(series, floor)
    return {
        "floor_iterations": foam_iterations(log),
        "floor_figures": figures_text(floor),
        "stop_iterations": first,
        "stop_figures": figures_text(series[first]),
        "closeness": f"{closeness(series[first], floor):.2e}",
        "usual_stop_iterations": foam_usual_stop(log, case),
        "outcome": "floor" if last < cap else f"cap {cap} reached",
    }


def calibrate(a):
    exe = os.path.abspath(a.exe)
    env = foam_env() if shutil.which("simpleFoam", path=foam_env().get("PATH")) else None
    work = a.keep or tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    try:
        for case, nx, ny in jobs(a):
            for cores in (int(c) for c in a.cores.split(",")):
                for program in a.programs.split(","):
                    print(f"calibrating {program} on the {case}, {nx} x {ny}, {cores} core(s)")
                    if program == "ductflow":
                        got = calibrate_ductflow(exe, case, nx, ny, cores, work)
                    elif env is None:
                        print("simpleFoam: not installed (bench/install-openfoam.sh)")
                        continue
                    else:
                        got = calibrate_foam(case, nx, ny, cores, work, env, a.cap)
                    got.update(
                        case=case,
                        program=program,
                        cells=f"{nx}x{ny}",
                        cores=cores,
                        date=time.strftime("%Y-%m-%d %H:%M", time.gmtime()),
                    )
                    append_row(a.calibration, CAL_FIELDS, got)
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


# -- the timed race ------------------------------------------------------------


def jobs(a):
    out = []
    for case in a.cases.split(","):
        sizes = a.sizes or (STEP_SIZES if case == "step" else CHANNEL_SIZES)
        if case == "channel" and a.large:
            sizes += "," + LARGE
        for size in sizes.split(","):
            nx, ny = size_of(size)
            out.append((case, nx, ny))
    return out


def wait_for_quiet(max_load, wait):
    """Waits (polling) until the 1-minute load is at most max_load, at most
    `wait` seconds; whether it is."""
    deadline = time.monotonic() + wait
    while loadavg()[0] > max_load:
        if time.monotonic() > deadline:
            return False
        time.sleep(5)
    return True


def time_pairs(a, exe, env, case, nx, ny, cores, cal, work):
    cells = f"{nx}x{ny}"
    floor_df = [float(v) for v in cal["ductflow"]["floor_figures"].split(",")]
    end = int(cal["simpleFoam"]["stop_iterations"])
    foam_dir = os.path.join(work, f"openfoam-{case}-{cells}-{cores}")
    foam_cmd = write_foam(case, nx, ny, cores, foam_dir, env, end, end, FOAM_FLOOR)
    floor_fo = [float(v) for v in cal["simpleFoam"]["floor_figures"].split(",")]
    df_dir = os.path.join(work, f"{case}-{cells}-{cores}")
    # The case as ductflow-case writes it now: the stop its preset derives today.
    write_ductflow(case, nx, ny, df_dir)
    pin = ["taskset", "-c", a.pin] if a.pin and cores == 1 else []
    kept = 0
    tries = 0
    pair = 0
    while kept < a.pairs:
        if tries >= a.tries:
            print(f"{case} {cells} on {cores}: gave up after {tries} tries, {kept} pairs kept")
            return
        if not wait_for_quiet(a.max_load, a.wait):
            tries += 1
            print(f"{case} {cells} on {cores}: load above {a.max_load} for {a.wait} s")
            continue
        before, before_text = loadavg()
        foam_reset(foam_dir)
        df_wall, df_rss = timed(
            pin + [exe], df_dir, os.path.join(df_dir, "console.txt"), ductflow_env(cores)
        )
        fo_wall, fo_rss = timed(pin + foam_cmd, foam_dir, os.path.join(foam_dir, "log"), env)
        after, after_text = loadavg()
        others = after - own_load([(cores, df_wall), (cores, fo_wall)])
        pair += 1
        ok = before <= a.max_load and others <= a.max_load
        kept += ok
        tries += not ok
        df_fig = ductflow_figures(case, df_dir)
        fo_fig = foam_figures_series(case, nx, ny, foam_dir)[end]
        agreement = f"{closeness(df_fig, fo_fig):.2e}"
        common = {
            "case": case,
            "cells": cells,
            "cores": cores,
            "pair": pair,
            "kept": "yes" if ok else "no",
            "load_before": f"{before:.2f}",
            "load_after": f"{after:.2f}",
            "others_after": f"{others:.2f}",
            "agreement": agreement,
            "loadavg_before": before_text,
            "loadavg_after": after_text,
            "date": time.strftime("%Y-%m-%d %H:%M", time.gmtime()),
        }
        for program, wall, rss, its, fig, floor, stop in (
            (
                "ductflow",
                df_wall,
                df_rss,
                ductflow_iterations(df_dir),
                df_fig,
                floor_df,
                f"its own rule ({ductflow_outcome(df_dir)})",
            ),
            (
                "simpleFoam",
                fo_wall,
                fo_rss,
                foam_iterations(os.path.join(foam_dir, "log")),
                fo_fig,
                floor_fo,
                f"endTime {end} (calibrated)",
            ),
        ):
            near = closeness(fig, floor)
            row = dict(
                common,
                program=program,
                wall_s=f"{wall:.4f}",
                iterations=its,
                peak_rss_kb=rss,
                figure_1=f"{fig[0]:.7g}",
                figure_2=f"{fig[1]:.7g}",
                figure_3=f"{fig[2]:.7g}",
                closeness=f"{near:.2e}",
                settled="yes" if near <= CLOSENESS else "NO",
                stop=stop,
            )
            append_row(a.results, FIELDS, row)


def race(a):
    exe = os.path.abspath(a.exe)
    env = foam_env()
    cal_rows = read_table(a.calibration, CAL_FIELDS)
    work = a.keep or tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    try:
        for case, nx, ny in jobs(a):
            for cores in (int(c) for c in a.cores.split(",")):
                cal = {
                    p: calibration_of(cal_rows, case, p, f"{nx}x{ny}", cores)
                    for p in ("ductflow", "simpleFoam")
                }
                missing = [p for p, r in cal.items() if r is None]
                if missing:
                    print(
                        f"{case} {nx}x{ny} on {cores}: no calibration of "
                        f"{' and '.join(missing)} in {a.calibration} (race.py calibrate)"
                    )
                    continue
                time_pairs(a, exe, env, case, nx, ny, cores, cal, work)
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


# -- two builds side by side ----------------------------------------------------


def versions(a):
    """Interleaved runs of two ductflow executables on the channel with the
    bundled settings (bench/channel_case.py at the race's limit for the
    size): the wall time of each, their medians and whether their listings
    are the same bytes."""
    nx, ny = size_of(a.size)
    exes = [os.path.abspath(e) for e in (a.exe, a.other)]
    work = a.keep or tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    walls = [[], []]
    try:
        folders = []
        for k in range(2):
            folders.append(os.path.join(work, f"build-{k}"))
            write_channel(folders[k], nx, ny, limit_for(nx * ny), [])
        for pair in range(a.pairs):
            wait_for_quiet(a.max_load, a.wait)
            before = loadavg()[0]
            for k in range(2):
                wall, _ = timed(
                    [exes[k]], folders[k], os.path.join(folders[k], "console.txt"), ductflow_env(1)
                )
                walls[k].append(wall)
            print(
                f"pair {pair + 1}: {walls[0][-1]:.3f} s and {walls[1][-1]:.3f} s, "
                f"load {before:.2f} before, {loadavg()[0]:.2f} after",
                flush=True,
            )
        listings = []
        for k in range(2):
            with open(os.path.join(folders[k], "OUTC.TXT"), "rb") as f:
                listings.append(f.read())
        its = [sum(F.outer_iterations(d)) for d in folders]
        for k in range(2):
            print(f"{exes[k]}: {its[k]} outer iterations, median {median(walls[k]):.3f} s")
        same = "the same bytes" if listings[0] == listings[1] else "different bytes"
        print(f"ratio {median(walls[1]) / median(walls[0]):.3f}; listings: {same}")
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


# -- the tables ----------------------------------------------------------------


def table(a):
    rows = [r for r in read_table(a.results, FIELDS) if r["kept"] == "yes"]
    groups = {}
    for r in rows:
        groups.setdefault((r["case"], r["cells"], int(r["cores"]), r["program"]), []).append(r)

    def order(k):
        return (k[0] != "channel", k[0], size_of(k[1])[0], k[2], k[3])

    print(
        "| case | cells | cores | program | iterations | wall time (median) | pairs kept "
        "| peak RSS | load before | others' load after | figures | within of its floor "
        "| against the other program | stop |"
    )
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for key in sorted(groups, key=order):
        g = groups[key]
        case, cells, cores, program = key
        flag = "" if all(r["settled"] == "yes" for r in g) else " **not settled**"
        names = FIGURES[case]
        figs = ", ".join(f"{n} {g[-1][f'figure_{k + 1}']}" for k, n in enumerate(names))
        print(
            f"| {case} | {cells.replace('x', ' x ')} | {cores} | {program} "
            f"| {g[-1]['iterations']} | {median([float(r['wall_s']) for r in g]):.3f} s "
            f"| {len(g)} | {max(int(r['peak_rss_kb']) for r in g) / 1024:.1f} MB "
            f"| {min(float(r['load_before']) for r in g):.2f} to "
            f"{max(float(r['load_before']) for r in g):.2f} "
            f"| {max(float(r['others_after']) for r in g):.2f} | {figs} "
            f"| {max(float(r['closeness']) for r in g):.1e}{flag} "
            f"| {max(float(r['agreement']) for r in g):.1e} | {g[-1]['stop']} |"
        )
    print()
    cores_seen = sorted({k[2] for k in groups})
    print("| case | cells | " + " | ".join(f"{c} core(s)" for c in cores_seen) + " |")
    print("|---|---|" + "---|" * len(cores_seen))
    for case, cells in sorted(
        {(k[0], k[1]) for k in groups}, key=lambda k: (k[0] != "channel", size_of(k[1])[0])
    ):
        cols = []
        for c in cores_seen:
            d = groups.get((case, cells, c, "ductflow"))
            f = groups.get((case, cells, c, "simpleFoam"))
            if d and f:
                ratio = median([float(r["wall_s"]) for r in d]) / median(
                    [float(r["wall_s"]) for r in f]
                )
                cols.append(f"{ratio:.3f}")
            else:
                cols.append("-")
        print(f"| {case} | {cells.replace('x', ' x ')} | " + " | ".join(cols) + " |")
    return 0


def calibration_table(a):
    """The calibration file as a table: per case, size and core count, each
    program's floor run, its settled (or own) stop and the figures there."""
    rows = read_table(a.calibration, CAL_FIELDS)
    latest = {}
    for r in rows:
        latest[(r["case"], r["cells"], int(r["cores"]), r["program"])] = r
    print(
        "| case | cells | cores | program | floor run: iterations | stop: iterations "
        "| figures at the stop | within of the floor | residuals below 1e-6 from | notes |"
    )
    print("|---|---|---|---|---|---|---|---|---|---|")
    for key in sorted(latest, key=lambda k: (k[0] != "channel", size_of(k[1])[0], k[2], k[3])):
        r = latest[key]
        figs = ", ".join(
            f"{n} {float(v):.7g}" for n, v in zip(FIGURES[key[0]], r["stop_figures"].split(","))
        )
        stop = r["stop_iterations"] + (" (settled)" if key[3] == "simpleFoam" else "")
        print(
            f"| {key[0]} | {key[1].replace('x', ' x ')} | {key[2]} | {key[3]} "
            f"| {r['floor_iterations']} | {stop} | {figs} | {r['closeness']} "
            f"| {r['usual_stop_iterations'] or '-'} | {r['outcome']} |"
        )
    return 0


def case_list(text):
    """The race's cases named in `text`, comma-separated: each must be one
    it knows, since their names become folder names."""
    for case in text.split(","):
        if case not in ("channel", "step"):
            raise argparse.ArgumentTypeError(f"{case!r}: the cases are channel and step")
    return text


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--version", action="version", version=project_version())
    sub = ap.add_subparsers(dest="stage", required=True)
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("exe", help="the ductflow executable")
    common.add_argument("--cases", default="channel", type=case_list, help="channel, step or both")
    common.add_argument("--sizes", help=f"default: {CHANNEL_SIZES} (channel), {STEP_SIZES} (step)")
    common.add_argument("--large", action="store_true", help=f"add {LARGE} to the channel's sizes")
    common.add_argument("--cores", default="1,8")
    common.add_argument("--calibration", default=CALIBRATION, help="the calibration file")
    common.add_argument("--keep", help="keep the case folders in this folder")
    c = sub.add_parser("calibrate", parents=[common], help="the settled counts and floor figures")
    c.add_argument("--programs", default="ductflow,simpleFoam")
    c.add_argument("--cap", type=int, default=6000, help="simpleFoam's iterations at most")
    t = sub.add_parser("time", parents=[common], help="the timed interleaved pairs")
    t.add_argument("results", help="file of results (tab-separated), appended to")
    t.add_argument("--pairs", type=int, default=3, help="kept pairs per size and core count")
    t.add_argument("--max-load", type=float, default=3.0, help="pairs timed above it are retried")
    t.add_argument("--tries", type=int, default=6, help="discarded pairs before giving up")
    t.add_argument("--wait", type=float, default=120.0, help="seconds to wait for a quiet machine")
    t.add_argument("--pin", help="CPU for the 1-core runs of both programs (taskset)")
    v = sub.add_parser("versions", help="two builds interleaved on the channel, bundled settings")
    v.add_argument("exe", help="the first ductflow executable")
    v.add_argument("other", help="the second ductflow executable")
    v.add_argument("--size", default="320x160")
    v.add_argument("--pairs", type=int, default=5)
    v.add_argument("--max-load", type=float, default=3.0, help="wait for this load before a pair")
    v.add_argument("--wait", type=float, default=120.0, help="seconds to wait at most")
    v.add_argument("--keep", help="keep the case folders in this folder")
    k = sub.add_parser("calibration", help="print the calibration file as a table")
    k.add_argument("--calibration", default=CALIBRATION, help="the calibration file")
    s = sub.add_parser("table", help="print the race and ratio tables of RESULTS")
    s.add_argument("results")
    a = ap.parse_args(argv)
    if a.stage == "table":
        return table(a)
    if a.stage == "calibrate":
        return calibrate(a)
    if a.stage == "calibration":
        return calibration_table(a)
    if a.stage == "versions":
        return versions(a)
    return race(a)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
