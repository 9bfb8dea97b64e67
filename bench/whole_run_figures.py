#!/usr/bin/env python3
"""Figures at a station of the heated channel from a finished simpleFoam case
(ASCII fields of the latest time and the cell centres), with the definitions
that the ductflow package's figures apply to a ductflow run:
u_max from the parabola through the largest cell value and its neighbours,
u_mean and the section-mean pressure area-weighted over the column, dp/dx by
central difference about the column, the local Nusselt number on 2H from the
south-wall gradient (t_wall - t_first) / (distance to the first centre) and
the mass-weighted bulk temperature. bench/race.py applies the same function,
column_figures, to the columns its probes sample.

usage: whole_run_figures.py CASE_DIR X NX NY HEIGHT NU PRANDTL
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from ductflow.figures import quad_peak  # noqa: E402  (the same u_max as for ductflow runs)


def latest_time(case):
    times = []
    for name in os.listdir(case):
        try:
            if float(name) > 0:
                times.append((float(name), name))
        except ValueError:
            pass
    return max(times)[1]


def internal_field(path):
    text = open(path).read()
    m = re.search(r"internalField\s+nonuniform\s+List<(\w+)>\s*(\d+)\s*\(", text)
    n = int(m.group(2))
    body = text[m.end() :]
    if m.group(1) == "vector":
        vals = re.findall(r"\(([^()]*)\)", body)[:n]
        return [tuple(float(v) for v in s.split()) for s in vals]
    return [float(v) for v in body.split(")", 1)[0].split()][:n]


def station_column(centres, x):
    """The index of the cell centre nearest x (the first of two as near)."""
    return min(range(len(centres)), key=lambda k: abs(centres[k] - x))


def column_figures(ys, u, t, p_west, p_east, dx, height, nu, pr):
    """u_max/u_mean, dp/dx and the south wall's Nusselt number on 2H of a
    column of uniform cells at centres ys (u, t along it), from the pressures
    of the columns on either side, dx apart in all; the south wall at t = 0."""
    ny = len(ys)
    dy = height / ny
    um = sum(u) * dy / height
    jm = min(max(max(range(ny), key=lambda j: u[j]), 1), ny - 2)
    umax = max(quad_peak(ys[jm - 1 : jm + 2], u[jm - 1 : jm + 2]), max(u[jm - 1 : jm + 2]))
    dpdx = (sum(p_east) / ny - sum(p_west) / ny) / dx
    tw = 0.0
    tb = sum(u[j] * t[j] for j in range(ny)) / sum(u)
    k = nu / pr
    q = k * (tw - t[0]) / ys[0]
    nusselt = q * 2.0 * height / (k * (tw - tb))
    return umax / um, dpdx, nusselt


def main(argv):
    case, x, nx, ny, height, nu, pr = (
        argv[1],
        float(argv[2]),
        int(argv[3]),
        int(argv[4]),
        float(argv[5]),
        float(argv[6]),
        float(argv[7]),
    )
    t = os.path.join(case, latest_time(case))
    U = internal_field(os.path.join(t, "U"))
    p = internal_field(os.path.join(t, "p"))
    T = internal_field(os.path.join(t, "T"))
    cx = internal_field(os.path.join(t, "Cx"))
    cy = internal_field(os.path.join(t, "Cy"))

    def at(i, j):
        return j * nx + i  # blockMesh numbers the cells x fastest

    i = station_column([cx[at(k, 0)] for k in range(nx)], x)
    rows = range(ny)
    ratio, dpdx, nusselt = column_figures(
        [cy[at(i, j)] for j in rows],
        [U[at(i, j)][0] for j in rows],
        [T[at(i, j)] for j in rows],
        [p[at(i - 1, j)] for j in rows],
        [p[at(i + 1, j)] for j in rows],
        cx[at(i + 1, 0)] - cx[at(i - 1, 0)],
        height,
        nu,
        pr,
    )
    print(f"station x            {cx[at(i, 0)]:.6g} (cell column {i})")
    print(f"u_max/u_mean         {ratio:.7g}")
    print(f"dp/dx                {dpdx:.7g}")
    print(f"Nu (south wall)      {nusselt:.7g}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
