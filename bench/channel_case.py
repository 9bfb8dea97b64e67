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
from ductflow.readers import Control  # noqa: E402
from ductflow.version import project_version  # noqa: E402
from ductflow.writers import CONTROL_NOTES, control_text, grid_text, write_files  # noqa: E402

TITLE = "HEATED PLANAR CHANNEL  H = 1  L = 10  RE(2H) = 200  PR = 1  SOUTH WALL T = 0"

# The case tool's notes, that of the initial values said for a steady case
# such as this one.
NOTES = (
    CONTROL_NOTES[:3]
    + ("u, v, p, t initial (u and t also at the inlet), lid velocity, period",)
    + CONTROL_NOTES[4:]
)


def four(text):
    """The four values U,V,P,T of an option, each as it is written."""
    values = text.split(",")
    if len(values) != 4:
        raise argparse.ArgumentTypeError(f"{text!r}: give four values U,V,P,T")
    return tuple(values)


def control(nx, ny, a):
    # The monitoring node of the 80 x 40 case (72, 21), at the same place.
    return Control(
        title=TITLE,
        trace=a.trace,
        max_outer=a.max_outer,
        monitor=(round(72 * nx / 80), round(21 * ny / 40)),
        reference=(2, 2),
        convergence=a.limit,
        divergence="1.0E10",
        alpha=0.92,
        density=1.0,
        viscosity=0.01,
        prandtl=1.0,
        hot_wall=1.0,
        u_init=1.0,
        t_init=1.0,
        num_time_steps=1,
        output_every=1,
        dt=1.0,
        time_blend=0.0,
        solve=(True, True, True, True),
        relax=a.relax,
        inner_tol=a.ratios,
        sweeps=a.sweeps,
        blend=(1.0, 1.0, 1.0, 1.0),
    )


def grid(nx, ny):
    """GRID.INP of nx x ny uniform cells, the grid lines with nine digits,
    six to a line as the channel example has them."""
    xs = [10.0 * k / nx for k in range(nx + 1)]
    ys = [1.0 * k / ny for k in range(ny + 1)]
    return grid_text(xs, ys, real=lambda v: f"{v:.9g}")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folder")
    ap.add_argument("nx", type=int)
    ap.add_argument("ny", type=int)
    ap.add_argument("--limit", default="1.0E-4", help="convergence limit (largest residual sum)")
    ap.add_argument("--max-outer", type=int, default=100000)
    ap.add_argument("--trace", action="store_true", help="trace every inner sweep in the listing")
    ap.add_argument(
        "--sweeps", type=four, default="5,5,20,5", help="inner sweep limits of u, v, p', t"
    )
    ap.add_argument("--ratios", type=four, default="0.2,0.2,0.2,0.2", help="inner reduction ratios")
    ap.add_argument(
        "--relax", type=four, default="0.8,0.8,0.2,1.0", help="under-relaxation of u, v, p, t"
    )
    ap.add_argument("--version", action="version", version=project_version())
    a = ap.parse_args(argv)
    files = {
        "GRID.INP": grid(a.nx, a.ny),
        "DCPIPEC": control_text(control(a.nx, a.ny, a), real=repr, notes=NOTES),
    }
    write_files(a.folder, files)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
