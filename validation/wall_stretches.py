"""Validation of a wall of several stretches (the wall file's kind 4):
plates of height H = 1 with a developed velocity profile from the inlet,
the south wall insulated and the north wall insulated for an entry length,
then heated with a constant flux, then held at a constant temperature.

The reference is the Graetz series of each stretch, superposed: the flux
stretch starts from the uniform inlet temperature and its series is that of
the insulated duct (whose first term is the bulk temperature rising with
the heat put in); the temperature stretch starts from the profile the flux
stretch leaves and its series is that of the wall held at its temperature.
Axial conduction is left out, as the Graetz problem does; Pe = 1000 keeps
it small. The eigenvalues and eigenfunctions come from the Sturm-Liouville
problem of each stretch solved on a fine grid across the gap (the series is
summed to as many terms as that grid resolves), and the reference checks
itself against the developed Nusselt numbers of both stretches.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Dict, List, Sequence

import cases as C
import ductflow.figures as F

# Re = 100 on Dh = 2H, Pr = 10: Pe = 1000 on Dh.
RE, PR = 100.0, 10.0
VISCOSITY = 2.0 / RE
CONDUCTIVITY = VISCOSITY / PR
INLET_T = 1.0
FLUX = 0.01  # into the fluid, per unit wall area
WALL_T = 1.0  # the inlet temperature: the stretch takes back the heat
X_FLUX, X_TEMPERATURE, LENGTH = 5.0, 45.0, 125.0
DH = 2.0

WALLS = (
    "3 0 0 0 0                  south: insulated\n"
    "4 0 0 0 3                  north: three stretches\n"
    f"3 0 0 {X_FLUX!r} 0         insulated entry\n"
    f"2 {FLUX!r} {X_FLUX!r} {X_TEMPERATURE!r} 0     heat flux\n"
    f"1 {WALL_T!r} {X_TEMPERATURE!r} 1e6 0   wall temperature\n"
)

# Developed Nusselt numbers on Dh of plates with one wall insulated (Shah
# and London 1978): the other wall at a heat flux, at a temperature.
NU_FLUX_DEVELOPED, NU_TEMPERATURE_DEVELOPED = 5.385, 4.861


# ---------------------------------------------------------------------------
# Reference: the superposed Graetz series


@dataclass
class Series:
    """Eigenvalues `rates` (the decay per unit length of each term) and the
    eigenfunctions at the cell centres of a fine grid across the gap,
    orthonormal with the weight u dy."""

    rates: List[float]
    modes: "object"  # numpy array, one mode per column


class Graetz:
    """Temperature across the gap of the plates (y = 0 insulated, y = 1
    the stretched wall) for developed flow u = 6 y (1 - y), from the series
    of each stretch. Cells of the fine grid are `cells` across."""

    def __init__(self, cells: int = 4000, terms: int = 400):
        import numpy as np
        from scipy.linalg import eigh_tridiagonal

        self.np = np
        n = cells
        self.dy = dy = 1.0 / n
        yc = (np.arange(n) + 0.5) * dy
        self.y = yc
        # Cell averages of the parabola, so that the weights sum to the mass
        # flow exactly.
        lo, hi = yc - 0.5 * dy, yc + 0.5 * dy
        self.u = 6.0 * ((hi**2 - lo**2) / 2 - (hi**3 - lo**3) / 3) / dy
        self.w = self.u * dy  # u dy
        self.k = CONDUCTIVITY

        def series(dirichlet: bool) -> Series:
            # -(d/dy)(d theta/dy) on the cells, the north face held at 0 or
            # insulated; made symmetric by the weights.
            diag = np.full(n, 2.0 / dy)
            diag[0] = 1.0 / dy
            diag[-1] = (1.0 + 2.0) / dy if dirichlet else 1.0 / dy
            off = np.full(n - 1, -1.0 / dy)
            s = 1.0 / np.sqrt(self.w)
            vals, vecs = eigh_tridiagonal(
                diag * s * s, off * s[:-1] * s[1:], select="i", select_range=(0, terms - 1)
            )
            modes = vecs * s[:, None]
            return Series([self.k * v for v in vals], modes)

        self.flux_series = series(False)
        self.temperature_series = series(True)
        self._flux_start = self.flux_series.modes.T @ (self.w * -self.developed_shape(self.y))
        # The profile at the end of the flux stretch, and the coefficients
        # of the temperature stretch's series from it.
        self.at_end_of_flux = self.flux_profile(X_TEMPERATURE - X_FLUX)
        s = self.temperature_series
        self.coefficients = s.modes.T @ (self.w * (self.at_end_of_flux - WALL_T))

    def developed_shape(self, y):
        """The profile of the developed flux stretch about its bulk
        temperature: k f'' = u q (mass flow 1), f'(0) = 0, mean of u f 0."""
        return (FLUX / self.k) * (y**3 - y**4 / 2.0 - 9.0 / 70.0)

    def flux_profile(self, x: float):
        """Temperature across the gap at the distance x into the flux
        stretch, from the uniform inlet temperature: the bulk temperature
        rising with the heat put in, the developed shape about it, and the
        series of the insulated duct that takes the inlet profile to it."""
        np = self.np
        s = self.flux_series
        decay = np.exp(-np.array(s.rates) * x)
        decay[0] = 0.0  # the constant term: the bulk temperature, given apart
        return (
            INLET_T + FLUX * x + self.developed_shape(self.y) + s.modes @ (self._flux_start * decay)
        )

    def flux_wall(self, x: float) -> float:
        """The wall temperature of the flux stretch: the series at the wall,
        where the insulated duct's terms equal their values at the north
        cell centre to the grid's order."""
        np = self.np
        s = self.flux_series
        decay = np.exp(-np.array(s.rates) * x)
        decay[0] = 0.0
        return (
            INLET_T
            + FLUX * x
            + float(self.developed_shape(1.0))
            + float(s.modes[-1, :] @ (self._flux_start * decay))
        )

    def temperature_profile(self, x: float):
        """Temperature across the gap at the distance x into the stretch
        held at the wall temperature."""
        np = self.np
        s = self.temperature_series
        return WALL_T + s.modes @ (self.coefficients * np.exp(-np.array(s.rates) * x))

    def profile(self, x: float):
        if x <= X_FLUX:
            return self.np.full_like(self.y, INLET_T)
        if x <= X_TEMPERATURE:
            return self.flux_profile(x - X_FLUX)
        return self.temperature_profile(x - X_TEMPERATURE)

    def at(self, x: float) -> Dict[str, float]:
        """Wall temperature, heat flux into the fluid, bulk temperature and
        Nusselt number on Dh at x."""
        t = self.profile(x)
        bulk = float(self.np.sum(self.w * t) / self.np.sum(self.w))
        near = float(t[-1])
        if x <= X_FLUX:
            wall, q = near, 0.0
        elif x <= X_TEMPERATURE:
            wall, q = self.flux_wall(x - X_FLUX), FLUX
        else:
            wall, q = WALL_T, self.k * (WALL_T - near) / (0.5 * self.dy)
        nu = q * DH / (self.k * (wall - bulk)) if q != 0.0 else float("nan")
        return {"wall": wall, "flux": q, "bulk": bulk, "nusselt": nu}


# ---------------------------------------------------------------------------
# Cases


def stretched_case(scale: int = 1, blend_t: float = 1.0) -> C.Case:
    """Cells 0.005 long on either side of each change of the wall's kind,
    growing by 5 % away from it up to 0.5; 40 across, finer towards the
    north wall. Scale 2 halves the cells."""
    xs = graded_about(
        (0.0, X_FLUX, X_TEMPERATURE, LENGTH), 0.005 / scale, 1.05 ** (1.0 / scale), 0.5 / scale
    )
    ys = towards_wall(int(40 * scale))
    case = C.make(
        "walls_stretches",
        xs,
        ys,
        {},
        viscosity=VISCOSITY,
        prandtl=PR,
        solve_t=True,
        t_init=INLET_T,
        blend_t=blend_t,
    )
    case.walls = WALLS
    case.blocks = "0 1          developed inlet profile\n"
    return case


def graded_about(points: Sequence[float], first: float, ratio: float, cap: float) -> List[float]:
    """Grid lines from points[0] to points[-1] through each of the points,
    the cells `first` long on either side of every inner point and growing
    by about `ratio` a cell away from it, up to `cap`: each cell as long as
    first + (ratio - 1) times its distance from the nearest inner point,
    the lines of each interval then stretched to end on its point."""
    inner = points[1:-1]
    out = [points[0]]
    for a, b in zip(points[:-1], points[1:]):

        def size(x: float) -> float:
            d = min((abs(x - p) for p in inner), default=math.inf)
            return min(cap, first + (ratio - 1.0) * d)

        lines, pos = [a], a
        while pos < b:
            pos += size(pos + 0.5 * size(pos))
            lines.append(pos)
        # The last line overshoots b: end on b with one cell fewer or with
        # the overshoot spread over the interval.
        if len(lines) > 2 and (lines[-1] - b) > 0.5 * (lines[-1] - lines[-2]):
            lines.pop()
        scale = (b - a) / (lines[-1] - a)
        out += [a + (x - a) * scale for x in lines[1:]]
    return out


def towards_wall(cells: int) -> List[float]:
    """Grid lines across the gap, finer towards the north wall: the cell
    heights shrink by a third from the south wall to the north wall."""
    heights = [1.0 - (2.0 / 3.0) * k / (cells - 1) for k in range(cells)]
    total = sum(heights)
    ys, pos = [0.0], 0.0
    for h in heights:
        pos += h / total
        ys.append(pos)
    ys[-1] = 1.0
    return ys


def all_cases(scale: int = 1) -> List[C.Case]:
    """The case on its own grid, whatever the report's scale: it lies within
    a third of a per cent of the series there already."""
    return [stretched_case()]


# ---------------------------------------------------------------------------
# Report section, as the sections of run_validation.py

NAME = "walls_stretches"
FLUX_STATIONS = (6.0, 10.0, 20.0, 30.0, 40.0)
TEMPERATURE_STATIONS = (46.0, 50.0, 60.0, 80.0, 100.0, 120.0)
TOLERANCE = 0.005


def along(run: F.Run, g: Graetz):
    """x of every cell centre, the program's and the series' wall
    temperature, bulk temperature and Nusselt number (NaN where the wall
    exchanges no heat)."""
    out = []
    for i in range(2, run.i_end + 1):
        x = run.x_node[i]
        r = g.at(x)
        heated = x > X_FLUX
        nu = F.nusselt(run, i, DH, "north") if heated else float("nan")
        out.append(
            (
                x,
                F.wall_temperature(run, i, "north"),
                r["wall"],
                F.bulk_temperature(run, i),
                r["bulk"],
                nu,
                r["nusselt"],
                F.wall_heat_flux(run, i, "north"),
                r["flux"],
            )
        )
    return out


def report(rep, runs: Dict[str, F.Run], cs: Dict[str, C.Case], number: int) -> None:
    import run_validation as RV

    run = runs[NAME]
    g = Graetz()
    rows = []
    for x in FLUX_STATIONS + TEMPERATURE_STATIONS:
        i = run.column_at(x)
        xc = run.x_node[i]
        r = g.at(xc)
        nu = F.nusselt(run, i, DH, "north")
        if xc < X_TEMPERATURE:
            got, ref = F.wall_temperature(run, i, "north") - INLET_T, r["wall"] - INLET_T
            what = f"t_wall - t_in at x = {xc:.2f} (heat flux)"
        else:
            got, ref = F.wall_heat_flux(run, i, "north"), r["flux"]
            what = f"wall heat flux at x = {xc:.2f} (temperature)"
        for quantity, a, b in ((what, got, ref), (f"Nu at x = {xc:.2f}", nu, r["nusselt"])):
            ok = rep.check(f"{NAME} {quantity}", abs(a / b - 1) <= TOLERANCE)
            rows.append([quantity, f"{a:.5g}", f"{b:.5g}", RV.pct(a, b), ok, "Graetz series"])
    first = min(b - a for a, b in zip(run.x[1 : run.i_end], run.x[2 : run.i_end + 1]))
    rep.add(
        f"## {number}. A wall of several stretches: insulated, heat flux, temperature\n\n"
        "Plates of height H = 1 (Dh = 2H) with the developed velocity profile from the "
        "inlet (block file `0 1`), the south wall insulated and the north wall given as "
        "three stretches in the wall file (kind 4): insulated up to "
        f"x = {X_FLUX:g}, heated with the flux {FLUX:g} up to x = {X_TEMPERATURE:g}, "
        f"held at t = {WALL_T:g} (the inlet temperature) from there to the outlet at "
        f"x = {LENGTH:g}. Re = {RE:g} on Dh, Pr = {PR:g} (Pe = {RE * PR:g}). The reference "
        "is the Graetz series of each stretch, superposed: the flux stretch's series of "
        "the insulated duct from the uniform inlet temperature (the bulk temperature "
        "rising with the heat put in, the developed profile about it and the terms that "
        "die away), then the series of the wall at its temperature from the profile the "
        "flux stretch leaves. The eigenvalues and eigenfunctions of each come from the "
        "stretch's Sturm-Liouville problem solved on 4000 cells across the gap; the series "
        f"reaches the developed Nusselt numbers {NU_FLUX_DEVELOPED:g} (flux, the other wall "
        f"insulated) and {NU_TEMPERATURE_DEVELOPED:g} (temperature) of Shah and London "
        "(1978) far downstream. The series leaves out axial conduction, which the program "
        "has; at this Pe it matters only within a few cells of each change of kind. "
        f"Grid: {run.ni - 2} x {run.nj - 2} cells, {first:.3g} long on either side of each "
        "change of kind and growing by 5 % away from it up to 0.5, finer towards the "
        "north wall. The table holds the wall temperature over the inlet's in the flux "
        "stretch, the heat flux into the fluid in the temperature stretch (negative: the "
        "wall takes the heat back) and the local Nusselt number q Dh / (k (t_wall - "
        f"t_bulk)) at cell centres. Tolerance {100 * TOLERANCE:g} %.\n\n"
    )
    rep.add(RV.comparison_table(f"within {100 * TOLERANCE:g} %", rows))
    data = along(run, g)
    # Markers spread evenly along x (the cells crowd at each change of kind).
    bins, pick = set(), []
    for d in data:
        b = int(d[0] / (LENGTH / 50.0))
        if b not in bins:
            bins.add(b)
            pick.append(d)
    # The series of each stretch drawn apart: the wall temperature jumps
    # where the kind changes.
    pieces = [
        [d for d in data if d[0] < X_FLUX],
        [d for d in data if X_FLUX < d[0] < X_TEMPERATURE],
        [d for d in data if d[0] > X_TEMPERATURE],
    ]

    def shade(ax):
        ax.axvspan(X_FLUX, X_TEMPERATURE, color="#fde0c5", lw=0, label="heat flux stretch")
        ax.axvspan(X_TEMPERATURE, LENGTH, color="#d6e6f5", lw=0, label="temperature stretch")

    def finish(ax, ylabel):
        ax.set_xlim(0.0, LENGTH)
        ax.set_xlabel("x / H")
        ax.set_ylabel(ylabel)
        ax.legend(fontsize=7, loc="upper right")

    def draw_temperatures(ax):
        shade(ax)
        for k, part in enumerate(pieces):
            xs = [d[0] for d in part]
            ax.plot(xs, [d[2] for d in part], "-", color="C3", lw=1.2)
            ax.plot(xs, [d[4] for d in part], "-", color="C0", lw=1.2)
        ax.plot([], [], "-", color="C3", lw=1.2, label="wall, Graetz series")
        ax.plot([], [], "-", color="C0", lw=1.2, label="bulk, Graetz series")
        for column, marker, colour, label in ((1, "o", "C3", "wall"), (3, "s", "C0", "bulk")):
            ax.plot(
                [d[0] for d in pick],
                [d[column] for d in pick],
                marker,
                ms=3.5,
                color=colour,
                mfc="none",
                label=f"{label}, ductflow",
            )
        finish(ax, "temperature (input units)")

    rep.figure(
        f"{NAME}_temperature",
        "Wall and bulk temperature along the north wall of three stretches: the program "
        "(markers, about one in each fiftieth of the length) and the superposed Graetz "
        "series (lines, each stretch's drawn apart).",
        draw_temperatures,
        f"Insulated, heat flux {FLUX:g}, temperature {WALL_T:g} along one wall, "
        f"Re = {RE:g}, Pr = {PR:g}",
    )

    def draw_nusselt(ax):
        shade(ax)
        for part in pieces[1:]:
            ax.plot([d[0] for d in part], [d[6] for d in part], "-", color="k", lw=1.2)
        heated = [d for d in pick if d[0] > X_FLUX]
        ax.plot([d[0] for d in heated], [d[5] for d in heated], "o", ms=3.5, color="C2", mfc="none")
        ax.plot([], [], "-", color="k", label="Graetz series")
        ax.plot([], [], "o", ms=3, color="C2", mfc="none", label="ductflow")
        ax.axhline(NU_FLUX_DEVELOPED, color="C1", lw=0.8, ls=":", label="developed, flux")
        ax.axhline(
            NU_TEMPERATURE_DEVELOPED, color="C0", lw=0.8, ls="--", label="developed, temperature"
        )
        ax.set_yscale("log")
        ax.set_ylim(3.0, 100.0)
        finish(ax, "local Nusselt number on Dh")

    rep.figure(
        f"{NAME}_nusselt",
        "Local Nusselt number of the north wall in its heat flux and its temperature "
        "stretch, the program against the superposed Graetz series; each stretch starts "
        "a thermal entrance of its own.",
        draw_nusselt,
        "Local Nusselt number along a wall of stretches",
    )
