"""Validation cases with solid blocks on the grid: the backward-facing step
at Re 800 with a grid-refinement study, and a channel whose walls are
conducting layers (conjugate heat transfer), each against its published
figures.

The step's figures are lengths in step heights S from the step face; the
heat figures the Nusselt number of the fluid gap, from the heat that crosses
the layers and the series resistance of layer and fluid.
"""

from __future__ import annotations

import math
import os
from typing import Dict, List, Tuple

import cases as C
import ductflow.figures as F
from ductflow.readers import read_listing

# Backward-facing step of expansion ratio 2: channel of height H = 1 = 2 S,
# 30 H long; the inlet's lower half is closed by a block one cell long, the
# upper half has the developed (parabolic) inflow of mean 1. Re = U H / nu.
STEP_RE = 800.0
STEP_LENGTH = 30.0
STEP_GRIDS: Tuple[Tuple[int, int], ...] = ((600, 80), (900, 120), (1200, 160))
# Published figures at Re 800, in S: primary reattachment on the lower
# wall, separation and reattachment on the upper wall.
STEP_REFERENCES = (
    ("Gartling (1990)", 12.20, 9.70, 20.96),
    ("Erturk (2008), his table against Re, as transcribed", 11.83, None, None),
    ("Boujo and Gallaire (2015), as quoted", 11.82, 9.34, 20.59),
)

# Conjugate channel: fluid gap 2b = 1 (Dh = 2) between two solid layers of
# thickness 0.25 whose outer faces are held at t = 0; developed inflow at
# t = 1; Re = 100 on Dh, Pr = 1.
CONJ_LAYER = 0.25
CONJ_LENGTH = 24.0
CONJ_BIOT = ((5.0, 7.963), (1.0, 8.158))  # Bi = Dh ks / (t kf), Nu of the eigenproblem
CONJ_LIMITS = (7.541, 8.235)  # thin or conducting wall, resistive wall (Shah and London 1978)
CONJ_STATIONS = (12.0, 16.0, 20.0)


def step_name(nx: int, ny: int) -> str:
    return f"step_re800_{nx}x{ny}"


def step_cases() -> List[C.Case]:
    out = []
    for nx, ny in STEP_GRIDS:
        dx = STEP_LENGTH / nx
        c = C.make(
            step_name(nx, ny),
            C.uniform(0.0, STEP_LENGTH, nx),
            C.uniform(0.0, 1.0, ny),
            {"step": dx},
            viscosity=1.0 / STEP_RE,
            max_outer=30000,
        )
        c.control.monitor = c.control.reference = (nx // 2, ny * 3 // 4)
        c.blocks = f"1 1\n-1 {0.9 * dx!r} -1 0.5 0 0\n"
        out.append(c)
    return out


# The step at low Reynolds numbers, with an inlet channel 5 S long upstream
# of the step (the developed profile set at the inlet, 2.5 H before the
# step face), on cells 1/16 H long and 1/64 H high.
LOW_RE = (100.0, 150.0, 200.0, 300.0, 390.0, 400.0)
LOW_INLET = 2.5
# Erturk (2008), computed with the same expansion ratio and parabolic inflow;
# Armaly et al. (1983), experiment, expansion ratio 1.942, read from their
# figure of x1 against Re (+-0.2 S).
ERTURK = {100.0: 2.922, 200.0: 4.982, 300.0: 6.761, 400.0: 8.237}
ARMALY = {100.0: 3.0, 150.0: 4.0, 300.0: 6.6, 390.0: 8.6}


def low_name(re: float) -> str:
    return f"step_re{re:g}_inlet"


def low_cases() -> List[C.Case]:
    out = []
    nx, ny = 480, 64
    dx = STEP_LENGTH / nx
    n_in = int(round(LOW_INLET / dx))
    for re in LOW_RE:
        c = C.make(
            low_name(re),
            C.uniform(0.0, STEP_LENGTH + n_in * dx, nx + n_in),
            C.uniform(0.0, 1.0, ny),
            {"step": n_in * dx},
            viscosity=1.0 / re,
            max_outer=30000,
        )
        c.control.monitor = c.control.reference = ((nx + n_in) // 2, ny * 3 // 4)
        c.blocks = f"1 1\n-1 {(n_in - 0.1) * dx!r} -1 0.5 0 0\n"
        out.append(c)
    return out


# A square cylinder of side D = 1 centred in a channel of height 8 D
# (blockage 1/8), its front face 12 D from the inlet, the channel 30 D long;
# developed (parabolic) inflow of mean 1, so U_max = 1.5; Re = U_max D / nu.
SQUARE_RE = (20.0, 40.0)
SQUARE_CELLS = (10, 20)  # cells per D, in both directions


def breuer_length(re: float) -> float:
    """Recirculation length behind the square over D, steady range 5 < Re < 60."""
    return -0.065 + 0.0554 * re


def square_name(re: float, per: int) -> str:
    return f"square_re{re:g}_{per}"


def square_case(name: str, per: int, re: float, meta: Dict, **control) -> C.Case:
    """The square's channel on `per` cells per D, the pressure reference
    node far downstream, off the axis."""
    nx, ny = 30 * per, 8 * per
    c = C.make(
        name,
        C.uniform(0.0, 30.0, nx),
        C.uniform(0.0, 8.0, ny),
        meta,
        viscosity=1.5 / re,
        **control,
    )
    c.control.monitor = c.control.reference = (nx - 20, ny // 4)
    c.blocks = "1 1\n12 13 3.5 4.5 0 0\n"
    return c


def square_cases() -> List[C.Case]:
    return [
        square_case(square_name(re, per), per, re, {"re": re, "per": per}, max_outer=20000)
        for per in SQUARE_CELLS
        for re in SQUARE_RE
    ]


def recirculation(run: F.Run) -> float:
    """Where u on the row of cells just above the centreline turns positive
    behind the square's rear face (x = 13), less 13."""
    j = max(j for j in range(2, run.nj) if float(run.y_node[j]) < 4.0) + 1
    for i in range(3, run.ni - 1):
        a, b = float(run.u[run.ij(i - 1, j)]), float(run.u[run.ij(i, j)])
        xa, xb = float(run.x_node[i - 1]), float(run.x_node[i])
        if xa > 13.0 and a < 0.0 <= b:
            return xa - a * (xb - xa) / (b - a) - 13.0
    return float("nan")


def square(rep, runs, cs, number: int, table, pct) -> None:
    rows = []
    for re in SQUARE_RE:
        values = [recirculation(runs[square_name(re, per)]) for per in SQUARE_CELLS]
        ref = breuer_length(re)
        ok = rep.check(f"square recirculation at Re {re:g}", abs(values[-1] / ref - 1) < 0.03)
        rows.append(
            [f"L_r/D, Re = {re:g}"]
            + [f"{v:.3f}" for v in values]
            + [f"{ref:.3f}", pct(values[-1], ref), ok]
        )
    rep.add(
        f"## {number}. Square cylinder in a channel, steady wake\n\n"
        "A square of side D = 1, a solid block, centred in a channel of height 8 D "
        "(blockage 1/8), its front face 12 D from the inlet, the channel 30 D long; "
        "developed (parabolic) inflow (block file), Re = U_max D / nu with U_max = 1.5 "
        "times the mean. The recirculation length L_r behind the rear face, from the sign "
        "change of u along the rows next to the centreline, against the fit of Breuer, "
        "Bernsdorf, Zeiser and Durst (2000, Int. J. Heat Fluid Flow 21:186-196) to their "
        "lattice-Boltzmann and finite-volume results for this blockage, L_r/D = -0.065 + "
        "0.0554 Re for 5 < Re < 60 (their channel was 50 D long; the geometry here as "
        "quoted, not checked against the paper). Tolerance 3 % on the finer grid.\n"
    )
    rep.add(
        table(
            ["quantity"]
            + [f"{per} cells per D" for per in SQUARE_CELLS]
            + ["Breuer et al.", "error", "within 3 %"],
            rows,
        )
    )


# The same square and channel above the onset of shedding, with the
# unsteady scheme (three-level implicit) from the uniform start: Re = 100 on
# U_max and D, v monitored 3 D behind the rear face, half a side above the
# axis. Each run: cells per D, time step.
SHED_RE = 100.0
SHED_RUNS: Tuple[Tuple[int, float], ...] = ((10, 0.1), (10, 0.05), (20, 0.1), (20, 0.05))
SHED_TIME = 200.0  # the wake has settled to its period well before t = 150
SHED_SETTLED = 150.0
SHED_ST = 0.14  # Breuer et al. (2000), read from their figure of St against Re
SHED_TOL = 0.005  # the figure read to its second digit


def shed_name(per: int, dt: float) -> str:
    return f"square_shed_re{SHED_RE:g}_{per}_dt{dt:g}".replace(".", "")


def shed_cases() -> List[C.Case]:
    out = []
    for per, dt in SHED_RUNS:
        steps = int(round(SHED_TIME / dt))
        c = square_case(
            shed_name(per, dt),
            per,
            SHED_RE,
            {"per": per, "dt": dt},
            unsteady=True,
            time_steps=steps,
            output_every=steps,
            dt=dt,
            time_blend=1.0,
            max_outer=20,
        )
        # the node whose cell has its corner at x = 16, y = 4.5
        c.control.monitor = (16 * per + 1, 9 * per // 2 + 1)
        out.append(c)
    return out


def monitor_series(run: F.Run) -> Tuple[List[float], List[float]]:
    """Time and v at the monitoring node at the end of every time step, from
    the listing's last outer iteration of each step."""
    listing = read_listing(os.path.join(run.folder, "OUTC.TXT"))
    last = [
        k
        for k in range(len(listing))
        if k + 1 == len(listing) or listing.step[k + 1] != listing.step[k]
    ]
    return [float(listing.times[listing.step[k] - 1]) for k in last], [
        float(listing.monitor[k, 1]) for k in last
    ]


def shedding(times: List[float], vs: List[float]) -> Tuple[float, float, float]:
    """Period from the upward zero crossings of v after SHED_SETTLED (linear
    between steps), the largest departure of a single period from it, and
    the amplitude of v there."""
    ups = [
        times[k] - vs[k] * (times[k + 1] - times[k]) / (vs[k + 1] - vs[k])
        for k in range(len(vs) - 1)
        if times[k] >= SHED_SETTLED and vs[k] < 0.0 <= vs[k + 1]
    ]
    if len(ups) < 3:
        return float("nan"), float("nan"), 0.0
    period = (ups[-1] - ups[0]) / (len(ups) - 1)
    spread = max(abs(b - a - period) for a, b in zip(ups, ups[1:])) / period
    late = [abs(v) for t, v in zip(times, vs) if t >= SHED_SETTLED]
    return period, spread, max(late)


def square_shedding(rep, runs, cs, number: int, table, pct) -> None:
    rows = []
    series = {}
    for per, dt in SHED_RUNS:
        name = shed_name(per, dt)
        times, vs = monitor_series(runs[name])
        series[(per, dt)] = (times, vs)
        period, spread, amp = shedding(times, vs)
        st = 1.0 / (period * 1.5)
        cells = [f"{per}", f"{dt:g}", f"{period / dt:.0f}", f"{period:.4f}", f"{spread:.1e}"]
        cells += [f"{amp:.3f}", f"{st:.4f}", pct(st, SHED_ST)]
        if (per, dt) == SHED_RUNS[-1]:
            settled = spread < 0.005 and amp > 0.05
            ok = rep.check(
                "square shedding Strouhal number", settled and abs(st - SHED_ST) <= SHED_TOL
            )
            cells.append(ok)
        else:
            cells.append("-")
        rows.append(cells)
    rep.add(
        f"## {number}. Square cylinder in a channel, vortex shedding\n\n"
        f"The square and channel of the section before at Re = U_max D / nu = {SHED_RE:g}, "
        "above the onset of shedding (near Re 60 for this blockage, Breuer et al.), run "
        "with the unsteady scheme (three-level implicit, time blending 1) from the uniform "
        f"start to t = {SHED_TIME:g} D / U_mean, at most 20 outer iterations per time step "
        "(most steps end there, the monitored v settled to its five digits within ten). "
        "The symmetric wake is left to break by itself: no disturbance is put in. The "
        "monitoring node lies 3 D behind the rear face and D/2 above the axis; its v at the "
        "end of each time step (the listing's last outer iteration of the step) crosses zero "
        "upwards once a period. The period T is the mean over the crossings after t = "
        f"{SHED_SETTLED:g}, where the shedding has settled (the largest departure of a single "
        "period from the mean is listed), and St = D / (T U_max). Published: Breuer, Bernsdorf, "
        "Zeiser and Durst (2000, Int. J. Heat Fluid Flow 21:186-196), St about 0.14 at Re 100 "
        "for blockage 1/8, read from their figure of St against Re (the value as summarised, "
        "not checked against the paper; their channel was 50 D long, this one 30 D). "
        f"Tolerance: {SHED_TOL:g} either side of {SHED_ST:g}, the figure's value read to its "
        "second digit, on the finest run, whose periods must agree within 0.5 %.\n"
    )
    rep.add(
        table(
            [
                "cells per D",
                "time step",
                "steps per period",
                "period T",
                "largest period departure",
                "largest abs(v)",
                "St",
                "error",
                f"within {SHED_TOL:g}",
            ],
            rows,
        )
    )

    def draw(ax):
        per, dt = SHED_RUNS[-1]
        times, vs = series[(per, dt)]
        ax.plot(times, vs, lw=0.7, label=f"{per} cells per D, time step {dt:g}")
        ax.axvline(SHED_SETTLED, color="0.5", ls=":", lw=0.8)
        ax.set_xlabel("t U_mean / D")
        ax.set_ylabel("v / U_mean at x = 16 D, y = 4.5 D")
        ax.legend(fontsize=8, loc="lower left")

    rep.figure(
        "square_shedding",
        "Cross-stream velocity in the square's wake against time at Re 100, finest run: "
        "the steady symmetric wake breaks into shedding by itself; the period is taken "
        "after the dotted line.",
        draw,
        f"Square cylinder in a channel, blockage 1/8, Re = {SHED_RE:g}",
    )


# Sudden expansion of a pipe, d/D = 0.5: a pipe of diameter d = 1 for 2 d,
# then of diameter D = 2 for 38 d (axisymmetric, the block at the outer wall
# along the first pipe); Hagen-Poiseuille inflow of mean 1 in the first pipe;
# Re = U d / nu; cells d/20 long and d/40 high.
EXPANSION_RE = (50.0, 100.0, 200.0)
EXPANSION_INLET = 2.0
EXPANSION_K = (0.04, 0.09)  # x_R / d = k Re, the range the published figures span


def expansion_name(re: float) -> str:
    return f"expansion_re{re:g}"


def expansion_cases() -> List[C.Case]:
    out = []
    nx, ny = 800, 40
    for re in EXPANSION_RE:
        c = C.make(
            expansion_name(re),
            C.uniform(0.0, 40.0, nx),
            C.uniform(0.0, 1.0, ny),
            {"re": re},
            viscosity=1.0 / re,
            max_outer=30000,
            axisymmetric=True,
        )
        c.control.monitor = c.control.reference = (nx - 10, ny // 4)
        c.blocks = f"1 1\n-1 {EXPANSION_INLET - 0.0125!r} 0.5 2 0 0\n"
        out.append(c)
    return out


def expansion_length(run: F.Run) -> float:
    """Where u in the cells next to the outer wall turns positive past the
    expansion, less the expansion's x."""
    j = run.j_end
    for i in range(3, run.ni - 1):
        a, b = float(run.u[run.ij(i - 1, j)]), float(run.u[run.ij(i, j)])
        xa, xb = float(run.x_node[i - 1]), float(run.x_node[i])
        if xa > EXPANSION_INLET + 0.2 and a < 0.0 <= b:
            return xa - a * (xb - xa) / (b - a) - EXPANSION_INLET
    return float("nan")


def expansion(rep, runs, cs, number: int, table, pct) -> None:
    lengths = {re: expansion_length(runs[expansion_name(re)]) for re in EXPANSION_RE}
    ks = {re: lengths[re] / re for re in EXPANSION_RE}
    spread = max(ks.values()) / min(ks.values()) - 1.0
    linear = rep.check("pipe expansion: x_R linear in Re", spread < 0.05)
    rows = []
    for re in EXPANSION_RE:
        k = ks[re]
        ok = rep.check(
            f"pipe expansion k at Re {re:g}", EXPANSION_K[0] * 0.95 <= k <= EXPANSION_K[1]
        )
        rows.append([f"{re:g}", f"{lengths[re]:.3f}", f"{k:.4f}", ok])
    rep.add(
        f"## {number}. Sudden expansion of a pipe\n\n"
        f"Axisymmetric: a pipe of diameter d = 1 for {EXPANSION_INLET:g} d, then of diameter "
        "D = 2 d (d/D = 0.5; a block along the outer wall of the first pipe), the "
        "Hagen-Poiseuille inflow of mean 1 set at the inlet (block file), Re = U d / nu; "
        "800 x 40 cells (d/20 by d/40). The reattachment length x_R on the outer wall, from "
        "the expansion. Laminar reattachment lengths grow linearly with Re, x_R / d = k Re; "
        "Macagno and Hung (1967, JFM 28:43-64) are usually quoted with k = 0.09 for d/D = 0.5, "
        "a fit to flow visualisation at d/D = 0.63 scaled by step height gives about 0.04 "
        "(the benchmark summary; neither checked against the papers). Tolerance: k constant "
        f"within 5 % ({linear}: {100 * spread:.1f} %), and within the quoted range, its lower "
        "end widened by 5 %. On cells half as large k at Re 100 grows by 1 %.\n"
    )
    rep.add(table(["Re", "x_R / d", "k = x_R / (d Re)", "within 0.04 .. 0.09"], rows))


def conj_name(biot: float) -> str:
    return f"conjugate_bi{biot:g}"


def conj_cases() -> List[C.Case]:
    out = []
    height = 1.0 + 2 * CONJ_LAYER
    for biot, _ in CONJ_BIOT:
        ratio = biot * CONJ_LAYER / 2.0  # ks / kf
        c = C.make(
            conj_name(biot),
            C.uniform(0.0, CONJ_LENGTH, 240),
            C.uniform(0.0, height, 60),
            {"ratio": ratio, "biot": biot},
            viscosity=0.02,
            solve_t=True,
            t_init=1.0,
            max_outer=6000,
        )
        c.control.monitor = c.control.reference = (120, 30)
        top = 1.0 + CONJ_LAYER
        c.blocks = f"2 1\n-1 1e6 -1 {CONJ_LAYER!r} 2 {ratio!r}\n-1 1e6 {top!r} 9 2 {ratio!r}\n"
        # south wall's nodes at their stored 0, north wall held at 0
        c.walls = "0 0 0 0 0\n1 0 0 1e6 0\n"
        out.append(c)
    return out


def all_cases(scale: int = 1) -> List[C.Case]:
    return (
        step_cases()
        + low_cases()
        + conj_cases()
        + square_cases()
        + shed_cases()
        + expansion_cases()
    )


# ---------------------------------------------------------------------------
# Figures


def step_lengths(run: F.Run, step_x: float) -> Tuple[float, float, float]:
    """Lower wall's reattachment, upper wall's separation and reattachment,
    in S = 0.5 from the step face (the figures' own measure)."""
    return F.step_lengths(run, step_x, 0.5)


def step(rep, runs: Dict[str, F.Run], cs: Dict[str, C.Case], number: int, table, pct) -> None:
    rows_grid = []
    results = []
    for nx, ny in STEP_GRIDS:
        name = step_name(nx, ny)
        lengths = step_lengths(runs[name], cs[name].meta["step"])
        results.append(lengths)
        rows_grid.append(
            [f"{nx} x {ny}", f"{STEP_LENGTH / nx:.4g}"] + [f"{v:.3f}" for v in lengths]
        )
    finest = results[-1]
    rows = []
    labels = (
        "lower wall reattachment x1/S",
        "upper wall separation x2/S",
        "upper wall reattachment x3/S",
    )
    for k, label in enumerate(labels):
        refs = [(r[0], r[1 + k]) for r in STEP_REFERENCES]
        values = [v for _, v in refs if v is not None]
        low, high = min(values), max(values)
        ok = rep.check(f"step {label}", low * 0.99 <= finest[k] <= high * 1.01)
        gartling = STEP_REFERENCES[0][1 + k]
        rows.append(
            [
                label,
                f"{finest[k]:.3f}",
                f"{gartling:.2f} ({low:.2f} .. {high:.2f})",
                pct(finest[k], gartling),
                ok,
                "; ".join(f"{src}: {v:.2f}" for src, v in refs if v is not None),
            ]
        )
    rep.add(
        f"## {number}. Backward-facing step, expansion ratio 2, Re = {STEP_RE:g}\n\n"
        "Channel of height H = 1 = 2 S and length 30 H; a solid block (block file) closes "
        "the lower half of the inlet over the first column of cells, so that the inflow "
        "enters above the step with the developed (parabolic) profile of mean 1 "
        "(block file's developed inlet) and the step face lies one cell downstream of the "
        f"inlet. Re = U H / nu = {STEP_RE:g}, outlet with zero gradient. Lengths in step "
        "heights S from the step face: the lower wall's primary reattachment (the corner "
        "eddy at the step's foot passed over), and the upper wall's separation bubble. "
        "Tolerance: within the spread of the published figures, widened by 1 %. "
        "The published figures are those of Gartling (1990, IJNMF 11:953-967, as quoted; the "
        "same geometry and inflow), Erturk (2008, Comput. Fluids 37:633) and Boujo and "
        "Gallaire (2015, JFM 762:361; an inlet channel of 5 S, which shortens the bubbles "
        "a few per cent); Kim and Moin (1985, JCP 59:308, read from a figure) give about "
        "12 S for the lower bubble.\n"
    )
    rep.add(
        table(
            [
                "quantity",
                "ductflow, finest grid",
                "Gartling (spread)",
                "error",
                "within spread",
                "published",
            ],
            rows,
        )
    )
    rep.add("\nGrid refinement (cells, cell length, x1/S, x2/S, x3/S):\n")
    rep.add(table(["grid", "dx / H", "x1/S", "x2/S", "x3/S"], rows_grid))

    def draw(ax):
        name = step_name(*STEP_GRIDS[-1])
        run = runs[name]
        step_x = cs[name].meta["step"]
        xs = [(float(run.x_node[i]) - step_x) / 0.5 for i in range(2, run.ni)]
        for j, label in ((2, "next to the lower wall"), (run.j_end, "next to the upper wall")):
            ax.plot(xs, [float(run.u[run.ij(i, j)]) for i in range(2, run.ni)], label=label)
        ax.axhline(0.0, color="k", lw=0.8)
        for x in finest:
            ax.axvline(x, color="0.5", ls=":", lw=0.8)
        ax.set_xlim(0, 2 * STEP_LENGTH)
        ax.set_xlabel("x / S from the step face")
        ax.set_ylabel("u / U (input units)")
        ax.legend(fontsize=8)

    rep.figure(
        "step_wall_velocity",
        "Velocity of the first row of cells next to each wall along the step's channel, "
        "finest grid; dotted lines at the reattachment and separation points.",
        draw,
        f"Backward-facing step, expansion ratio 2, Re = {STEP_RE:g}",
    )


def conj_figures(run: F.Run, case: C.Case, x: float) -> Tuple[float, float]:
    """At the column nearest x: the heat flux density from the fluid into the
    south layer (its face conductance, harmonic mean of the conductivities)
    and the fluid's bulk temperature."""
    i = min(range(2, run.ni), key=lambda k: abs(float(run.x_node[k]) - x))
    ratio = case.meta["ratio"]
    kf = case.control.viscosity / case.control.prandtl
    j_face = max(j for j in range(2, run.nj) if float(run.y_node[j]) < CONJ_LAYER)
    d_low = CONJ_LAYER - float(run.y_node[j_face])
    d_high = float(run.y_node[j_face + 1]) - CONJ_LAYER
    cond = 1.0 / (d_low / (kf * ratio) + d_high / kf)
    q = cond * (float(run.t[run.ij(i, j_face + 1)]) - float(run.t[run.ij(i, j_face)]))
    flow = heat = 0.0
    for j in range(2, run.nj - 1):
        yc = float(run.y_node[j])
        if CONJ_LAYER < yc < 1.0 + CONJ_LAYER:
            a = float(run.y[j] - run.y[j - 1])
            uu = float(run.u[run.ij(i, j)])
            flow += a * uu
            heat += a * uu * float(run.t[run.ij(i, j)])
    return q, heat / flow


def conjugate(rep, runs, cs, number: int, table, pct) -> None:
    rows = []
    for biot, ref in CONJ_BIOT:
        name = conj_name(biot)
        run, case = runs[name], cs[name]
        kf = case.control.viscosity / case.control.prandtl
        ks = kf * case.meta["ratio"]
        nus = []
        for x in CONJ_STATIONS:
            q, tb = conj_figures(run, case, x)
            resistance = (tb - 0.0) / q  # outer face at 0
            nus.append(2.0 / (kf * (resistance - CONJ_LAYER / ks)))
        nu = nus[-1]
        inside = CONJ_LIMITS[0] < nu < CONJ_LIMITS[1]
        ok = rep.check(f"conjugate Nu, Bi {biot:g}", abs(nu / ref - 1) < 0.01 and inside)
        rows.append(
            [
                f"Nu_R, Bi = {biot:g} (ks/kf = {case.meta['ratio']:g})",
                f"{nu:.3f} ({min(nus):.3f} .. {max(nus):.3f})",
                f"{ref:.3f}",
                pct(nu, ref),
                ok,
                "eigenvalue of the developed problem with the layer's resistance (computed "
                "for this comparison, not a published table); it lies between the published "
                f"limits {CONJ_LIMITS[0]} and {CONJ_LIMITS[1]} (Shah and London 1978), as "
                "does ductflow's",
            ]
        )
    rep.add(
        f"## {number}. Conducting walls: conjugate heat transfer in a channel\n\n"
        "Parallel plates with a fluid gap 2b = 1 (Dh = 2) between two solid layers of "
        f"thickness {CONJ_LAYER:g} whose outer faces are held at t = 0 (the south wall's "
        "nodes, the north wall by the wall file), both layers conducting blocks of the "
        "block file; developed inflow at t = 1, Re = 100 on Dh, Pr = 1. Where the "
        "temperature has developed, the heat flux q through a layer and the bulk "
        "temperature t_b give the series resistance R = (t_o - t_b) / q = t / ks + "
        "Dh / (Nu_R kf); Nu_R lies between the isothermal value (a conducting wall) and "
        "the heat-flux value (a resistive wall), and for Bi = Dh ks / (t kf) is the "
        "eigenvalue listed. Grid 240 x 60 cells, the layers 10 cells thick; Nu_R at "
        f"x = {CONJ_STATIONS[-1]:g} (range over x = "
        f"{', '.join(f'{x:g}' for x in CONJ_STATIONS)}). Tolerance 1 %.\n"
    )
    rep.add(table(["quantity", "ductflow", "reference", "error", "within 1 %", "source"], rows))


def low_reynolds(rep, runs, cs, number: int, table, pct) -> None:
    rows = []
    computed = {}
    for re in LOW_RE:
        name = low_name(re)
        x1, x2, x3 = step_lengths(runs[name], cs[name].meta["step"])
        computed[re] = x1
        cells = []
        if re in ERTURK:
            ok = rep.check(f"step x1 at Re {re:g} against Erturk", abs(x1 / ERTURK[re] - 1) < 0.02)
            cells += [f"{ERTURK[re]:.3f}", pct(x1, ERTURK[re]), ok]
        else:
            cells += ["-", "-", "-"]
        if re in ARMALY:
            ok = rep.check(
                f"step x1 at Re {re:g} against Armaly",
                abs(x1 - ARMALY[re]) <= 0.2 + 0.05 * ARMALY[re],
            )
            cells += [f"{ARMALY[re]:.1f}", pct(x1, ARMALY[re]), ok]
        else:
            cells += ["-", "-", "-"]
        upper = f"{x2:.2f} .. {x3:.2f}" if not math.isnan(x2) else "none"
        rows.append([f"{re:g}", f"{x1:.3f}"] + cells + [upper])
    rep.add(
        f"## {number}. Backward-facing step at low Reynolds numbers\n\n"
        "The step of section 13 (expansion ratio 2, developed inflow) with an inlet channel "
        f"{2 * LOW_INLET:g} S long upstream of the step face: the block closes the lower half "
        "of the channel from the inlet to the step, the developed profile is set at the "
        "inlet. Grid: cells 1/16 H long and 1/64 H high (520 x 64 cells). Primary "
        "reattachment length x1/S against the computations of Erturk (2008, Comput. Fluids "
        "37:633-655, his table of x1 against Re, as transcribed; tolerance 2 %) and the "
        "experiment of Armaly, Durst, Pereira and Schonung (1983, JFM 127:473-496, their "
        "figure of x1 against Re, read to +-0.2 S, expansion ratio 1.942, a long inlet "
        "channel; the flow was two-dimensional below Re 400; tolerance 0.2 S and 5 %). "
        "Re = U H / nu, which is Armaly's U 2h / nu for this expansion ratio. Without the "
        "inlet channel, the inflow set at the step plane, the bubble at Re 100 comes out "
        "about 8 % longer: the step draws the flow towards its corner upstream, which a "
        "profile fixed at the step plane does not allow. Near Re 400 the experiment's "
        "bubble grows longer than two-dimensional computations give (about 8.0 to 8.2 S at "
        "Re 390), as the flow there begins to turn three-dimensional.\n"
    )
    rep.add(
        table(
            [
                "Re",
                "x1/S ductflow",
                "Erturk",
                "error",
                "within 2 %",
                "Armaly",
                "error",
                "within 0.2 S + 5 %",
                "upper bubble x2/S .. x3/S",
            ],
            rows,
        )
    )

    def draw(ax):
        res = sorted(computed)
        ax.plot(res, [computed[r] for r in res], "o-", label="ductflow")
        ax.plot(
            sorted(ERTURK),
            [ERTURK[r] for r in sorted(ERTURK)],
            "s",
            mfc="none",
            label="Erturk (2008), computed",
        )
        ax.errorbar(
            sorted(ARMALY),
            [ARMALY[r] for r in sorted(ARMALY)],
            yerr=0.2,
            fmt="^",
            mfc="none",
            capsize=3,
            label="Armaly et al. (1983), experiment",
        )
        ax.set_xlabel("Re = U H / nu")
        ax.set_ylabel("x1 / S, lower wall reattachment")
        ax.legend(fontsize=8)

    rep.figure(
        "step_low_re",
        "Primary reattachment length behind the step against the Reynolds number: ductflow "
        "with an inlet channel of 5 S, Erturk's computations and Armaly's experiment.",
        draw,
        "Backward-facing step, expansion ratio 2: reattachment length",
    )
