#!/usr/bin/python3
"""Writes the heated planar channel of the whole-run benchmarks as a ductflow
case folder (GRID.INP and DCPIPEC): height 1, length 10, density 1,
viscosity 0.01, Prandtl 1, inlet u = 1 and t = 1, south wall at t = 0 (north
wall insulated), NX x NY uniform cells, central differencing.

usage: channel_case.py FOLDER NX NY [--limit L] [--max-outer N] [--trace]
                       [--sweeps U,V,P,T] [--ratios U,V,P,T] [--relax U,V,P,T]
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from ductflow.version import project_version  # noqa: E402

CONTROL = """HEATED PLANAR CHANNEL  H = 1  L = 10  RE(2H) = 200  PR = 1  SOUTH WALL T = 0
F F {trace} F F F F           restart, write unsteady, trace, axisymmetric, print initial, print final, unsteady
{max_outer} {mon_i} {mon_j} 2 2 {limit} 1.0E10 0.92    max outer, monitor i j, reference i j, convergence, divergence, alpha
1.0 0.01 1.0 0.0 0.0 0.0 1.0 0.0 0.0    density, viscosity, Prandtl, gx, gy, beta, hot, cold, tref
1.0 0.0 0.0 1.0 0.0 0.0    u, v, p, t initial (u and t also at the inlet), lid velocity, period
1 1 1.0 0.0    time steps, output interval, dt, time blending
T T T T    solve u, v, p, t
{relax}    under-relaxation
{ratios}    inner reduction ratios
{sweeps}    inner sweeps
1.0 1.0 1.0 1.0    central-differencing weights
"""


def grid_text(nx, ny):
    """GRID.INP of nx x ny uniform cells: two flags, the node counts, a flag,
    then the grid lines in x and in y, each the cell faces with the last one
    repeated (nx + 2 lines for nx + 2 nodes), six to a line as the channel
    example has them."""
    xs = [10.0 * k / nx for k in range(nx + 1)] + [10.0]
    ys = [1.0 * k / ny for k in range(ny + 1)] + [1.0]

    def block(v):
        return "\n".join(" ".join(f"{x:.9g}" for x in v[k : k + 6]) for k in range(0, len(v), 6))

    return f"0\n0\n{nx + 2}\n{ny + 2}\n0\n{block(xs)}\n{block(ys)}\n"


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folder")
    ap.add_argument("nx", type=int)
    ap.add_argument("ny", type=int)
    ap.add_argument("--limit", default="1.0E-4", help="convergence limit (largest residual sum)")
    ap.add_argument("--max-outer", type=int, default=100000)
    ap.add_argument("--trace", action="store_true", help="trace every inner sweep in the listing")
    ap.add_argument("--sweeps", default="5,5,20,5", help="inner sweep limits of u, v, p', t")
    ap.add_argument("--ratios", default="0.2,0.2,0.2,0.2", help="inner reduction ratios")
    ap.add_argument("--relax", default="0.8,0.8,0.2,1.0", help="under-relaxation of u, v, p, t")
    ap.add_argument("--version", action="version", version=project_version())
    a = ap.parse_args(argv)
    os.makedirs(a.folder, exist_ok=True)
    with open(os.path.join(a.folder, "GRID.INP"), "w") as f:
        f.write(grid_text(a.nx, a.ny))
    # The monitoring node of the 80 x 40 case (72, 21), at the same place.
    mon_i = round(72 * a.nx / 80)
    mon_j = round(21 * a.ny / 40)
    with open(os.path.join(a.folder, "DCPIPEC"), "w") as f:
        f.write(
            CONTROL.format(
                trace="T" if a.trace else "F",
                max_outer=a.max_outer,
                mon_i=mon_i,
                mon_j=mon_j,
                limit=a.limit,
                ratios=a.ratios.replace(",", " "),
                sweeps=a.sweeps.replace(",", " "),
                relax=a.relax.replace(",", " "),
            )
        )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
