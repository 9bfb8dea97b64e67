"""Validation of heated walls (the wall file WALLS.INP): thermally developed
Nusselt numbers of plates and pipes, the thermal entrance of a pipe (Graetz
problem) with a developed velocity profile, the grid-refinement order of a
local Nusselt number, and the energy balance of a heat-flux run.

Each heated case has an unheated entry length x_h, long enough for the
velocity to develop, followed by the heated section; x* = (x - x_h) /
(Dh Re Pr) counts from the start of heating.
"""

from __future__ import annotations

import math
import os
from typing import Dict, List, Sequence, Tuple

import cases as C
import ductflow.figures as F

# ---------------------------------------------------------------------------
# Grids


def graded(a: float, b: float, first: float, ratio: float) -> List[float]:
    """Grid lines from a to b, the first cell `first` wide and each cell
    `ratio` times the one before; the last cell takes what is left (at least
    half a cell, else it merges with the one before)."""
    out, pos, d = [a], a, first
    while pos + d < b:
        pos += d
        out.append(pos)
        d *= ratio
    if b - out[-1] < 0.5 * d / ratio and len(out) > 1:
        out.pop()
    out.append(b)
    return out


def towards(a: float, b: float, first: float, ratio: float) -> List[float]:
    """As graded, but the cells grow from b towards a."""
    return [a + b - v for v in reversed(graded(a, b, first, ratio))]


def wall_record(kind: int, value: float = 0.0, start: float = 0.0, end: float = 0.0) -> str:
    return f"{kind} {value!r} {start!r} {end!r} 0\n"


# ---------------------------------------------------------------------------
# Cases

# Thermally developed values (Shah and London 1978): Nusselt number on Dh.
DEVELOPED = (
    # name, geometry, south kind, north kind, reference, description
    (
        "walls_plates_tt",
        "plates",
        1,
        1,
        7.541,
        "parallel plates, both walls at the same " "temperature",
    ),
    (
        "walls_plates_hh",
        "plates",
        2,
        2,
        8.235,
        "parallel plates, the same heat flux through " "both walls",
    ),
    (
        "walls_plates_h0",
        "plates",
        2,
        3,
        5.385,
        "parallel plates, heat flux through one wall, " "the other insulated",
    ),
    ("walls_pipe_t", "pipe", 3, 1, 3.657, "pipe, wall temperature"),
    ("walls_pipe_h", "pipe", 3, 2, 4.364, "pipe, wall heat flux"),
)

RE, PR_DEV = 100.0, 5.0  # on Dh = 2 (plates of height 1, pipe of radius 1)
HEAT_FLUX = 0.01


def developed_cases(scale: int = 1) -> List[C.Case]:
    """Re = 100, Pr = 5 (Pe = 500, axial conduction negligible); heated from
    x_h on to x* = 0.22, judged from x* = 0.15 to 0.2. Inlet t = 1, wall
    temperature 0, heat flux 0.01."""
    cases = []
    nu = 2.0 / RE
    for name, geom, south, north, ref, _ in DEVELOPED:
        x_h = 8.0 if geom == "plates" else 16.0
        end = x_h + 0.22 * 2.0 * RE * PR_DEV
        xs = C.uniform(0.0, x_h, 16 * scale)[:-1] + graded(
            x_h, end, 0.1 / scale, 1.06 ** (1.0 / scale)
        )
        ys = C.uniform(0.0, 1.0, 20 * scale)
        value = {1: 0.0, 2: HEAT_FLUX, 3: 0.0}
        walls = wall_record(south, value[south], x_h, 1e9) + wall_record(
            north, value[north], x_h, 1e9
        )
        case = C.make(
            name,
            xs,
            ys,
            {"x_h": x_h, "ref": ref, "pe": RE * PR_DEV, "dh": 2.0, "south": south, "north": north},
            viscosity=nu,
            prandtl=PR_DEV,
            solve_t=True,
            t_init=1.0,
            axisymmetric=geom == "pipe",
        )
        case.walls = walls
        cases.append(case)
    return cases


RE_GZ = 50.0
PR_GZ = (80.0, 20.0)  # Pe = 4000, the judged run, and Pe = 1000 beside it


def graetz_cases(scale: int = 1) -> List[C.Case]:
    """Pipe of radius 1, Re = 50, unheated for 8 R, then the wall at t = 0 to
    x* = 0.25; cells of 0.0025 R at the start of heating growing by 4 %
    downstream, cells clustered at the wall. Pr = 80 (Pe = 4000) for the
    comparison, Pr = 20 (Pe = 1000) to show the axial conduction that the
    Graetz series leaves out."""
    nu = 2.0 / RE_GZ
    x_h = 8.0
    cases = []
    for pr in PR_GZ:
        pe = RE_GZ * pr
        end = x_h + 0.25 * 2.0 * pe
        xs = towards(0.0, x_h, 0.01 / scale, 1.15 ** (1.0 / scale))[:-1] + graded(
            x_h, end, 0.0025 / scale, 1.04 ** (1.0 / scale)
        )
        ys = towards(0.0, 1.0, 0.004 / scale, 1.08 ** (1.0 / scale))
        case = C.make(
            f"walls_graetz_pe{int(pe)}",
            xs,
            ys,
            {"x_h": x_h, "pe": pe, "dh": 2.0},
            viscosity=nu,
            prandtl=pr,
            solve_t=True,
            t_init=1.0,
            axisymmetric=True,
        )
        case.walls = wall_record(3) + wall_record(1, 0.0, x_h, 1e9)
        cases.append(case)
    return cases


ORDER_WALL_GRIDS = ((40, 8), (80, 16), (160, 32), (320, 64))


ORDER_RAMP = "1 0.0 8.0 1e9 2\n8 1\n9 0\n"  # from t = 1 at x = 8 to 0 at x = 9


def order_wall_cases(grids: Sequence[Tuple[int, int]] = ORDER_WALL_GRIDS) -> List[C.Case]:
    """Pipe of radius 1 and length 20 R at Re = 50, Pr = 2 (Pe = 100),
    unheated for 8 R; then the wall at t = 0 (a step from the inlet
    temperature 1), or a wall temperature falling linearly from 1 at x = 8
    to 0 at x = 9 (two stations). Uniform grids refined by 2 in both
    directions, x = 8 and 9 on grid lines of all."""
    out = []
    for wall, north in (("step", wall_record(1, 0.0, 8.0, 1e9)), ("ramp", ORDER_RAMP)):
        for level, (nx, ny) in enumerate(grids):
            case = C.make(
                f"walls_order_{wall}_g{level}",
                C.uniform(0.0, 20.0, nx),
                C.uniform(0.0, 1.0, ny),
                {"level": level, "wall": wall, "h": 1.0 / ny, "x_h": 8.0, "pe": 100.0, "dh": 2.0},
                viscosity=2.0 / 50.0,
                prandtl=2.0,
                solve_t=True,
                t_init=1.0,
                axisymmetric=True,
                convergence=1.0e-7,
                max_outer=3000,
            )
            case.walls = wall_record(3) + north
            out.append(case)
    return out


def all_cases(scale: int = 1) -> List[C.Case]:
    return developed_cases(scale) + graetz_cases(scale) + order_wall_cases()


# ---------------------------------------------------------------------------
# References


# Pipe, wall temperature, no axial conduction: eigenvalues lambda_n and
# constants G_n of the Graetz series (Shah and London 1978, after Brown
# 1960), beyond n = 4 the asymptotic forms lambda_n = 4 n + 8/3,
# G_n = 1.01276 lambda_n^(-1/3) (Sellars, Tribus and Klein 1956).
GRAETZ_LAMBDA = (2.70436442, 6.67903144, 10.67337954, 14.67107846, 18.66987186)
GRAETZ_G = (0.74877454, 0.54382485, 0.46286499, 0.41541198, 0.38291000)


def _graetz_terms(n_terms: int = 400):
    lam = list(GRAETZ_LAMBDA)
    g = list(GRAETZ_G)
    for n in range(len(lam), n_terms):
        ln = 4.0 * n + 8.0 / 3.0
        lam.append(ln)
        g.append(1.01276 * ln ** (-1.0 / 3.0))
    return lam, g


def graetz_local(xs: float) -> float:
    """Local Nusselt number of the Graetz series at x* = x / (D Re Pr)."""
    lam, g = _graetz_terms()
    num = sum(gn * math.exp(-2.0 * ln * ln * xs) for ln, gn in zip(lam, g))
    den = sum(gn / (ln * ln) * math.exp(-2.0 * ln * ln * xs) for ln, gn in zip(lam, g))
    return num / (2.0 * den)


def graetz_mean(xs: float) -> float:
    """Mean Nusselt number of the Graetz series, -ln(theta_m) / (4 x*)."""
    lam, g = _graetz_terms()
    theta = 8.0 * sum(gn / (ln * ln) * math.exp(-2.0 * ln * ln * xs) for ln, gn in zip(lam, g))
    return -math.log(theta) / (4.0 * xs)


def shah_local(xs: float) -> float:
    """Shah's correlation of the local Nusselt number (Shah and London
    1978), its branches switched at x* = 0.001, where they meet (the report
    says why not at 0.01)."""
    if xs <= 0.001:
        return 1.077 * xs ** (-1.0 / 3.0) - 0.7
    return 3.657 + 6.874 * (1e3 * xs) ** -0.488 * math.exp(-57.2 * xs)


def shah_mean(xs: float) -> float:
    """Shah's correlation of the mean Nusselt number (Shah and London 1978)."""
    if xs <= 0.005:
        return 1.615 * xs ** (-1.0 / 3.0) - 0.7
    if xs < 0.03:
        return 1.615 * xs ** (-1.0 / 3.0) - 0.2
    return 3.657 + 0.0499 / xs


def leveque_local(xs: float) -> float:
    return 1.077 * xs ** (-1.0 / 3.0)


def leveque_mean(xs: float) -> float:
    return 1.615 * xs ** (-1.0 / 3.0)


# ---------------------------------------------------------------------------
# Figures


def heated_wall(case: C.Case) -> str:
    """The wall whose Nusselt number a case judges: the south wall when it is
    heated, else the north wall."""
    return "south" if case.walls.split()[0] in ("1", "2") else "north"


def x_star(run: F.Run, case: C.Case, x: float) -> float:
    return (x - case.meta["x_h"]) / (case.meta["dh"] * case.meta["pe"])


def local_along(run: F.Run, case: C.Case) -> Tuple[List[float], List[float]]:
    """x* and the local Nusselt number on Dh of every heated cell."""
    st = F.wall_stations(run, heated_wall(case), case.meta["dh"])
    return [x_star(run, case, s.x) for s in st], [s.nusselt for s in st]


def mean_along(run: F.Run, case: C.Case) -> Tuple[List[float], List[float]]:
    """x* at the east face of every heated cell and the mean Nusselt number
    (1/x*) times the integral of the local one from the start of heating,
    each cell's local value taken over its width."""
    wall = heated_wall(case)
    cols = F.heated_columns(run, wall)
    xs, means, total = [], [], 0.0
    for i in cols:
        a, b = x_star(run, case, run.x[i - 1]), x_star(run, case, run.x[i])
        total += F.nusselt(run, i, case.meta["dh"], wall) * (b - a)
        xs.append(b)
        means.append(total / b)
    return xs, means


def at_x(xs: Sequence[float], values: Sequence[float], x: float) -> float:
    """Value at x, interpolated linearly in log x and log value."""
    for k in range(1, len(xs)):
        if xs[k - 1] <= x <= xs[k]:
            w = math.log(x / xs[k - 1]) / math.log(xs[k] / xs[k - 1])
            return math.exp((1 - w) * math.log(values[k - 1]) + w * math.log(values[k]))
    raise ValueError(f"x* = {x} outside the heated cells")


def nusselt_at_line(run: F.Run, case: C.Case, x: float) -> float:
    """Local Nusselt number at the grid line x from the heat flux, the wall
    temperature and the bulk temperature interpolated linearly between the
    two columns around it."""
    wall = heated_wall(case)
    i = next(i for i in range(2, run.i_end) if run.x_node[i] <= x < run.x_node[i + 1])
    w = (x - run.x_node[i]) / (run.x_node[i + 1] - run.x_node[i])
    mix = lambda f: (1 - w) * f(i) + w * f(i + 1)  # noqa: E731
    q = mix(lambda k: F.wall_heat_flux(run, k, wall))
    tw = mix(lambda k: F.wall_temperature(run, k, wall))
    tb = mix(lambda k: F.bulk_temperature(run, k))
    k_t = run.control.viscosity / run.control.prandtl
    return q * case.meta["dh"] / (k_t * (tw - tb))


# ---------------------------------------------------------------------------
# Report sections: each takes the report, the loaded runs and the cases by
# name, as the sections of run_validation.py do, and the report script's
# helpers it needs (the table and the percentage), so that this module
# never imports the script.

XS_TABLE = (1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 0.01, 0.02, 0.05, 0.1, 0.2)


def developed(rep, runs: Dict[str, F.Run], cs: Dict[str, C.Case], number: int, table, pct) -> None:
    any_case = cs[DEVELOPED[0][0]]
    run0 = runs[DEVELOPED[0][0]]
    rep.add(
        f"## {number}. Heated walls: thermally developed Nusselt numbers\n\n"
        "Walls heated through the wall file `WALLS.INP`: plates of height H = 1 "
        "(Dh = 2H) and a pipe of radius 1 (D = 2R, the axis a symmetry line), uniform "
        f"inlet at t = 1, Re = {RE:g} on Dh, Pr = {PR_DEV:g} (Pe = {RE * PR_DEV:g}, so "
        "axial conduction is negligible). The walls are adiabatic for an unheated entry "
        f"length of {any_case.meta['x_h']:g} H (plates) or 16 R (pipe), long enough "
        "for the velocity to develop, and then held at t = 0 or heated with the flux "
        f"{HEAT_FLUX:g} from there to the outlet at x* = 0.22, x* = (x - x_h) / "
        "(Dh Re Pr). The local Nusselt number q Dh / (k (t_wall - t_bulk)) uses the "
        "wall node's temperature (for a heat-flux wall the temperature the flux "
        "implies) and the mass-weighted bulk temperature; the table gives its value at "
        "x* = 0.15 and its range up to x* = 0.2. Grid: "
        f"{run0.ni - 2} x {run0.nj - 2} cells, uniform across, the cells growing "
        "from the start of heating. Tolerance 0.5 %.\n\n"
    )
    rows, curves = [], []
    for name, _, _, _, ref, label in DEVELOPED:
        run, case = runs[name], cs[name]
        xs, nus = local_along(run, case)
        judged = [v for x, v in zip(xs, nus) if 0.15 <= x <= 0.2]
        nu15 = at_x(xs, nus, 0.15)
        worst = max(judged, key=lambda v: abs(v / ref - 1))
        ok = rep.check(name, abs(worst / ref - 1) < 0.005 and abs(nu15 / ref - 1) < 0.005)
        rows.append(
            [
                f"Nu, {label}",
                f"{nu15:.4f} ({min(judged):.4f} .. {max(judged):.4f})",
                f"{ref:g}",
                pct(worst, ref),
                ok,
                "Shah and London (1978)",
            ]
        )
        curves.append((label, xs, [v / ref for v in nus]))
    rep.add(
        table(
            [
                "quantity",
                "ductflow at x* = 0.15 (range to 0.2)",
                "reference",
                "largest error",
                "within 0.5 %",
                "source of the reference",
            ],
            rows,
        )
    )

    def draw(ax):
        for label, xs, ratio in curves:
            ax.plot(xs, ratio, "-", label=label)
        ax.axhline(1.0, color="k", lw=0.8, ls=":")
        ax.axvspan(0.15, 0.2, color="0.9")
        ax.set_xscale("log")
        ax.set_ylim(0.9, 2.0)
        ax.set_xlabel("x* = (x - x_h) / (Dh Re Pr)")
        ax.set_ylabel("Nu / Nu_developed")
        ax.legend(fontsize=7)

    rep.figure(
        "walls_developed",
        "Local Nusselt number along the heated section over its "
        "developed value; the shaded band is the judged range.",
        draw,
        f"Heated walls after an unheated entry length, Re = {RE:g}, Pr = {PR_DEV:g}",
    )


def graetz(rep, runs: Dict[str, F.Run], cs: Dict[str, C.Case], number: int, table, pct) -> None:
    name, side = (f"walls_graetz_pe{int(RE_GZ * pr)}" for pr in PR_GZ)
    run, case = runs[name], cs[name]
    xs, nus = local_along(run, case)
    xm, means = mean_along(run, case)
    sx, snus = local_along(runs[side], cs[side])
    sxm, smeans = mean_along(runs[side], cs[side])
    # Where the two branches of Shah's local correlation meet.
    b1 = 1.077 * 1e-3 ** (-1.0 / 3.0) - 0.7
    b2 = 3.657 + 6.874 * math.exp(-57.2e-3)
    at01 = 1.077 * 0.01 ** (-1.0 / 3.0) - 0.7
    rows = []
    worst_local = worst_mean = 0.0
    for x in XS_TABLE:
        nl, nm = at_x(xs, nus, x), at_x(xm, means, x)
        gl, gm = graetz_local(x), graetz_mean(x)
        worst_local = max(worst_local, abs(nl / gl - 1))
        worst_mean = max(worst_mean, abs(nm / gm - 1))
        rows.append(
            [
                f"{x:g}",
                f"{nl:.3f}",
                f"{gl:.3f}",
                pct(nl, gl),
                f"{shah_local(x):.3f} ({pct(shah_local(x), gl)})",
                f"{leveque_local(x):.3f}",
                f"{nm:.3f}",
                f"{gm:.3f}",
                pct(nm, gm),
                f"{shah_mean(x):.3f} ({pct(shah_mean(x), gm)})",
                f"{leveque_mean(x):.3f}",
                f"{pct(at_x(sx, snus, x), gl)} / {pct(at_x(sxm, smeans, x), gm)}",
            ]
        )
    ok_local = rep.check("Graetz local Nu", worst_local < 0.01)
    ok_mean = rep.check("Graetz mean Nu", worst_mean < 0.01)
    pe, pe_side = case.meta["pe"], cs[side].meta["pe"]
    rep.add(
        f"## {number}. Thermal entrance of a pipe (Graetz problem)\n\n"
        f"Pipe of radius 1 at Re = {RE_GZ:g} on D, Pr = {case.control.prandtl:g} "
        f"(Pe = {pe:g}), uniform inlet at t = 1; the wall is adiabatic for "
        f"{case.meta['x_h']:g} R, where the velocity profile has developed, and held at "
        "t = 0 from there on (wall file: south record kind 3 on the axis, north record "
        "kind 1 from x_h). Grid: "
        f"{run.ni - 2} x {run.nj - 2} cells, the first heated cell "
        f"{run.x[run.column_at(case.meta['x_h']) + 1] - run.x[run.column_at(case.meta['x_h'])]:.2g}"
        " R wide and the cells growing downstream, the wall cell "
        f"{run.y[run.j_end] - run.y[run.j_end - 1]:.2g} R high. The local Nusselt number "
        "is formed as in the previous comparison, the mean one as (1/x*) times the "
        "integral of the local one from the start of heating. References: the Graetz "
        "series, which neglects axial conduction, with the eigenvalues and constants of "
        "Shah and London (1978) for n <= 4 and the asymptotic ones of Sellars, Tribus "
        "and Klein beyond (400 terms); Shah's correlations (Shah and London 1978) with "
        "their deviation from the series in brackets; the Leveque limits "
        "1.077 x*^(-1/3) (local) and 1.615 x*^(-1/3) (mean). Tolerance 1 % against the "
        "series for 1e-4 <= x* <= 0.2.\n\n"
        "Shah's local correlation is often quoted with its first branch "
        "1.077 x*^(-1/3) - 0.7 up to x* = 0.01; there it gives "
        f"{at01:.3f} against the series' {graetz_local(0.01):.3f} "
        f"({pct(at01, graetz_local(0.01))}). Its two branches meet at x* = 0.001 "
        f"({b1:.2f} and {b2:.2f}), and the second branch follows the series from there "
        "on, so the table and the plot switch branches at 0.001.\n\n"
        f"The last column repeats the comparison for Pe = {pe_side:g} (same grid "
        "rules): the difference at small x* grows as Pe falls. Near the start of heating "
        "the fluid next to the wall moves slowly, and heat is conducted along the axis "
        "as fast as it is carried; the series has no axial conduction. That is why the "
        f"judged run uses Pe = {pe:g}.\n\n"
    )
    rep.add(
        table(
            [
                "x*",
                "local Nu",
                "series",
                "error",
                "Shah",
                "Leveque",
                "mean Nu",
                "series",
                "error",
                "Shah",
                "Leveque",
                f"error at Pe = {pe_side:g}, local / mean",
            ],
            rows,
        )
    )
    rep.add(
        f"\nLargest deviation from the series: local {100 * worst_local:.2f} % "
        f"(within 1 %: {ok_local}), mean {100 * worst_mean:.2f} % (within 1 %: "
        f"{ok_mean}).\n\n"
    )

    def draw(ax):
        fine = [10 ** (-4.2 + 3.6 * k / 200) for k in range(201)]
        ax.loglog(fine, [graetz_local(x) for x in fine], "k-", lw=1, label="Graetz series, local")
        ax.loglog(fine, [graetz_mean(x) for x in fine], "k--", lw=1, label="Graetz series, mean")
        ax.loglog(fine, [shah_local(x) for x in fine], "c:", lw=1.5, label="Shah, local")
        ax.loglog(fine, [shah_mean(x) for x in fine], "m:", lw=1.5, label="Shah, mean")
        ax.loglog(
            fine, [leveque_local(x) for x in fine], "0.6", lw=0.8, ls="-.", label="Leveque limits"
        )
        ax.loglog(fine, [leveque_mean(x) for x in fine], "0.6", lw=0.8, ls="-.")
        keep = [k for k, x in enumerate(xs) if 1e-4 <= x <= 0.25]
        ax.loglog(
            [xs[k] for k in keep][::3],
            [nus[k] for k in keep][::3],
            "o",
            ms=3,
            mfc="none",
            label=f"ductflow local, Pe = {pe:g}",
        )
        keep = [k for k, x in enumerate(xm) if 1e-4 <= x <= 0.25]
        ax.loglog(
            [xm[k] for k in keep][::3],
            [means[k] for k in keep][::3],
            "s",
            ms=3,
            mfc="none",
            label=f"ductflow mean, Pe = {pe:g}",
        )
        ax.set_ylim(3.0, 40.0)
        ax.set_xlabel("x* = (x - x_h) / (D Re Pr)")
        ax.set_ylabel("Nu (local and mean)")
        ax.legend(fontsize=7)

    rep.figure(
        "walls_graetz",
        "Thermal entrance of a pipe at constant wall temperature: "
        "local and mean Nusselt numbers against x*.",
        draw,
        f"Graetz problem: pipe at constant wall temperature, Pe = {pe:g}",
    )


def wall_order(
    rep, runs: Dict[str, F.Run], cs: Dict[str, C.Case], number: int, richardson, orders, table
) -> None:
    rows = []
    grids = ""
    for wall in ("ramp", "step"):
        names = sorted(
            (n for n in cs if n.startswith(f"walls_order_{wall}_g")),
            key=lambda n: cs[n].meta["level"],
        )
        first = cs[names[0]]
        grids = ", ".join(f"{runs[n].ni - 2} x {runs[n].nj - 2}" for n in names)
        for x in (10.0, 12.0, 16.0):
            xs = (x - first.meta["x_h"]) / (first.meta["dh"] * first.meta["pe"])
            vals = [nusselt_at_line(runs[n], cs[n], x) for n in names]
            rr = richardson(vals)
            judged = (
                rep.check(f"order of Nu at x = {x:g}, {wall}", abs(rr["p"] - 2.0) < 0.5)
                if wall == "ramp"
                else "(see text)"
            )
            rows.append(
                [
                    f"local Nu at x = {x:g} (x* = {xs:g}), {wall}",
                    " / ".join(f"{v:.5f}" for v in vals),
                    " / ".join(f"{p:.2f}" for p in orders(vals)[:-1]),
                    f"{rr['p']:.2f}",
                    "2" if wall == "ramp" else "below 2",
                    judged,
                    f"{rr['ext']:.5f}",
                    f"{100 * rr['gci']:.3f} %",
                ]
            )
    rep.add(
        f"## {number}. Grid refinement of a local Nusselt number\n\n"
        "Pipe of radius 1 and length 20 R, Re = 50, Pr = 2 (Pe = 100), the wall "
        "adiabatic up to x = 8 and then cooled in one of two ways: the wall temperature "
        "falling linearly from the inlet temperature 1 at x = 8 to 0 at x = 9 (a wall "
        "record with two stations, the ramp), or held at 0 from x = 8 on (the step). "
        f"Uniform grids {grids} (ratio 2 in both directions), x = 8 and 9 on grid lines "
        "of all. Quantity: the local Nusselt number at grid lines of all grids, heat "
        "flux, wall and bulk temperature interpolated between the columns beside the "
        "line. Observed order, extrapolated value and grid convergence index from the "
        "three finest grids (as in the refinement study above), the order of the coarser "
        "triple beside it.\n\n"
        "The ramp shows the order of the discretisation, 2 (central differencing), "
        "judged within 0.5. The step gives lower orders, falling as the grid is refined. "
        "That is the step, not the wall condition's discretisation: where the wall "
        "temperature jumps, the heat flux is singular, q ~ (x - 8)^(-1/3) as in the "
        "Leveque solution, and the error made in the first cells after the jump is "
        "carried downstream. With the ramp, the same wall code, equations and grids "
        "give order 2.\n\n"
    )
    rep.add(
        table(
            [
                "quantity",
                "coarse .. fine",
                "order, coarser triple",
                "observed order",
                "expected",
                "within 0.5",
                "extrapolated",
                "GCI fine",
            ],
            rows,
        )
    )


def flux_balance(rep, runs: Dict[str, F.Run], cs: Dict[str, C.Case], number: int, table) -> None:
    rows = []
    for name in ("walls_plates_hh", "walls_pipe_h"):
        run = runs[name]
        eb = F.energy_balance(run)
        rise = eb.enthalpy_out - eb.enthalpy_in
        rel = abs(rise - eb.wall_heat) / abs(eb.wall_heat)
        listing = _listing_wall_heat(run.folder)
        rows.append(
            [
                name,
                f"{eb.wall_heat:.7g}",
                f"{listing:.7g}",
                f"{eb.enthalpy_in:.7g}",
                f"{eb.enthalpy_out:.7g}",
                f"{rise:.7g}",
                f"{rel:.2e}",
                rep.check(name + " energy balance", rel < 1e-4),
            ]
        )
    rep.add(
        f"## {number}. Energy balance of heat-flux runs\n\n"
        "The heat-flux runs of the developed comparison: the heat that enters through "
        "the walls (the wall file's flux times the heated wall area, per unit depth or "
        "per radian) against the rise of the bulk enthalpy flow, from the convected and "
        "conducted inflow at the inlet to the convected outflow at the outlet, all from "
        "the restart record; beside it the walls' heat flows that the listing reports. "
        "Tolerance 1e-4 relative.\n\n"
    )
    rep.add(
        table(
            [
                "run",
                "heat in through the walls",
                "listing: south + north",
                "enthalpy in",
                "enthalpy out",
                "rise",
                "relative difference",
                "within 1e-4",
            ],
            rows,
        )
    )


def _listing_wall_heat(folder: str) -> float:
    """Sum of the last output step's south and north wall heat flows."""
    flows = F.read_listing(os.path.join(folder, "OUTC.TXT")).heat_flows[-1]
    return flows.get("SOUTH", 0.0) + flows.get("NORTH", 0.0)
