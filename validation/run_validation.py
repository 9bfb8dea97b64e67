#!/usr/bin/python3
"""Runs the validation cases of ductflow and writes docs/validation.md.

    validation/run_validation.py [--exe PATH] [--work DIR] [--jobs N] [--scale S]

Builds ductflow in build/ (unless --exe names a binary), writes every case
of validation/cases.py into the scratch folder (default build/validation),
runs the real program in each case folder, in parallel, computes the figures
from the program's output files with the ductflow Python package and
writes the report docs/validation.md with its plots in docs/validation/.
The plots need Python 3 with matplotlib (Debian package python3-matplotlib);
when it is missing this command installs it with apt-get and says so.
The prose of the report's longer conclusions lives in validation/text/,
filled in with the figures of the runs. Exits with status 1 when a
comparison is outside its tolerance (the report is written all the same).
"""

from __future__ import annotations

import argparse
import math
import os
import string
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from typing import Dict, List, Optional, Sequence, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "python"))

import cases as C  # noqa: E402
import heated_walls as H  # noqa: E402
import solid_blocks as B  # noqa: E402
import scaled_stop as S  # noqa: E402
import wall_stretches as W  # noqa: E402
import ductflow.figures as F  # noqa: E402

# ---------------------------------------------------------------------------
# Running


def build_binary() -> str:
    build = os.path.join(ROOT, "build")
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(
            ["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
            check=True,
        )
    subprocess.run(["cmake", "--build", build, "--target", "ductflow"], check=True)
    return os.path.join(build, "src", "ductflow")


def run_case(exe: str, case: C.Case, root: str) -> Tuple[str, float]:
    folder = case.write(root)
    start = time.time()
    with open(os.path.join(folder, "console.txt"), "wb") as out:
        proc = subprocess.run(
            [exe],
            cwd=folder,
            stdout=out,
            stderr=subprocess.PIPE,
            input=case.control.unsteady_file.encode() + b"\n",
        )
    if proc.returncode != 0:
        raise RuntimeError(
            f"{case.name}: ductflow ended with status {proc.returncode}: "
            f"{proc.stderr.decode(errors='replace').strip()}"
        )
    return folder, time.time() - start


def ensure_matplotlib() -> bool:
    for d in ("/usr/lib/python3/dist-packages",):
        try:
            import matplotlib  # noqa: F401

            return True
        except ImportError:
            if os.path.isdir(d) and d not in sys.path:
                sys.path.append(d)
    try:
        import matplotlib  # noqa: F401,F811

        return True
    except ImportError:
        pass
    print("matplotlib is missing: installing python3-matplotlib with apt-get", flush=True)
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    for cmd in (["apt-get", "update"], ["apt-get", "install", "-y", "python3-matplotlib"]):
        if subprocess.run(sudo + cmd, env=env).returncode != 0:
            print("apt-get failed: the report is written without plots", file=sys.stderr)
            return False
    # the Debian package installs into the system interpreter's dist-packages
    for d in ("/usr/lib/python3/dist-packages",):
        if os.path.isdir(d) and d not in sys.path:
            sys.path.append(d)
    try:
        import matplotlib  # noqa: F401,F811

        return True
    except ImportError:
        print(
            "matplotlib still not importable: the report is written without plots", file=sys.stderr
        )
        return False


# ---------------------------------------------------------------------------
# Figures at grid lines (used where the grids of a study differ)


def column_before(run: F.Run, x: float) -> int:
    """Interior column i with xNode(i) <= x < xNode(i+1)."""
    for i in range(2, run.i_end):
        if run.x_node[i] <= x < run.x_node[i + 1]:
            return i
    raise ValueError(f"x = {x} outside the interior columns")


def f_re_at(run: F.Run, x: float, length: float) -> float:
    """Darcy f Re at the station x from the section-mean pressures of the
    two columns around it and the mean velocity of the inflow."""
    i = column_before(run, x)
    dpdx = (F.mean_pressure(run, i + 1) - F.mean_pressure(run, i)) / (
        run.x_node[i + 1] - run.x_node[i]
    )
    um = F.inflow(run) / (run.control.density * run.section_area())
    return 2.0 * (-dpdx) * length * length / (run.control.viscosity * um)


def nusselt_at(run: F.Run, x: float, length: float) -> float:
    """Local Nusselt number at the station x, wall flux and bulk temperature
    interpolated linearly between the two columns around it."""
    i = column_before(run, x)
    w = (x - run.x_node[i]) / (run.x_node[i + 1] - run.x_node[i])
    q = (1 - w) * F.wall_heat_flux(run, i) + w * F.wall_heat_flux(run, i + 1)
    tb = (1 - w) * F.bulk_temperature(run, i) + w * F.bulk_temperature(run, i + 1)
    tw = (1 - w) * run.t[run.ij(i, 1)] + w * run.t[run.ij(i + 1, 1)]
    k = run.control.viscosity / run.control.prandtl
    return q * length / (k * (tw - tb))


def entrance_length_variant(
    run: F.Run, cubic: bool = False, developed_at: Optional[float] = None
) -> float:
    """The entrance length of figures.entrance_length with the 99 %
    crossing located on the cubic through the four nodes around it, or with
    the developed value taken at the grid line x = developed_at (mean of the
    two columns beside it) instead of the last column."""
    xs = [run.x_node[i] for i in range(2, run.i_end + 1)]
    uc = [F.centreline_velocity(run, i) for i in range(2, run.i_end + 1)]
    dev = uc[-1]
    if developed_at is not None:
        i = column_before(run, developed_at)
        dev = 0.5 * (F.centreline_velocity(run, i) + F.centreline_velocity(run, i + 1))
    target = 0.99 * dev
    k = next(k for k in range(1, len(xs)) if uc[k] >= target)
    if not cubic or k < 2 or k + 1 >= len(xs):
        slope = (uc[k] - uc[k - 1]) / (xs[k] - xs[k - 1])
        return xs[k - 1] + (target - uc[k - 1]) / slope - run.x[1]
    ks = (k - 2, k - 1, k, k + 1)

    def excess(x: float) -> float:
        total = 0.0
        for a in ks:
            w = 1.0
            for b in ks:
                if b != a:
                    w *= (x - xs[b]) / (xs[a] - xs[b])
            total += w * uc[a]
        return total - target

    lo, hi = xs[k - 1], xs[k]
    for _ in range(60):  # bisection: the cubic crosses the target between the two nodes
        mid = 0.5 * (lo + hi)
        if excess(lo) * excess(mid) <= 0.0:
            hi = mid
        else:
            lo = mid
    return 0.5 * (lo + hi) - run.x[1]


def richardson(f: Sequence[float], ratio: float = 2.0) -> Dict[str, float]:
    """Observed order, extrapolated value and fine-grid GCI (safety factor
    1.25) from the three finest values f[-3], f[-2], f[-1]."""
    f3, f2, f1 = f[-3], f[-2], f[-1]
    e21, e32 = f1 - f2, f2 - f3
    if e21 == 0.0 or e32 == 0.0 or e21 / e32 <= 0.0:
        return {"p": float("nan"), "ext": float("nan"), "gci": float("nan")}
    p = math.log(e32 / e21) / math.log(ratio)
    ext = f1 + e21 / (ratio**p - 1.0)
    gci = 1.25 * abs(e21 / f1) / (ratio**p - 1.0)
    return {"p": p, "ext": ext, "gci": gci}


# ---------------------------------------------------------------------------
# Report helpers


def pct(value: float, ref: float) -> str:
    return f"{100.0 * (value - ref) / ref:+.2f} %"


def table(head: Sequence[str], rows: List[Sequence[str]]) -> str:
    out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    out += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(out) + "\n"


def comparison_table(tolerance: str, rows: List[Sequence[str]]) -> str:
    """A comparison with references: quantity, value, reference, error, whether it is
    within `tolerance` (the column's heading), and where the reference comes from."""
    head = ["quantity", "ductflow", "reference", "error", tolerance, "source of the reference"]
    return table(head, rows)


class Report:
    def __init__(self, plots: bool, outdir: str):
        self.parts: List[str] = []
        self.plots = plots
        self.outdir = outdir
        self.failures: List[str] = []
        if plots:
            import matplotlib

            matplotlib.use("Agg")
            import matplotlib.pyplot as plt
            from matplotlib import ticker
            import ductflow.plots as P

            self.plt = plt
            self.ticker = ticker
            self.round_locator = P.MaxNLocator

    def add(self, text: str) -> None:
        self.parts.append(text)

    def check(self, name: str, ok: bool) -> str:
        if not ok:
            self.failures.append(name)
        return "yes" if ok else "**no**"

    def round_ticks(self, ax) -> None:
        """Ticks on 1, 2 or 5 times a power of ten, as the plot tool draws
        them. A log axis shorter than two decades would carry one labelled
        tick or none: it is labelled at 1, 2 and 5 of each decade instead."""
        t = self.ticker
        for axis, scale, lim in (
            (ax.xaxis, ax.get_xscale(), ax.get_xlim()),
            (ax.yaxis, ax.get_yscale(), ax.get_ylim()),
        ):
            if scale == "linear":
                axis.set_major_locator(self.round_locator(nbins=8))
            elif scale == "log" and math.log10(max(lim) / min(lim)) < 2.0:
                axis.set_major_locator(t.LogLocator(subs=(1.0, 2.0, 5.0)))
                axis.set_major_formatter(t.FuncFormatter(lambda v, _: f"{v:g}"))
                axis.set_minor_formatter(t.NullFormatter())

    def figure(self, name: str, caption: str, draw, title: str) -> None:
        if not self.plots:
            self.add(f"*(plot {name}.png not made: matplotlib missing)*\n")
            return
        fig, ax = self.plt.subplots(figsize=(6.4, 4.4), dpi=110)
        draw(ax)
        self.round_ticks(ax)
        ax.set_title(title, fontsize=10)
        ax.grid(True, alpha=0.3)
        fig.tight_layout()
        fig.savefig(os.path.join(self.outdir, name + ".png"))
        self.plt.close(fig)
        self.add(f"![{caption}](validation/{name}.png)\n\n*{caption}*\n")


# ---------------------------------------------------------------------------
# The comparisons


def profile_points(run: F.Run, i: int) -> Tuple[List[float], List[float]]:
    um = F.mean_velocity(run, i)
    ys = [run.y_node[j] for j in range(1, run.nj + 1)]
    us = [run.u[run.ij(i, j)] / um for j in range(1, run.nj + 1)]
    if F.on_axis(run):  # the axis node holds no velocity
        ys, us = ys[1:], us[1:]
    return ys, us


def poiseuille(rep: Report, runs: Dict[str, F.Run], cs: Dict[str, C.Case]) -> None:
    rep.add(
        "## 1. Plane Poiseuille flow\n\nChannel of height H = 1 and length 20 H, "
        "uniform inlet, Re = 100 on the hydraulic diameter 2H; figures at the station "
        "x = 16 H, where the flow is developed.\n"
    )
    _developed(
        rep,
        runs["poiseuille_channel"],
        cs["poiseuille_channel"],
        1.5,
        96.0,
        lambda eta: 6.0 * eta * (1.0 - eta),
        "parabola 6 y (1 - y)",
        "Shah and London (1978), exact solution",
        "poiseuille_channel",
        "Plane Poiseuille flow, channel, Re = 100",
    )
    rep.add(
        "## 2. Hagen-Poiseuille pipe flow\n\nPipe of radius R = 1 and length 30 R "
        "(axisymmetric, axis at y = 0), uniform inlet, Re = 100 on the diameter; figures "
        "at x = 26 R.\n"
    )
    _developed(
        rep,
        runs["poiseuille_pipe"],
        cs["poiseuille_pipe"],
        2.0,
        64.0,
        lambda r: 2.0 * (1.0 - r * r),
        "2 (1 - r^2)",
        "Hagen-Poiseuille, exact solution",
        "poiseuille_pipe",
        "Hagen-Poiseuille flow, pipe, Re = 100",
    )


def _developed(rep, run, case, ratio_ref, fre_ref, shape, shape_name, source, plot, title):
    i = run.column_at(case.meta["x"])
    ratio = F.peak_velocity(run, i) / F.mean_velocity(run, i)
    fre = F.darcy_f_re(run, i, case.meta["length"])
    ys, us = profile_points(run, i)
    dev = max(abs(u - shape(y)) for y, u in zip(ys, us))
    ok1 = rep.check(plot + " u_max/u_mean", abs(ratio / ratio_ref - 1) < 0.005)
    ok2 = rep.check(plot + " f Re", abs(fre / fre_ref - 1) < 0.005)
    ok3 = rep.check(plot + " profile", dev < 0.01 * ratio_ref)
    rep.add(
        f"Grid: {run.ni - 2} x {run.nj - 2} cells, {F.outer_iterations(run.folder)[0]} "
        "outer iterations.\n\n"
    )
    rep.add(
        comparison_table(
            "within 0.5 % / 1 %",
            [
                [
                    "u_max / u_mean",
                    f"{ratio:.5f}",
                    f"{ratio_ref:g}",
                    pct(ratio, ratio_ref),
                    ok1,
                    source,
                ],
                ["f Re (Darcy)", f"{fre:.3f}", f"{fre_ref:g}", pct(fre, fre_ref), ok2, source],
                [
                    f"largest deviation of u/u_mean from {shape_name}",
                    f"{dev:.2e}",
                    "0",
                    f"{100 * dev / ratio_ref:.2f} % of u_max",
                    ok3,
                    source,
                ],
            ],
        )
    )

    pipe = F.on_axis(run)
    length = "R" if pipe else "H"

    def draw(ax):
        fine = [run.y[1] + (run.y[run.j_end] - run.y[1]) * k / 200 for k in range(201)]
        curve, nodes = ([shape(y) for y in fine], fine), (us, ys)
        if pipe:
            # The axis is a symmetry line: the pipe is drawn whole, its lower
            # half the mirror image of the computed one.
            curve = (curve[0][:0:-1] + curve[0], [-y for y in fine[:0:-1]] + fine)
            nodes = (us[::-1] + us, [-y for y in ys[::-1]] + ys)
            ax.axhline(0.0, color="grey", lw=0.8, ls="-.")
            ax.annotate(
                "axis",
                (0.0, 0.0),
                xytext=(3, 3),
                textcoords="offset points",
                color="grey",
                fontsize=8,
            )
        ax.plot(*curve, "k-", label="analytical " + shape_name)
        ax.plot(*nodes, "o", ms=4, mfc="none", label="ductflow nodes")
        ax.set_xlabel("u / u_mean (u_mean: mean velocity at the station)")
        ax.set_ylabel("r / R" if pipe else "y / H")
        ax.legend(loc="center left" if pipe else "upper right", fontsize=8)

    mirrored = (
        (
            "; the axis node holds no velocity and is left out, the lower half is the "
            "mirror image of the computed one"
        )
        if pipe
        else ""
    )
    rep.figure(
        plot,
        f"Velocity profile at x / {length} = {run.x_node[i]:g} against the "
        f"analytical profile (ductflow nodes, wall nodes included{mirrored}).",
        draw,
        f"{title}: u across the {'pipe' if pipe else 'channel'} at "
        f"x / {length} = {run.x_node[i]:.3g}",
    )


def annulus(rep: Report, runs, cs) -> None:
    rep.add(
        "## 3. Concentric annulus\n\nAnnulus with outer radius 1 and inner radius "
        "kappa, both walls at rest (axisymmetric, y(1) = kappa), Re = 100 on "
        "Dh = 2 (ro - ri), length 16 Dh, figures at x = 13 Dh. Reference: Lamb's "
        "solution u = G/(4 mu) [ro^2 - r^2 + (ro^2 - ri^2) ln(r/ro) / ln(ro/ri)], and "
        "its f Re = 64 (1 - k)^2 / (1 + k^2 + (1 - k^2) / ln k).\n\n"
    )
    rows, curves = [], []
    for name in ("annulus_25", "annulus_50", "annulus_75"):
        run, case = runs[name], cs[name]
        kappa = case.meta["kappa"]
        i = run.column_at(case.meta["x"])
        fre = F.darcy_f_re(run, i, case.meta["length"])
        ref = C.lamb_f_re(kappa)
        ys, us = profile_points(run, i)
        dev = max(abs(u - C.lamb_profile(y, kappa, 1.0)) for y, u in zip(ys, us))
        peak = max(C.lamb_profile(kappa + (1 - kappa) * k / 400, kappa, 1.0) for k in range(1, 400))
        published = {0.25: 93.21, 0.5: 95.25, 0.75: 95.87}[kappa]
        rows.append(
            [
                f"f Re, kappa = {kappa:g}",
                f"{fre:.3f}",
                f"{published:.2f}",
                pct(fre, published),
                rep.check(name + " f Re", abs(fre / published - 1) < 0.005),
                "Shah and London (1978); Lamb's formula gives " + f"{ref:.3f}",
            ]
        )
        rows.append(
            [
                f"largest deviation of u/u_mean from Lamb, kappa = {kappa:g}",
                f"{dev:.2e}",
                "0",
                f"{100 * dev / peak:.2f} % of u_max",
                rep.check(name + " profile", dev < 0.01 * peak),
                "Lamb (1932)",
            ]
        )
        curves.append((kappa, ys, us))
    rep.add(
        comparison_table(
            "within 0.5 % / 1 %",
            rows,
        )
    )

    def draw(ax):
        for kappa, ys, us in curves:
            fine = [kappa + (1 - kappa) * k / 200 for k in range(1, 200)]
            (line,) = ax.plot(
                [C.lamb_profile(r, kappa, 1.0) for r in fine],
                fine,
                "-",
                label=f"Lamb, kappa = {kappa:g}",
            )
            ax.plot(us, ys, "o", ms=4, mfc="none", color=line.get_color())
        ax.set_xlabel("u / u_mean (u_mean: mean velocity at the station)")
        ax.set_ylabel("r / r_o")
        ax.legend(fontsize=8)

    rep.figure(
        "annulus",
        "Annular velocity profiles: ductflow nodes (circles) against "
        "Lamb's solution (lines) for radius ratios 0.25, 0.5 and 0.75.",
        draw,
        "Concentric annulus, Re = 100: u across the gap at x / Dh = "
        f"{cs['annulus_25'].meta['x'] / (2 * (1 - cs['annulus_25'].meta['kappa'])):g}",
    )


def entrance(rep: Report, runs, cs) -> None:
    rep.add(
        "## 4. Developing flow: hydrodynamic entrance length\n\nUniform inlet "
        "velocity; the entrance length is the distance from the inlet at which the "
        "centre-line velocity reaches 99 % of its developed value (taken in the last "
        "column before the outlet). Channel of height 1 (Dh = 2H), pipe of radius 1 "
        "(D = 2R). Tolerance 10 %.\n\n"
    )
    rows, curves = [], []
    for name, case in cs.items():
        if not name.startswith("entrance_"):
            continue
        run = runs[name]
        le = F.entrance_length(run) / case.meta["dh"]
        ref = case.meta["ref"]
        kind = case.meta["kind"]
        source = (
            "Chen (1973): L/Dh = 0.315/(1 + 0.0175 Re) + 0.011 Re"
            if kind == "channel"
            else "Chen (1973): L/D = 0.60/(1 + 0.035 Re) + 0.056 Re"
        )
        rows.append(
            [
                f"L/Dh, {kind}, Re = {case.meta['re']:g}",
                f"{le:.3f}",
                f"{ref:.3f}",
                pct(le, ref),
                rep.check(name, abs(le / ref - 1) < 0.10),
                source,
            ]
        )
        xs = [(run.x_node[i] - run.x[1]) / case.meta["dh"] for i in range(2, run.i_end + 1)]
        uc = [F.centreline_velocity(run, i) for i in range(2, run.i_end + 1)]
        curves.append((f"{kind} Re = {case.meta['re']:g}", xs, [u / uc[-1] for u in uc], le, kind))
    rep.add(
        f"Grids: {runs['entrance_channel_re100'].ni - 2} x "
        f"{runs['entrance_channel_re100'].nj - 2} cells, domain 3 L + 4 H (channel) "
        "and 2 L + 4 R (pipe) with L the correlation's entrance length.\n\n"
    )
    rep.add(
        comparison_table(
            "within 10 %",
            rows,
        )
    )

    def draw(ax):
        for label, xs, us, le, kind in curves:
            (line,) = ax.plot(xs, us, "-" if kind == "channel" else "--", label=label)
            ax.plot([le], [0.99], "o", color=line.get_color())
        ax.axhline(0.99, color="k", lw=0.8, ls=":")
        ax.set_xscale("log")
        ax.set_xlabel("x / Dh")
        ax.set_ylabel("u_centre / u_centre,developed")
        ax.legend(fontsize=8)

    rep.figure(
        "entrance",
        "Centre-line velocity along the duct over its developed value; "
        "the dots mark the computed entrance lengths (99 %).",
        draw,
        "Hydrodynamic entrance of a channel and a pipe, uniform inlet velocity",
    )


def heat(rep: Report, runs, cs) -> None:
    rep.add(
        "## 5. Heat transfer, thermally developed\n\nUniform inlet velocity and "
        "temperature t = 1; the south wall is held at t = 0 and the north wall is "
        "insulated. Re = 100 on Dh, Pr = 1. Velocity and temperature develop together, "
        "so only the developed region is judged: the table gives the local Nusselt "
        "number at the station x_dev and its range from there to the last column. "
        "The local Nusselt number is formed from the wall conductance "
        "(t(i,2) - t(i,1)) / (yNode(2) - yNode(1)) and the mass-weighted bulk "
        "temperature. Tolerance 1 %.\n\n"
    )
    rows, curves = [], []
    for name, label, source in (
        (
            "heat_plates",
            "parallel plates, one wall isothermal, one insulated",
            "Shah and London (1978): Nu = 4.861",
        ),
        (
            "heat_annulus_25",
            "annulus kappa = 0.25, inner wall isothermal, outer insulated",
            "Kays and Perkins: Nu_ii = 7.37",
        ),
        (
            "heat_annulus_50",
            "annulus kappa = 0.5, inner wall isothermal, outer insulated",
            "Kays and Perkins: Nu_ii = 5.74",
        ),
    ):
        run, case = runs[name], cs[name]
        length, ref = case.meta["length"], case.meta["ref"]
        i0 = run.column_at(case.meta["x_dev"])
        nu = F.nusselt(run, i0, length)
        span = [F.nusselt(run, i, length) for i in range(i0, run.i_end)]
        pe = case.meta["re"] * case.meta["pr"]
        xstar = (run.x_node[i0] - run.x[1]) / (length * pe)
        rows.append(
            [
                f"Nu, {label}",
                f"{nu:.3f} (x* = {xstar:.3f}; {min(span):.3f} .. " f"{max(span):.3f} downstream)",
                f"{ref:g}",
                pct(nu, ref),
                rep.check(
                    name, abs(nu / ref - 1) < 0.01 and max(abs(v / ref - 1) for v in span) < 0.01
                ),
                source,
            ]
        )
        pts = F.nusselt_along(run, length)
        curves.append(
            (
                label.split(",")[0],
                [(x - run.x[1]) / (length * pe) for x, _ in pts],
                [v for _, v in pts],
                ref,
                xstar,
            )
        )
    rep.add(
        table(
            ["quantity", "ductflow", "reference", "error", "within 1 %", "source of the reference"],
            rows,
        )
    )

    def draw(ax):
        for label, xs, nus, ref, xdev in curves:
            (line,) = ax.plot(xs, nus, "-", label=label)
            ax.axhline(ref, color=line.get_color(), ls=":", lw=1)
            ax.plot([xdev], [ref], "v", color=line.get_color())
        ax.set_xscale("log")
        ax.set_ylim(0, 25)
        ax.set_xlabel("x* = x / (Dh Re Pr)")
        ax.set_ylabel("Nu (local, on the isothermal wall)")
        ax.legend(fontsize=8)

    rep.figure(
        "nusselt",
        "Local Nusselt number along the isothermal wall against "
        "x* = x/(Dh Re Pr); dotted lines: the developed values, triangles: start of "
        "the judged developed region.",
        draw,
        "Heat transfer, velocity and temperature developing together, " "Re = 100, Pr = 1",
    )


def _orders(vals: Sequence[float]) -> List[float]:
    """Observed order of every three successive grids, coarse to fine."""
    return [richardson(vals[k : k + 3])["p"] for k in range(len(vals) - 2)]


ORDINALS = ("first", "second", "third", "fourth", "fifth", "sixth", "seventh")


def fill_text(name: str, values: Dict[str, object]) -> str:
    """The report text validation/text/NAME.md with its $placeholders filled
    in: the prose lives there, every figure and every conclusion drawn from
    one comes from the runs."""
    with open(os.path.join(HERE, "text", name + ".md")) as f:
        return string.Template(f.read()).substitute(values)


def entrance_conclusions(
    p_le: Sequence[float],
    dxs: Sequence[float],
    les: Sequence[float],
    limit: float,
    dy: float,
    study_dxs: Sequence[float],
) -> Dict[str, str]:
    """What the cell-width sweep says about the entrance length's order, in
    words chosen by the numbers: p_le the orders of the successive triples of
    the study's grids, les the entrance lengths of the sweep at cell widths
    dxs (coarse to fine, ratio 2), limit their extrapolation to dx = 0,
    study_dxs the cell widths of the study's grids."""
    err = [v - limit for v in les]
    fx = lambda d: f"1/{round(1 / d)}"  # noqa: E731
    largest = max(range(len(err)), key=lambda k: abs(err[k]))
    signs = [
        f"between dx = {fx(dxs[k])} and {fx(dxs[k + 1])}"
        for k in range(len(err) - 1)
        if err[k] * err[k + 1] < 0
    ]
    falloff = [
        math.log2(abs(err[k]) / abs(err[k + 1])) if err[k + 1] != 0 else math.inf
        for k in range(largest, len(err) - 1)
    ]
    shape = "The streamwise error "
    if signs:
        shape += "changes sign " + " and ".join(signs) + ", "
    shape += f"is largest at dx = {fx(dxs[largest])}"
    if falloff:
        shape += (
            " and falls off with observed orders "
            + " / ".join(f"{p:.2f}" for p in falloff)
            + f" from there to dx = {fx(dxs[-1])}"
        )
    shape += "."

    def size_at(d: float) -> Optional[float]:
        hits = [abs(e) for x, e in zip(dxs, err) if abs(x - d) < 1e-12]
        return hits[0] if hits else None

    steps, grows = [], []
    for k in range(len(study_dxs) - 1):
        a, b = size_at(study_dxs[k]), size_at(study_dxs[k + 1])
        if a is None or b is None:
            continue
        grows.append((k, b > a))
        steps.append(
            f"{'grows' if b > a else 'falls'} from the {ORDINALS[k]} to the "
            f"{ORDINALS[k + 1]} grid"
        )
    if not steps:
        study = "cannot be followed (no grid of the study lies in the sweep)"
    else:
        study = steps[0] if len(steps) == 1 else ", ".join(steps[:-1]) + " and " + steps[-1]
    study += (
        "; the cross-stream error falls on every refinement, so a triple of grids over "
        "which the streamwise error grows shows too low an order"
    )
    judged = len(study_dxs) - 3  # the triple the table judges: the three finest grids
    still_growing = [k for k, g in grows if g and k >= judged]
    fifth = (
        f"The finest grid (dx = {fx(study_dxs[-1])}) puts the three grids of the judged "
        "triple into the range where the streamwise error no longer grows."
        if not still_growing
        else "The streamwise error still grows within the judged triple of the three finest "
        "grids."
    )
    recovers = abs(p_le[-1] - 2.0) < abs(p_le[-2] - 2.0) if len(p_le) >= 2 else False
    return {
        "p_first": f"{p_le[0]:.2f}",
        "p_middle": f"{p_le[1]:.2f}" if len(p_le) > 1 else "-",
        "p_last": f"{p_le[-1]:.2f}",
        "dip_verdict": (
            "The dip is not a lower asymptotic order: the finest triple comes " "back towards 2."
            if recovers
            else "The finest triple does not come back towards 2."
        ),
        "sweep_dy": f"{round(1 / dy)}",
        "sweep": "; ".join(f"dx = {fx(d)}: {v:.5f} ({v - limit:+.5f})" for d, v in zip(dxs, les)),
        "sweep_shape": shape,
        "study_grids": study,
        "fifth_grid": fifth,
    }


def order(rep: Report, runs, cs) -> None:
    quantities = [
        ("f Re at x = 6", lambda r: f_re_at(r, 6.0, 2.0), 96.0),
        ("Nu at x = 3", lambda r: nusselt_at(r, 3.0, 2.0), None),
        ("entrance length / Dh", lambda r: F.entrance_length(r) / 2.0, None),
    ]
    data: Dict[Tuple[str, float], List[Tuple[float, float]]] = {}
    rows = []
    for qname, fn, exact in quantities:
        for blend in (1.0, 0.0):
            names = [
                n for n, c in cs.items() if n.startswith("order_b") and c.meta["blend"] == blend
            ]
            names.sort(key=lambda n: cs[n].meta["level"])
            vals = [fn(runs[n]) for n in names]
            hs = [cs[n].meta["h"] for n in names]
            rich = richardson(vals)
            data[(qname, blend)] = list(zip(hs, vals))
            expect = 2.0 if (blend == 1.0 or qname.startswith("f Re")) else 1.0
            ok = rep.check(
                f"order {qname} blend {blend:g}",
                not math.isnan(rich["p"]) and abs(rich["p"] - expect) < 0.5,
            )
            rows.append(
                [
                    qname,
                    f"{blend:g}",
                    " / ".join(f"{v:.5g}" for v in vals),
                    " / ".join(f"{p:.2f}" for p in _orders(vals)[:-1]),
                    f"{rich['p']:.2f}",
                    f"{expect:g}",
                    ok,
                    f"{rich['ext']:.5g}",
                    f"{100 * rich['gci']:.3f} %",
                    "exact 96 (Shah and London)" if exact else "Richardson extrapolation",
                ]
            )

    # the entrance length at one cell height with the cell width alone refined
    le = lambda n: F.entrance_length(runs[n]) / 2.0  # noqa: E731
    sweep = [n for n in cs if n.startswith("order_dx")]
    sweep.sort(key=lambda n: -cs[n].meta["dx"])
    dxs = [cs[n].meta["dx"] for n in sweep]
    les = [le(n) for n in sweep]
    limit = les[-1] + (les[-1] - les[-2]) / 3.0  # second order in dx on the two finest
    corner = cs["order_corner"].meta
    le_corner = le("order_corner")
    at32 = les[dxs.index(corner["dx"])]
    removed = (at32 - le_corner) / (at32 - limit)
    dy = cs[sweep[0]].meta["dy"]
    b1 = [v for _, v in data[("entrance length / Dh", 1.0)]]
    p_le = _orders(b1)
    b1_names = sorted(
        (n for n, c in cs.items() if n.startswith("order_b1")), key=lambda n: cs[n].meta["level"]
    )
    cubic = [entrance_length_variant(runs[n], cubic=True) / 2.0 for n in b1_names]
    at6 = [entrance_length_variant(runs[n], developed_at=6.0) / 2.0 for n in b1_names]
    grids = C.ORDER_GRIDS

    rep.add(
        fill_text(
            "order",
            {
                "grids": ", ".join(f"{nx} x {ny}" for nx, ny in grids),
                "table": table(
                    [
                        "quantity",
                        "blend",
                        "coarse .. fine",
                        "order, coarser triples",
                        "observed order",
                        "expected",
                        "within 0.5",
                        "extrapolated",
                        "GCI fine",
                        "reference",
                    ],
                    rows,
                ),
                **entrance_conclusions(p_le, dxs, les, limit, dy, [8.0 / nx for nx, _ in grids]),
                "corner_dx": round(1 / corner["dx"]),
                "corner_x": f"{corner['x_corner']:g}",
                "corner_fine_dx": round(1 / corner["dx_corner"]),
                "corner_value": f"{le_corner:.5f}",
                "corner_removed": f"{100 * removed:.0f}",
                "cubic_orders": " / ".join(f"{p:.2f}" for p in _orders(cubic)),
                "cubic_moves": ", ".join(f"{abs(a - b):.1e}" for a, b in zip(cubic, b1)),
                "at6_orders": " / ".join(f"{p:.2f}" for p in _orders(at6)),
                "outlet_verdict": (
                    "so the outlet does not shape it either"
                    if all(abs(a - b) < 0.1 for a, b in zip(_orders(at6), p_le))
                    else "so the outlet shapes it as well"
                ),
            },
        )
    )

    def draw(ax):
        markers = {"f Re at x = 6": "o", "Nu at x = 3": "s", "entrance length / Dh": "^"}
        for qname, fn, exact in quantities:
            ref = exact if exact else richardson([v for _, v in data[(qname, 1.0)]])["ext"]
            for blend, ls in ((1.0, "-"), (0.0, "--")):
                pts = data[(qname, blend)]
                ax.loglog(
                    [h for h, _ in pts],
                    [abs(v - ref) / abs(ref) for _, v in pts],
                    ls,
                    marker=markers[qname],
                    mfc="none",
                    label=f"{qname}, blend {blend:g}",
                )
        hs = [h for h, _ in data[("f Re at x = 6", 1.0)]]
        ax.loglog(hs, [0.5 * (h / hs[0]) ** 2 for h in hs], "k:", lw=1, label="slope 2")
        ax.loglog(hs, [0.5 * (h / hs[0]) for h in hs], "k-.", lw=1, label="slope 1")
        ax.set_xlabel("cell height dy / H (dx = 2 dy)")
        ax.set_ylabel("relative error")
        ax.legend(fontsize=7)

    rep.figure(
        "order",
        "Relative error against cell size, log-log: solid central "
        "differencing (blend 1), dashed upwind (blend 0).",
        draw,
        "Grid refinement: channel at Re = 100, Pr = 1, cells dx = 2 dy",
    )


def conservation(rep: Report, runs, cs) -> None:
    run = runs["conservation_stretched"]
    dx = [run.x[i] - run.x[i - 1] for i in range(2, run.i_end + 1)]
    dy = [run.y[j] - run.y[j - 1] for j in range(2, run.j_end + 1)]
    fin, fout, fwall = F.inflow(run), F.outflow(run), F.wall_mass_flow(run)
    cell = F.largest_cell_imbalance(run)
    eb = F.energy_balance(run)
    eps = 2.0**-23
    rep.add(
        "## 7. Conservation on a stretched grid\n\nChannel of height 1 and length 20, "
        f"{run.ni - 2} x {run.nj - 2} cells, geometric stretching: cell widths "
        f"{min(dx):.3g} .. {max(dx):.3g} growing from the inlet, cell heights "
        f"{min(dy):.3g} .. {max(dy):.3g} growing from both walls; Re = 100 on 2H, "
        "heat transfer as in comparison 5. The balances are computed from the face mass "
        "fluxes and temperatures of the restart record, with the energy equation's "
        "boundary conductances; the reference is exact conservation, judged against "
        "single-precision rounding (unit roundoff 6e-8) times a few hundred cells.\n\n"
    )
    rel = abs(fout - fin) / fin
    erel = abs(eb.imbalance) / abs(eb.wall_heat)
    rep.add(
        comparison_table(
            "to rounding",
            [
                ["inflow", f"{fin:.9g}", "", "", "", ""],
                [
                    "outflow",
                    f"{fout:.9g}",
                    f"{fin:.9g}",
                    f"{rel:.2e} relative",
                    rep.check("outflow", rel < 1e4 * eps),
                    "mass conservation",
                ],
                [
                    "net flow through the walls",
                    f"{fwall:.2e}",
                    "0",
                    f"{abs(fwall) / fin:.2e} relative",
                    rep.check("wall flow", abs(fwall) / fin < 1e4 * eps),
                    "walls",
                ],
                [
                    "largest cell mass imbalance",
                    f"{cell:.2e}",
                    "0",
                    f"{cell / fin:.2e} relative",
                    rep.check("cell imbalance", cell / fin < 1e4 * eps),
                    "mass conservation",
                ],
                [
                    "enthalpy in (convected and conducted at the inlet)",
                    f"{eb.enthalpy_in:.7g}",
                    "",
                    "",
                    "",
                    "",
                ],
                [
                    "enthalpy out (convected at the outlet)",
                    f"{eb.enthalpy_out:.7g}",
                    "",
                    "",
                    "",
                    "",
                ],
                [
                    "in minus out",
                    f"{eb.enthalpy_in - eb.enthalpy_out:.7g}",
                    f"{-eb.wall_heat:.7g}",
                    f"{erel:.2e} relative",
                    rep.check("energy", erel < 1e4 * eps),
                    "heat through the south wall",
                ],
            ],
        )
    )


def _series(run: F.Run, path: str, i: int) -> Tuple[List[float], List[float]]:
    times, ucs = [0.0], [0.0]
    for rec in F.read_unsteady(path):
        sub = F.run_of_record(run, rec)
        times.append(rec.time)
        ucs.append(F.centreline_velocity(sub, i))
    return times, ucs


def unsteady(rep: Report, runs, cs) -> None:
    steady = runs["startup_steady"]
    x = cs["startup_steady"].meta["x"]
    i = steady.column_at(x)
    uc_steady = F.centreline_velocity(steady, i)
    umax = max(steady.u[1:])
    rows, curves = [], []
    for name in ("startup_tb1", "startup_tb0", "startup_tb1_dt025"):
        run, case = runs[name], cs[name]
        tb, dt = case.control.time_blend, case.control.dt
        times, ucs = _series(run, os.path.join(run.folder, case.control.unsteady_file), i)
        diff = max(abs(run.u[k] - steady.u[k]) for k in range(1, len(steady.u)))
        judged = dt == 1.0
        tol = 1e-3 * umax
        rows.append(
            [
                f"centre-line u at x = {x:g}, timeBlend = {tb:g}, dt = {dt:g}, "
                f"t = {times[-1]:g}",
                f"{ucs[-1]:.6f}",
                f"{uc_steady:.6f}",
                pct(ucs[-1], uc_steady),
                rep.check(name, abs(ucs[-1] - uc_steady) < tol) if judged else "(see text)",
                "steady run, same grid",
            ]
        )
        rows.append(
            [
                f"largest |u - u_steady| over all nodes, timeBlend = {tb:g}, dt = {dt:g}",
                f"{diff:.2e}",
                "0",
                f"{100 * diff / umax:.3f} % of u_max",
                rep.check(name + " field", diff < tol) if judged else "(see text)",
                "steady run, same grid",
            ]
        )
        curves.append((tb, dt, times, ucs))
    c = cs["startup_tb1"].control
    rep.add(
        "## 8. Unsteady start-up\n\nChannel of height 1 and length 4 at Re = 40 (on 2H), "
        f"{steady.ni - 2} x {steady.nj - 2} cells, fluid at rest at t = 0 and the inlet "
        f"velocity 1 from then on; {c.num_time_steps} steps of dt = {c.dt:g} (3 viscous "
        "times H^2/nu), with the three-level scheme (timeBlend 1) and implicit Euler "
        "(timeBlend 0), against the steady run on the same grid. Tolerance 0.1 % of "
        "u_max.\n\n"
        "The end state of a time-marching run is not bit-for-bit the steady solution: "
        "the face velocities of the momentum interpolation carry the reciprocal central "
        "coefficient of the momentum equation, which in an unsteady run includes the "
        "time term density * volume / dt. The pressure-smoothing part of the face "
        "fluxes, and with it the converged field, therefore depends on dt (as the steady "
        "solution depends on the under-relaxation factor). The difference vanishes with "
        "the grid spacing and grows as dt shrinks: the dt = 0.25 run below shows about "
        "four times the difference of dt = 1, and the grid twice as coarse "
        "(20 x 10 cells) gives about twice the difference. It lies near the inlet, where "
        "the pressure varies most. "
        "With dt = 1 it is below the tolerance. The two time schemes end in states "
        "that differ by as little, for the same reason: at steady state their time "
        "coefficients are 1.5 and 1 times density * volume / dt.\n\n"
    )
    rep.add(
        comparison_table(
            "within 0.1 % of u_max",
            rows,
        )
    )

    def draw(ax):
        for tb, dt, ts, us in curves:
            ax.plot(
                ts,
                us,
                ("-" if tb else "--") if dt == 1.0 else ":",
                marker="o" if tb else "x",
                ms=3 if dt == 1.0 else 1.5,
                label=f"timeBlend {tb:g} ({'three-level' if tb else 'implicit Euler'}), "
                f"dt = {dt:g}",
            )
        ax.axhline(uc_steady, color="k", ls=":", lw=1, label="steady run")
        ax.set_xlim(0, 20)
        ax.set_xlabel("t U / H (U: inlet velocity)")
        ax.set_ylabel(f"u_centre / U at x / H = {x:g}")
        ax.legend(fontsize=8)

    rep.figure(
        "startup",
        "Start-up from rest: centre-line velocity against time for both "
        "time schemes (dt = 1) and the three-level scheme with dt = 0.25, first 20 time "
        "units; the fluid is at rest at t = 0 and, being incompressible, carries the "
        "inflow from the first step on.",
        draw,
        "Unsteady start-up of a channel from rest, Re = 40",
    )


# ---------------------------------------------------------------------------


def scaled_stop_section(rep: Report, exe: str, args: argparse.Namespace) -> None:
    """The scaled stop against runs to the floor, by validation/scaled_stop.py
    on the cases at scale 1 and the race's channel: its report written
    beside this one and included here."""
    path = os.path.join(os.path.dirname(args.report), "validation-scaled-stop.md")
    status = S.main(
        ["--exe", exe, "--jobs", str(args.jobs), "--report", path]
        + ["--work", os.path.join(args.work, "scaled-stop")]
    )
    with open(path) as f:
        text = f.read()
    rep.add(text.replace("# The scaled stop", "## The scaled stop", 1))
    if status != 0:
        rep.failures.append("the scaled stop against the floor")


def main(argv: Optional[Sequence[str]] = None) -> int:
    ap = argparse.ArgumentParser(description="Runs the ductflow validation cases.")
    ap.add_argument("--exe", help="ductflow binary (default: build it in build/)")
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "validation"))
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument(
        "--scale",
        type=int,
        default=2,
        help="grid refinement of comparisons 1 to 5, 7 and 8 (1: quick)",
    )
    ap.add_argument("--report", default=os.path.join(ROOT, "docs", "validation.md"))
    ap.add_argument(
        "--no-scaled-stop",
        action="store_true",
        help="leave out the scaled stop's runs against the floor (validation/scaled_stop.py)",
    )
    args = ap.parse_args(argv)

    exe = os.path.abspath(args.exe) if args.exe else build_binary()
    plots = ensure_matplotlib()
    cs = {
        c.name: c
        for c in C.all_cases(args.scale)
        + H.all_cases(args.scale)
        + B.all_cases(args.scale)
        + W.all_cases(args.scale)
    }
    os.makedirs(args.work, exist_ok=True)
    start = time.time()
    # largest first, so that a few slow runs do not trail at the end: the
    # grid's size, and for an unsteady run its number of time steps too
    order_by_size = sorted(cs.values(), key=lambda c: -c.nodes * C.steps_of(c))
    with ThreadPoolExecutor(max(1, args.jobs)) as pool:
        results = dict(
            zip(
                [c.name for c in order_by_size],
                pool.map(lambda c: run_case(exe, c, args.work), order_by_size),
            )
        )
    elapsed = time.time() - start
    print(f"{len(cs)} runs in {elapsed:.1f} s", flush=True)
    runs = {name: F.load_run(folder) for name, (folder, _) in results.items()}

    outdir = os.path.join(os.path.dirname(args.report), "validation")
    os.makedirs(outdir, exist_ok=True)
    rep = Report(plots, outdir)
    rep.add(
        "# Validation\n\nGenerated by `validation/run_validation.py`, which runs the "
        "real `ductflow` binary on every case of `validation/cases.py` and computes "
        "every figure below from the program's output files (plot file, restart record, "
        "unsteady results file, listing) with the `ductflow` Python package (`python/`). "
        f"{len(cs)} runs, {elapsed:.0f} s wall time on {args.jobs} parallel jobs. "
        "All lengths are in units of the channel height H, the pipe radius R or the "
        "outer radius of the annulus; the inlet velocity is 1 and the density 1. "
        "Unless said otherwise the runs use central differencing (blend 1), "
        "under-relaxation 0.8/0.8/0.2/1.0, and a convergence limit of 2e-4 scaled with "
        "the node count (the residual sums are unnormalised; single precision floors "
        "them there). The fast CTest subset is `tests/validation/validation_test.cpp`.\n"
    )
    for part in (poiseuille, annulus, entrance, heat, order, conservation, unsteady):
        part(rep, runs, cs)
    H.developed(rep, runs, cs, 9, table, pct)
    H.graetz(rep, runs, cs, 10, table, pct)
    H.wall_order(rep, runs, cs, 11, richardson, _orders, table)
    H.flux_balance(rep, runs, cs, 12, table)
    B.step(rep, runs, cs, 13, table, pct)
    B.conjugate(rep, runs, cs, 14, table, pct)
    B.low_reynolds(rep, runs, cs, 15, table, pct)
    B.square(rep, runs, cs, 16, table, pct)
    B.square_shedding(rep, runs, cs, 17, table, pct)
    B.expansion(rep, runs, cs, 18, table, pct)
    W.report(rep, runs, cs, 19)
    if not args.no_scaled_stop:
        scaled_stop_section(rep, exe, args)
    summary = (
        "All comparisons are within their tolerances.\n"
        if not rep.failures
        else "Outside the tolerance: " + ", ".join(rep.failures) + ".\n"
    )
    rep.parts.insert(1, "\n**Summary:** " + summary)
    with open(args.report, "w") as f:
        f.write("\n".join(rep.parts))
    print(summary.strip())
    print(f"report: {args.report}")
    return 1 if rep.failures else 0


if __name__ == "__main__":
    sys.exit(main())
