#!/usr/bin/env python3
"""Figures at a station of the heated channel from a finished simpleFoam case
(ASCII fields of the latest time and the cell centres), with the definitions
that the ductflow package's figures apply to a ductflow run:
u_max from the parabola through the largest cell value and its neighbours,
u_mean and the section-mean pressure area-weighted over the column, dp/dx by
central difference about the column, the local Nusselt number on 2H from the
south-wall gradient (t_wall - t_first) / (distance to the first centre) and
the mass-weighted bulk temperature.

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

    i = min(range(nx), key=lambda k: abs(cx[at(k, 0)] - x))
    dy = height / ny
    ys = [cy[at(i, j)] for j in range(ny)]
    u = [U[at(i, j)][0] for j in range(ny)]
    um = sum(u) * dy / height
    jm = min(max(max(range(ny), key=lambda j: u[j]), 1), ny - 2)
    umax = max(quad_peak(ys[jm - 1 : jm + 2], u[jm - 1 : jm + 2]), max(u[jm - 1 : jm + 2]))

    def pm(k):
        return sum(p[at(k, j)] for j in range(ny)) / ny

    dpdx = (pm(i + 1) - pm(i - 1)) / (cx[at(i + 1, 0)] - cx[at(i - 1, 0)])
    tw = 0.0
    tb = sum(u[j] * T[at(i, j)] for j in range(ny)) / sum(u)
    k = nu / pr
    q = k * (tw - T[at(i, 0)]) / ys[0]
    nusselt = q * 2.0 * height / (k * (tw - tb))
    print(f"station x            {cx[at(i, 0)]:.6g} (cell column {i})")
    print(f"u_max/u_mean         {umax / um:.7g}")
    print(f"dp/dx                {dpdx:.7g}")
    print(f"Nu (south wall)      {nusselt:.7g}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
