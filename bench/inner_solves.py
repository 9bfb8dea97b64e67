#!/usr/bin/python3
"""How the inner solves of the heated channel (bench/channel_case.py) behave
over a whole run: the solver's trace is switched on and read back from the
listing. For every size: the outer iterations to convergence, and for each
variable the sweeps per inner solve, how often a solve stops at its sweep
limit instead of at its reduction ratio, and how far the last sweep got
(its residual sum over the solve's first, the residual before the last
correction). Tracing writes every sweep to the listing, so the wall times
printed here are not those of normal runs.

usage: inner_solves.py EXE [--sizes 80x40,160x80] [--limit L] [--sweeps U,V,P,T]
                           [--ratios U,V,P,T] [--relax U,V,P,T] [--max-outer N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, "..", "python"))
from ductflow.readers import read_listing, read_solver_trace  # noqa: E402
from race import limit_for, write_channel  # noqa: E402
from ductflow.version import project_version  # noqa: E402

NAMES = ["u", "v", "p'", "t"]


def run_size(exe, nx, ny, a, work):
    folder = os.path.join(work, f"{nx}x{ny}")
    limit = a.limit or limit_for(nx * ny)
    settings = ["--trace", "--sweeps", a.sweeps, "--ratios", a.ratios, "--relax", a.relax]
    settings += ["--max-outer", str(a.max_outer)]
    write_channel(folder, nx, ny, limit, settings)
    start = time.perf_counter()
    with open(os.path.join(folder, "console.txt"), "w") as out:
        subprocess.run(
            [exe],
            cwd=folder,
            stdin=subprocess.DEVNULL,
            stdout=out,
            stderr=subprocess.STDOUT,
            check=True,
        )
    wall = time.perf_counter() - start
    listing = os.path.join(folder, "OUTC.TXT")
    iterations = read_solver_trace(listing)
    residuals = read_listing(listing).residuals
    limits = [int(v) for v in a.sweeps.split(",")]
    ratios = [float(v) for v in a.ratios.split(",")]
    rows = []
    for k, name in enumerate(NAMES):
        solves = [it[k] for it in iterations if len(it) == 4]
        sweeps = [len(sv) for sv in solves]
        at_limit = sum(
            1
            for sv in solves
            if len(sv) >= limits[k] and not (sv[-1] / (sv[0] + 1e-20) < ratios[k])
        )
        reached = [sv[-1] / sv[0] for sv in solves if sv[0] > 0]
        rows.append(
            (
                name,
                statistics.mean(sweeps),
                max(sweeps),
                100.0 * at_limit / len(solves),
                statistics.median(reached) if reached else float("nan"),
                max(reached) if reached else float("nan"),
            )
        )
    return len(iterations), wall, rows, residuals[-1], limit


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("exe", help="the ductflow executable")
    ap.add_argument("--sizes", default="80x40,160x80,320x160")
    ap.add_argument("--limit", help="convergence limit (default: that of the race, race.py)")
    ap.add_argument("--sweeps", default="5,5,20,5")
    ap.add_argument("--ratios", default="0.2,0.2,0.2,0.2")
    ap.add_argument("--relax", default="0.8,0.8,0.2,1.0")
    ap.add_argument("--max-outer", type=int, default=100000)
    ap.add_argument("--version", action="version", version=project_version())
    a = ap.parse_args(argv)
    exe = os.path.abspath(a.exe)
    with tempfile.TemporaryDirectory() as work:
        for size in a.sizes.split(","):
            nx, ny = (int(v) for v in size.split("x"))
            n, wall, rows, last, limit = run_size(exe, nx, ny, a, work)
            print(
                f"## {nx} x {ny} cells: {n} outer iterations, {wall:.1f} s traced; "
                f"sweep limits {a.sweeps}, ratios {a.ratios}, relaxation {a.relax}, "
                f"limit {limit}; "
                f"last residuals " + " ".join(f"{v:.3g}" for v in last)
            )
            print(
                "| variable | sweeps per solve (mean) | most | solves stopped at the limit "
                "| last / first residual (median) | (worst) |"
            )
            print("|---|---|---|---|---|---|")
            for name, mean, most, pct, med, worst in rows:
                print(f"| {name} | {mean:.2f} | {most} | {pct:.0f} % | {med:.3g} | {worst:.3g} |")
            print(flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
