#!/usr/bin/env python3
"""Figures of a finished ductflow run, computed from its output files only.

A run folder holds the control file DCPIPEC, the grid file GRID.INP and the
files the program wrote: the plot file OUTPUTC.PLT (node values x, y, u, v,
p, t of every node, boundary nodes included, i fastest), the restart file
OUTRESC.TXT (one binary sequential record with the grid, the face mass fluxes
and the fields in single precision) and the listing OUTC.TXT.

Geometry. Boundary nodes lie on the boundary grid lines and interior nodes
at the cell centres, so the grid lines follow from the node coordinates:
x(1) = xNode(1), x(i) = 2 xNode(i) - x(i-1). When the restart record is
present its exact grid lines and fields are used instead of the rounded
text of the plot file.

Standard library only. Command line:

    ductflow_figures.py RUNDIR --x 9 [--axisymmetric] [--length 2]

prints u_max/u_mean, dp/dx, Darcy f Re and the local Nusselt number at the
station x, the inflow and outflow, the energy balance and the entrance
length.
"""

from __future__ import annotations

import argparse
import math
import os
import re
import struct
import sys
from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Tuple

# ---------------------------------------------------------------------------
# Control file (free-format records, one read per record)


def _tokens(line: str) -> List[str]:
    out: List[str] = []
    for tok in re.split(r"[\s,]+", line.strip()):
        if not tok:
            continue
        if tok.startswith("/"):
            break
        m = re.fullmatch(r"(\d+)\*(.*)", tok)
        if m:
            out.extend([m.group(2)] * int(m.group(1)))
        else:
            out.append(tok)
    return out


def _real(text: str) -> float:
    t = text.upper().replace("D", "E")
    m = re.fullmatch(r"([+-]?[0-9.]+)([+-]\d+)", t)
    if m:  # 1.5-3 means 1.5E-3
        t = m.group(1) + "E" + m.group(2)
    return float(t)


def _flag(text: str) -> bool:
    c = text[1] if text.startswith(".") and len(text) > 1 else text[0]
    return c in "Tt"


@dataclass
class Control:
    title: str = ""
    axisymmetric: bool = False
    unsteady: bool = False
    density: float = 1.0
    viscosity: float = 1.0
    prandtl: float = 1.0
    u_init: float = 0.0
    t_init: float = 0.0
    num_time_steps: int = 1
    dt: float = 1.0
    time_blend: float = 0.0
    blend: Tuple[float, ...] = (0.0, 0.0, 0.0, 0.0)


def read_control(path: str) -> Control:
    """Reads the records of DCPIPEC that the figures need."""
    with open(path, "r", errors="replace") as f:
        lines = f.read().splitlines()
    c = Control(title=lines[0][:80].rstrip() if lines else "")
    pos = 1
    counts = [7, 8, 9, 6, 4, 4, 4, 4, 4, 4]  # records 2 to 11

    recs: List[List[str]] = []
    for n in counts:
        vals: List[str] = []
        while len(vals) < n and pos < len(lines):
            vals.extend(_tokens(lines[pos]))
            pos += 1
        recs.append(vals[:n])
    flags, _r3, r4, r5, r6 = recs[0], recs[1], recs[2], recs[3], recs[4]
    c.axisymmetric = _flag(flags[3])
    c.unsteady = _flag(flags[6])
    c.density, c.viscosity, c.prandtl = (_real(v) for v in r4[:3])
    c.u_init, c.t_init = _real(r5[0]), _real(r5[3])
    c.num_time_steps = int(r6[0])
    c.dt, c.time_blend = _real(r6[2]), _real(r6[3])
    c.blend = tuple(_real(v) for v in recs[9])
    return c


# ---------------------------------------------------------------------------
# Binary sequential records: file mark 'K', segments (L, data, L) with L = 129
# for a full 128-byte segment that the record continues after, L <= 128 for
# its last segment, end mark 130.


def read_binary_records(path: str) -> List[bytes]:
    with open(path, "rb") as f:
        data = f.read()
    if not data or data[0] != 0x4B:
        raise ValueError(f"{path}: no file mark")
    pos = 1
    records: List[bytes] = []
    while pos < len(data):
        if data[pos] == 130:
            break
        rec = bytearray()
        while True:
            length = data[pos]
            n = 128 if length == 129 else length
            if length > 129 or pos + n + 2 > len(data) or data[pos + 1 + n] != length:
                raise ValueError(f"{path}: broken segment at byte {pos}")
            rec += data[pos + 1 : pos + 1 + n]
            pos += n + 2
            if length != 129:
                break
        records.append(bytes(rec))
    return records


@dataclass
class Restart:
    time_step: int
    time: float
    ni: int
    nj: int
    x: List[float]  # grid lines, 1-based (element 0 unused)
    y: List[float]
    x_node: List[float]
    y_node: List[float]
    fields: dict  # name -> flat list, 1-based node index ij


RESTART_FIELDS = ["massFluxE", "massFluxN", "u", "v", "p", "t", "uOld", "vOld", "tOld"]


def parse_restart(rec: bytes, nfields: int = 9) -> Restart:
    time_step, time, ni, nj, _ie, _je, count = struct.unpack_from("<ifiiiii", rec, 0)
    off = 28
    n = ni * nj

    def block(k: int) -> Tuple[float, ...]:
        nonlocal off
        vals = struct.unpack_from(f"<{k}f", rec, off)
        off += 4 * k
        return vals

    xs, ys, xn, yn = block(n), block(n), block(n), block(n)
    x = [0.0] + [xs[(i - 1) * nj] for i in range(1, ni + 1)]
    x_node = [0.0] + [xn[(i - 1) * nj] for i in range(1, ni + 1)]
    y = [0.0] + list(ys[:nj])
    y_node = [0.0] + list(yn[:nj])
    fields = {}
    for name in RESTART_FIELDS[:nfields]:
        fields[name] = [0.0] + list(block(count))
    return Restart(time_step, time, ni, nj, x, y, x_node, y_node, fields)


def read_restart(path: str) -> Restart:
    recs = read_binary_records(path)
    if not recs:
        raise ValueError(f"{path}: no record")
    return parse_restart(recs[0])


def read_unsteady(path: str) -> List[Restart]:
    """Every record of an unsteady results file (items 1 to 17)."""
    return [parse_restart(r, nfields=6) for r in read_binary_records(path)]


# ---------------------------------------------------------------------------
# Plot file


def read_plot(path: str) -> Tuple[int, int, List[List[float]]]:
    with open(path, "r") as f:
        text = f.read()
    m = re.search(r"ZONE\s+I=\s*(\d+)\s*J=\s*(\d+)", text)
    if not m:
        raise ValueError(f"{path}: no ZONE record")
    ni, nj = int(m.group(1)), int(m.group(2))
    body = text[m.end() :]
    body = body[body.index("F=POINT") + len("F=POINT") :]
    vals = [float(v) for v in body.split()]
    if len(vals) < 6 * ni * nj:
        raise ValueError(f"{path}: {len(vals)} values for {ni} x {nj} nodes")
    rows = [vals[6 * k : 6 * k + 6] for k in range(ni * nj)]
    return ni, nj, rows


# ---------------------------------------------------------------------------
# The run


@dataclass
class Run:
    """Fields of one run on the solver's 1-based node indexing."""

    folder: str
    control: Control
    ni: int
    nj: int
    x: List[float]
    y: List[float]
    x_node: List[float]
    y_node: List[float]
    u: List[float]
    v: List[float]
    p: List[float]
    t: List[float]
    flux_e: Optional[List[float]] = None
    flux_n: Optional[List[float]] = None
    axisymmetric: bool = False
    r: List[float] = field(default_factory=list)

    @property
    def i_end(self) -> int:
        return self.ni - 1

    @property
    def j_end(self) -> int:
        return self.nj - 1

    def ij(self, i: int, j: int) -> int:
        return (i - 1) * self.nj + j

    # -- geometry ---------------------------------------------------------
    def face_area_e(self, j: int) -> float:
        """Area of the east face of a cell in row j (per radian when axisymmetric)."""
        return (self.y[j] - self.y[j - 1]) * (self.r[j - 1] + self.r[j]) * 0.5

    def section_area(self) -> float:
        return sum(self.face_area_e(j) for j in range(2, self.j_end + 1))

    def column_at(self, x: float) -> int:
        """Interior column whose node lies nearest the station x."""
        best = 2
        for i in range(2, self.i_end + 1):
            if abs(self.x_node[i] - x) < abs(self.x_node[best] - x):
                best = i
        return best

    def column(self, f: List[float], i: int) -> List[float]:
        return [f[self.ij(i, j)] for j in range(1, self.nj + 1)]


def load_run(folder: str, axisymmetric: Optional[bool] = None, use_restart: bool = True) -> Run:
    control = read_control(os.path.join(folder, "DCPIPEC"))
    ni, nj, rows = read_plot(os.path.join(folder, "OUTPUTC.PLT"))
    # rows are j outer, i inner; store by ij = (i-1)*nj + j
    u = [0.0] * (ni * nj + 1)
    v, p, t = list(u), list(u), list(u)
    x_node = [0.0] * (ni + 1)
    y_node = [0.0] * (nj + 1)
    for j in range(1, nj + 1):
        for i in range(1, ni + 1):
            row = rows[(j - 1) * ni + (i - 1)]
            k = (i - 1) * nj + j
            x_node[i], y_node[j] = row[0], row[1]
            u[k], v[k], p[k], t[k] = row[2], row[3], row[4], row[5]
    x = [0.0] * (ni + 1)
    y = [0.0] * (nj + 1)
    x[1] = x_node[1]
    for i in range(2, ni):
        x[i] = 2.0 * x_node[i] - x[i - 1]
    x[ni - 1] = x_node[ni]
    x[ni] = x[ni - 1]
    y[1] = y_node[1]
    for j in range(2, nj):
        y[j] = 2.0 * y_node[j] - y[j - 1]
    y[nj - 1] = y_node[nj]
    y[nj] = y[nj - 1]
    run = Run(folder, control, ni, nj, x, y, x_node, y_node, u, v, p, t)
    rpath = os.path.join(folder, "OUTRESC.TXT")
    if use_restart and os.path.exists(rpath) and os.path.getsize(rpath) > 2:
        rs = read_restart(rpath)
        if rs.ni == ni and rs.nj == nj:
            run.x, run.y, run.x_node, run.y_node = rs.x, rs.y, rs.x_node, rs.y_node
            run.u, run.v, run.p, run.t = (rs.fields[k] for k in ("u", "v", "p", "t"))
            run.flux_e, run.flux_n = rs.fields["massFluxE"], rs.fields["massFluxN"]
    run.axisymmetric = control.axisymmetric if axisymmetric is None else axisymmetric
    run.r = list(run.y) if run.axisymmetric else [1.0] * (nj + 1)
    return run


# ---------------------------------------------------------------------------
# Figures at a station


def mean_velocity(run: Run, i: int) -> float:
    num = sum(run.u[run.ij(i, j)] * run.face_area_e(j) for j in range(2, run.j_end + 1))
    return num / run.section_area()


def quad_peak(ys: Sequence[float], us: Sequence[float]) -> float:
    """Vertex value of the parabola through three points (or the middle value)."""
    (y0, y1, y2), (u0, u1, u2) = ys, us
    d01, d12 = (u1 - u0) / (y1 - y0), (u2 - u1) / (y2 - y1)
    a = (d12 - d01) / (y2 - y0)
    if a >= 0.0:
        return u1
    b = d01 - a * (y0 + y1)
    yv = -b / (2.0 * a)
    return a * yv * yv + b * yv + (u0 - a * y0 * y0 - b * y0)


def on_axis(run: Run) -> bool:
    return run.axisymmetric and run.y[1] == 0.0


def peak_velocity(run: Run, i: int) -> float:
    """Largest u of the column, from the parabola through the largest node
    value and its neighbours; on the axis from u = a + b r^2 through the two
    nodes next to it."""
    js = range(2, run.j_end + 1)
    jm = max(js, key=lambda j: run.u[run.ij(i, j)])
    if jm == 2 and on_axis(run):
        r2, r3 = run.y_node[2], run.y_node[3]
        u2, u3 = run.u[run.ij(i, 2)], run.u[run.ij(i, 3)]
        return u2 - (u3 - u2) / (r3 * r3 - r2 * r2) * r2 * r2
    jm = min(max(jm, 3), run.j_end - 1)
    ys = [run.y_node[j] for j in (jm - 1, jm, jm + 1)]
    us = [run.u[run.ij(i, j)] for j in (jm - 1, jm, jm + 1)]
    return max(quad_peak(ys, us), max(us))


def centreline_velocity(run: Run, i: int) -> float:
    """u on the centre line: the axis of a pipe, mid-height otherwise."""
    if on_axis(run):
        r2, r3 = run.y_node[2], run.y_node[3]
        u2, u3 = run.u[run.ij(i, 2)], run.u[run.ij(i, 3)]
        return u2 - (u3 - u2) / (r3 * r3 - r2 * r2) * r2 * r2
    yc = 0.5 * (run.y[1] + run.y[run.j_end])
    js = sorted(range(2, run.j_end + 1), key=lambda j: abs(run.y_node[j] - yc))[:3]
    js.sort()
    total = 0.0
    for a in js:
        w = 1.0
        for b in js:
            if b != a:
                w *= (yc - run.y_node[b]) / (run.y_node[a] - run.y_node[b])
        total += w * run.u[run.ij(i, a)]
    return total


def mean_pressure(run: Run, i: int) -> float:
    num = sum(run.p[run.ij(i, j)] * run.face_area_e(j) for j in range(2, run.j_end + 1))
    return num / run.section_area()


def pressure_gradient(run: Run, i: int) -> float:
    """dp/dx of the section-mean pressure by central difference about column i."""
    i0, i1 = max(i - 1, 2), min(i + 1, run.i_end)
    return (mean_pressure(run, i1) - mean_pressure(run, i0)) / (run.x_node[i1] - run.x_node[i0])


def reynolds(run: Run, length: float, i: int = 0) -> float:
    um = mean_velocity(run, i if i else run.i_end)
    return run.control.density * um * length / run.control.viscosity


def darcy_f_re(run: Run, i: int, length: float) -> float:
    """Darcy friction factor times Reynolds number, both on the length scale:
    f = -dp/dx L / (rho U^2 / 2), Re = rho U L / mu."""
    um = mean_velocity(run, i)
    dpdx = pressure_gradient(run, i)
    return 2.0 * (-dpdx) * length * length / (run.control.viscosity * um)


def bulk_temperature(run: Run, i: int) -> float:
    num = den = 0.0
    for j in range(2, run.j_end + 1):
        w = run.u[run.ij(i, j)] * run.face_area_e(j)
        num += w * run.t[run.ij(i, j)]
        den += w
    return num / den


def wall_heat_flux(run: Run, i: int) -> float:
    """Heat flux density into the fluid through the south wall, divided by
    the specific heat: (k/cp) (t(i,1) - t(i,2)) / (yNode(2) - yNode(1))."""
    k = run.control.viscosity / run.control.prandtl
    tw, t2 = run.t[run.ij(i, 1)], run.t[run.ij(i, 2)]
    return k * (tw - t2) / (run.y_node[2] - run.y_node[1])


def nusselt(run: Run, i: int, length: float) -> float:
    """Local Nusselt number on the south wall with the mass-weighted bulk
    temperature."""
    k = run.control.viscosity / run.control.prandtl
    tw = run.t[run.ij(i, 1)]
    return wall_heat_flux(run, i) * length / (k * (tw - bulk_temperature(run, i)))


def nusselt_along(run: Run, length: float) -> List[Tuple[float, float]]:
    out = []
    for i in range(2, run.i_end + 1):
        tw, tb = run.t[run.ij(i, 1)], bulk_temperature(run, i)
        if abs(tb - tw) > 0.0:
            out.append((run.x_node[i], nusselt(run, i, length)))
    return out


def entrance_length(run: Run, fraction: float = 0.99) -> float:
    """Distance from the inlet at which the centre-line velocity first reaches
    `fraction` of its developed value (that of the last interior column),
    interpolated linearly between nodes."""
    uc = [centreline_velocity(run, i) for i in range(2, run.i_end + 1)]
    xs = [run.x_node[i] for i in range(2, run.i_end + 1)]
    target = fraction * uc[-1]
    prev_x, prev_u = run.x_node[1], centreline_velocity_inlet(run)
    for xk, uk in zip(xs, uc):
        if uk >= target:
            if uk == prev_u:
                return xk - run.x[1]
            return prev_x + (target - prev_u) * (xk - prev_x) / (uk - prev_u) - run.x[1]
        prev_x, prev_u = xk, uk
    return float("nan")


def centreline_velocity_inlet(run: Run) -> float:
    js = range(2, run.j_end + 1)
    return sum(run.u[run.ij(1, j)] for j in js) / len(js)


# ---------------------------------------------------------------------------
# Balances (need the face mass fluxes of the restart record)


def _need_fluxes(run: Run) -> None:
    if run.flux_e is None or run.flux_n is None:
        raise ValueError(f"{run.folder}: no restart record with the face mass fluxes")


def inflow(run: Run) -> float:
    _need_fluxes(run)
    return sum(run.flux_e[run.ij(1, j)] for j in range(2, run.j_end + 1))


def outflow(run: Run) -> float:
    """Mass flow through the outlet faces, the east faces of the last interior column."""
    _need_fluxes(run)
    return sum(run.flux_e[run.ij(run.i_end, j)] for j in range(2, run.j_end + 1))


def wall_mass_flow(run: Run) -> float:
    """Mass flow out through the south and north walls."""
    _need_fluxes(run)
    south = sum(run.flux_n[run.ij(i, 1)] for i in range(2, run.i_end + 1))
    north = sum(run.flux_n[run.ij(i, run.j_end)] for i in range(2, run.i_end + 1))
    return north - south


def largest_cell_imbalance(run: Run) -> float:
    """Largest |mass out - mass in| of an interior cell."""
    _need_fluxes(run)
    fe, fn = run.flux_e, run.flux_n
    worst = 0.0
    for i in range(2, run.i_end + 1):
        for j in range(2, run.j_end + 1):
            k = run.ij(i, j)
            worst = max(worst, abs(fe[k] - fe[k - run.nj] + fn[k] - fn[k - 1]))
    return worst


@dataclass
class EnergyBalance:
    enthalpy_in: float  # convected and conducted through the inlet
    enthalpy_out: float  # convected through the outlet
    wall_heat: float  # conducted in through the south wall
    imbalance: float  # in + wall - out


def energy_balance(run: Run) -> EnergyBalance:
    """Energy balance of the domain, divided by the specific heat, with the
    boundary conductances of the energy equation: inlet convection plus
    conduction over xNode(2) - xNode(1), south wall conduction over
    yNode(2) - yNode(1), outlet convection at the last interior temperature,
    north wall adiabatic."""
    _need_fluxes(run)
    k = run.control.viscosity / run.control.prandtl
    t = run.t
    e_in = 0.0
    e_out = 0.0
    for j in range(2, run.j_end + 1):
        b, pnode = run.ij(1, j), run.ij(2, j)
        cond = k * run.face_area_e(j) / (run.x_node[2] - run.x_node[1])
        e_in += run.flux_e[b] * t[b] + cond * (t[b] - t[pnode])
        last = run.ij(run.i_end, j)
        e_out += run.flux_e[last] * t[last]
    wall = 0.0
    for i in range(2, run.i_end + 1):
        area = (run.x[i] - run.x[i - 1]) * run.r[1]
        wall += k * area * (t[run.ij(i, 1)] - t[run.ij(i, 2)]) / (run.y_node[2] - run.y_node[1])
    return EnergyBalance(e_in, e_out, wall, e_in + wall - e_out)


# ---------------------------------------------------------------------------
# Listing


def outer_iterations(folder: str) -> List[int]:
    """Number of outer iterations of every time step in the listing."""
    counts: List[int] = []
    last = 0
    with open(os.path.join(folder, "OUTC.TXT"), "r", errors="replace") as f:
        for line in f:
            m = re.match(r"\s+(\d+)\s+[-+0-9.E]+\s+[-+0-9.E]+", line)
            if m:
                n = int(m.group(1))
                if n <= last and last:
                    counts.append(last)
                last = n
    if last:
        counts.append(last)
    return counts


# ---------------------------------------------------------------------------
# Command line


def main(argv: Optional[Sequence[str]] = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("rundir")
    ap.add_argument("--x", type=float, help="station x (default: the last interior column)")
    ap.add_argument("--axisymmetric", action="store_true", default=None,
                    help="axisymmetric geometry (default: from the control file)")
    ap.add_argument("--length", type=float, default=None,
                    help="length scale of f Re and Nu (default: 2 (y(jEnd) - y(1)))")
    ap.add_argument("--plot-only", action="store_true",
                    help="ignore the restart record and use the plot file alone")
    args = ap.parse_args(argv)
    try:
        run = load_run(args.rundir, args.axisymmetric, use_restart=not args.plot_only)
    except (OSError, ValueError) as e:
        print(f"ductflow_figures: {e}", file=sys.stderr)
        return 1
    length = args.length if args.length else 2.0 * (run.y[run.j_end] - run.y[1])
    i = run.column_at(args.x) if args.x is not None else run.i_end
    um = mean_velocity(run, i)
    print(f"station x            {run.x_node[i]:.6g} (column i = {i})")
    print(f"u_mean               {um:.7g}")
    print(f"u_max                {peak_velocity(run, i):.7g}")
    print(f"u_max/u_mean         {peak_velocity(run, i) / um:.7g}")
    print(f"dp/dx                {pressure_gradient(run, i):.7g}")
    print(f"Re                   {run.control.density * um * length / run.control.viscosity:.7g}")
    print(f"f Re (Darcy)         {darcy_f_re(run, i, length):.7g}")
    tb = bulk_temperature(run, i)
    tw = run.t[run.ij(i, 1)]
    if tb != tw:
        print(f"t_bulk               {tb:.7g}")
        print(f"Nu (south wall)      {nusselt(run, i, length):.7g}")
    print(f"entrance length 99%  {entrance_length(run):.7g}")
    if run.flux_e is not None:
        fin, fout = inflow(run), outflow(run)
        print(f"inflow               {fin:.9g}")
        print(f"outflow              {fout:.9g}")
        print(f"outflow/inflow - 1   {fout / fin - 1.0:.3g}")
        print(f"largest cell imbalance {largest_cell_imbalance(run):.3g}")
        eb = energy_balance(run)
        if eb.wall_heat != 0.0 or eb.enthalpy_in != 0.0:
            print(f"enthalpy in          {eb.enthalpy_in:.9g}")
            print(f"enthalpy out         {eb.enthalpy_out:.9g}")
            print(f"south wall heat      {eb.wall_heat:.9g}")
            print(f"energy imbalance     {eb.imbalance:.3g}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
