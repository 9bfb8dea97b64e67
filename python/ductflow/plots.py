"""Pictures of one run folder, as the plot tool (ductflow-plot) draws them.

Each picture is made by a function that returns the matplotlib figure, so
that a test can look at its titles, labels and aspect; main() writes them.

  fields       filled contours of the solved variables (u, t) with streamlines
  profiles     u (and t) across the duct at stations along it
  convergence  the residuals against the outer iteration with the convergence
               limit; for an unsteady run, against the time step, with the
               outer iterations each step took

Lengths are drawn over the duct's width (channel height H, pipe radius R,
annulus outer radius), velocities over the mean inlet velocity; the solver
fixes no units, so the temperature stays in those of the input. A pipe's
axis is a symmetry line: the pipe is drawn whole, mirrored about the axis,
and the axis takes the values of the nodes next to it.

The four corner nodes belong to no equation: the solver leaves them at
their start values. A profile never shows them, and the contours give each
the value of the wall node beside it, so that no false line or band runs
into a corner.
"""

from __future__ import annotations

import argparse
import os
import sys
import textwrap
from dataclasses import dataclass
from typing import List, Optional, Sequence, Tuple

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib import patheffects  # noqa: E402
from matplotlib.patches import Rectangle  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.ticker import MaxNLocator as _MaxNLocator  # noqa: E402

from .blocks import BLOCK_FILE, Blocks, read_blocks, solid_extents  # noqa: E402
from .readers import (  # noqa: E402
    Control,
    FormatError,
    Listing,
    read_control,
    read_listing,
    read_plot,
)  # noqa: E402
from .version import project_version  # noqa: E402

# Wider than this (drawn length over drawn width) a panel is too flat to
# read: its width is then drawn stretched by a round factor.
MAX_DRAWN_RATIO = 4.0
ROUND_FACTORS = (1, 2, 2.5, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000)

RESIDUAL_NAMES = ("u-momentum", "v-momentum", "mass", "energy")


def MaxNLocator(nbins, **kw):
    """Ticks and contour levels on steps of 1, 2 or 5 times a power of ten."""
    return _MaxNLocator(nbins=nbins, steps=[1, 2, 5, 10], **kw)


class Refused(Exception):
    pass


@dataclass
class Run:
    """What the pictures need of a run folder."""

    title: str
    x: np.ndarray  # node x, one per column
    y: np.ndarray  # node y (or r), one per row
    fields: dict  # "u", "v", "p", "t": [j, i] node values
    solved: Tuple[bool, bool, bool, bool]  # U, V, P, T
    pipe: bool  # axisymmetric with the axis as south boundary
    axisymmetric: bool
    listing: Optional[Listing]
    control: Optional[Control]
    blocks: Optional[Blocks] = None  # the block file, when the run had one

    @property
    def length_name(self) -> str:
        if self.pipe:
            return "R"
        return "r_o" if self.axisymmetric else "H"

    @property
    def length_scale(self) -> float:
        if self.pipe or self.axisymmetric:
            return float(self.y[-1])
        return float(self.y[-1] - self.y[0])

    @property
    def cross_name(self) -> str:
        return "r" if self.axisymmetric else "y"

    def inlet_mean_velocity(self) -> float:
        """Mean u over the inlet faces, weighted by their areas: the face
        lines are recovered from the node coordinates (each interior node
        lies midway between its two face lines). Where blocks close part of
        the inlet (no inflow there), over the open faces only."""
        yn = self.y
        faces = [yn[0]]
        for k in range(1, len(yn) - 1):
            faces.append(2 * yn[k] - faces[-1])
        faces = np.array(faces)
        u = self.fields["u"][1:-1, 0]
        width = np.diff(faces)
        if self.axisymmetric:
            width = width * 0.5 * (faces[1:] + faces[:-1])
        if self.blocks is not None:
            width = np.where(u != 0.0, width, 0.0)
        total = float(np.sum(width))
        return float(np.sum(u * width) / total) if total > 0 else 0.0


def _read_refusing(reader, path: str):
    """reader(path), its failures refused with the file's name."""
    try:
        return reader(path)
    except OSError as e:
        raise Refused(f"{path}: {e.strerror}")
    except FormatError as e:
        raise Refused(str(e))


def load_run(run_dir: str) -> Run:
    d = _read_refusing(read_plot, os.path.join(run_dir, "OUTPUTC.PLT"))
    control = None
    control_path = os.path.join(run_dir, "DCPIPEC")
    if os.path.exists(control_path):
        try:
            control = read_control(control_path)
        except (OSError, FormatError):
            control = None
    listing = None
    listing_path = os.path.join(run_dir, "OUTC.TXT")
    if os.path.exists(listing_path):
        try:
            listing = read_listing(listing_path)
        except OSError as e:
            raise Refused(f"{listing_path}: {e.strerror}")
    blocks_path = os.path.join(run_dir, BLOCK_FILE)
    blocks = _read_refusing(read_blocks, blocks_path) if os.path.exists(blocks_path) else None
    x, y = d["x"][0, :].astype(float), d["y"][:, 0].astype(float)
    fields = {k: d[k].astype(float) for k in ("u", "v", "p", "t")}
    if control is not None:
        title = control.title.strip() or os.path.basename(os.path.abspath(run_dir))
        solved = tuple(bool(s) for s in control.solve)
        # The momentum step solves u and v together whenever U is solved.
        solved = (solved[0], solved[0], solved[2], solved[3])
        axisymmetric = control.axisymmetric
    else:
        title = os.path.basename(os.path.abspath(run_dir))
        solved = tuple(bool(np.any(fields[k] != 0)) for k in ("u", "v", "p", "t"))
        axisymmetric = False
    pipe = axisymmetric and y[0] == 0.0
    for k in ("u", "v", "p", "t"):
        a = fields[k]
        a[0, 0], a[-1, 0], a[0, -1], a[-1, -1] = a[0, 1], a[-1, 1], a[0, -2], a[-1, -2]
    if pipe:
        # The axis nodes are boundary nodes the solver leaves at 0: the
        # symmetry gives them the values next to them, and no radial
        # velocity.
        for k in ("u", "p", "t"):
            fields[k][0, :] = fields[k][1, :]
        fields["v"][0, :] = 0.0
    return Run(title, x, y, fields, solved, pipe, axisymmetric, listing, control, blocks)


def stretch_factor(length: float, width: float) -> float:
    """1 when the duct drawn to scale is readable, else the smallest round
    factor by which its width must be drawn enlarged."""
    for f in ROUND_FACTORS:
        if length <= MAX_DRAWN_RATIO * f * width:
            return f
    return ROUND_FACTORS[-1]


def round_levels(a: np.ndarray, n: int = 16) -> np.ndarray:
    """Round contour levels spanning a. The extremes are first drawn in by a
    ten-thousandth of the range, so that single-precision wiggles just past
    a round value (an inlet temperature of 1.00001) add no band of specks."""
    lo, hi = float(np.nanmin(a)), float(np.nanmax(a))
    if hi <= lo:
        pad = abs(lo) * 1e-3 if lo else 1e-3
        return np.array([lo - pad, lo + pad])
    tol = 1e-4 * (hi - lo)
    return MaxNLocator(nbins=n).tick_values(lo + tol, hi - tol)


def _mirrored(run: Run, name: str) -> Tuple[np.ndarray, np.ndarray]:
    """Cross coordinate and field over the whole section: a pipe mirrored
    about its axis (v changes sign there), anything else as it is."""
    a = run.fields[name]
    if not run.pipe:
        return run.y, a
    sign = -1.0 if name == "v" else 1.0
    return (np.concatenate([-run.y[:0:-1], run.y]), np.concatenate([sign * a[:0:-1, :], a], axis=0))


def _uniform(x, y, a, nx=240, ny=100):
    """a[j, i] on the tensor grid linearly onto a uniform grid (streamplot
    needs equally spaced points)."""
    xu = np.linspace(x[0], x[-1], nx)
    yu = np.linspace(y[0], y[-1], ny)
    along = np.array([np.interp(xu, x, row) for row in a])
    return xu, yu, np.array([np.interp(yu, y, col) for col in along.T]).T


def _quantity(run: Run, name: str) -> Tuple[np.ndarray, str, float]:
    """Field values as drawn, their label and the scale they were divided by."""
    if name == "u":
        u_in = run.inlet_mean_velocity()
        if u_in > 0:
            return run.fields["u"] / u_in, "u / u_in (u_in: mean inlet velocity)", u_in
        return run.fields["u"], "u (input units)", 1.0
    return run.fields["t"], "t (temperature, input units)", 1.0


def fields_figure(run: Run):
    names = [n for n, s in (("u", run.solved[0]), ("t", run.solved[3])) if s] or ["u"]
    scale = run.length_scale
    yy, _ = _mirrored(run, "u")
    xs, ys = run.x / scale, yy / scale
    length, width = xs[-1] - xs[0], ys[-1] - ys[0]
    factor = stretch_factor(length, width)
    drawn = width * factor / length
    panel_h = max(1.2, min(6.0, 8.6 * drawn))
    fig, axes = plt.subplots(
        len(names),
        1,
        figsize=(11, len(names) * (panel_h + 0.9) + 0.7),
        constrained_layout=True,
        squeeze=False,
    )
    _, uu = _mirrored(run, "u")
    _, vv = _mirrored(run, "v")
    xu, yu, uu = _uniform(xs, ys, uu)
    _, _, vv = _uniform(xs, ys, vv)
    flow = bool(np.any(uu != 0) or np.any(vv != 0))
    for ax, name in zip(axes[:, 0], names):
        _, raw = _mirrored(run, name)
        _, label, q = _quantity(run, name)
        values = raw / q
        levels = round_levels(values)
        if len(levels) > 2:
            values = np.clip(values, levels[0], levels[-1])
        cs = ax.contourf(
            xs, ys, values, levels=levels, cmap="viridis" if name == "u" else "inferno"
        )
        bar = fig.colorbar(cs, ax=ax, label=label.split(" (")[0])
        lo, hi = float(np.min(values)), float(np.max(values))
        if hi > lo:
            bar.locator = MaxNLocator(nbins=6)
        else:
            bar.set_ticks([lo])  # a constant field: its value, no made-up range
        bar.update_ticks()
        if flow:
            ax.streamplot(
                xu,
                yu,
                uu,
                vv * factor,
                density=(2.0, 0.8),
                color="white",
                linewidth=0.6,
                arrowsize=0.6,
            )
        _draw_blocks(ax, run)
        if run.pipe:
            outline = [patheffects.withStroke(linewidth=2, foreground="black")]
            ax.axhline(0.0, color="white", linewidth=0.8, linestyle="-.")
            ax.annotate(
                "axis",
                (xs[-1], 0.0),
                xytext=(-4, 3),
                textcoords="offset points",
                ha="right",
                color="white",
                fontsize=8,
                path_effects=outline,
            )
        ax.set_xlim(xs[0], xs[-1])
        ax.set_ylim(ys[0], ys[-1])
        ax.set_aspect(factor)
        ax.set_ylabel(f"{run.cross_name} / {run.length_name}")
        ax.xaxis.set_major_locator(MaxNLocator(nbins=10))
        what = label if hi > lo else f"{label.split(' (')[0]} = {lo:.4g} everywhere"
        view = "to scale" if factor == 1 else f"{run.cross_name} stretched {factor:g} times"
        ax.set_title(f"{what}; {view}", fontsize=10)
    axes[-1, 0].set_xlabel(f"x / {run.length_name}")
    fig.suptitle(_case_title(run, fig))
    return fig


def _draw_blocks(ax, run: Run) -> None:
    """The solid blocks' cells filled in grey over the field, mirrored in a
    pipe as the field is."""
    if run.blocks is None:
        return
    scale = run.length_scale
    for x0, x1, y0, y1 in solid_extents(run.blocks, run.x, run.y):
        spans = [(y0, y1)] + ([(-y1, -y0)] if run.pipe else [])
        for a, b in spans:
            ax.add_patch(
                Rectangle(
                    (x0 / scale, a / scale),
                    (x1 - x0) / scale,
                    (b - a) / scale,
                    facecolor="0.55",
                    edgecolor="black",
                    linewidth=0.6,
                    zorder=3,
                )
            )


def _case_title(run: Run, fig) -> str:
    """The case's title, wrapped to the figure's width, and the duct."""
    shape = (
        "pipe, R = " if run.pipe else "annulus, r_o = " if run.axisymmetric else "channel, H = "
    ) + f"{run.length_scale:g}"
    width = max(40, int(fig.get_figwidth() * 9.5))
    return "\n".join(textwrap.wrap(run.title, width) + [f"({shape})"])


def profiles_figure(run: Run, stations: Sequence[float]):
    names = [n for n, s in (("u", run.solved[0]), ("t", run.solved[3])) if s] or ["u"]
    scale = run.length_scale
    fig, axes = plt.subplots(
        1, len(names), figsize=(5.2 * len(names) + 0.8, 5.2), constrained_layout=True, squeeze=False
    )
    used: List[int] = []
    for xs in stations:
        i = int(np.argmin(np.abs(run.x - xs)))
        if i not in used:
            used.append(i)
    yy, _ = _mirrored(run, "u")
    last = len(run.x) - 1
    for ax, name in zip(axes[0, :], names):
        _, a = _mirrored(run, name)
        _, label, q = _quantity(run, name)
        for i in used:
            # The inlet and outlet columns end in corner nodes: left out.
            keep = slice(1, -1) if i in (0, last) else slice(None)
            ax.plot(
                a[keep, i] / q,
                yy[keep] / scale,
                marker=".",
                markersize=3,
                label=f"x / {run.length_name} = {run.x[i] / scale:.3g}",
            )
        if name == "u" and run.inlet_mean_velocity() > 0:
            developed = developed_profile(run, yy)
            if developed is not None:
                ax.plot(
                    developed,
                    yy / scale,
                    color="black",
                    linestyle="--",
                    linewidth=1,
                    label="developed laminar flow",
                )
        if run.pipe:
            ax.axhline(0.0, color="grey", linewidth=0.6, linestyle="-.")
        ax.set_xlabel(label)
        ax.set_ylabel(f"{run.cross_name} / {run.length_name}")
        ax.xaxis.set_major_locator(MaxNLocator(nbins=6))
        ax.yaxis.set_major_locator(MaxNLocator(nbins=8))
        ax.grid(True, alpha=0.3)
        ax.legend(fontsize=8)
        ax.set_title(
            f"{label.split(' (')[0]} across the {'pipe' if run.pipe else 'duct'}", fontsize=10
        )
    fig.suptitle(_case_title(run, fig))
    return fig, [float(run.x[i]) for i in used]


def developed_profile(run: Run, yy: np.ndarray) -> Optional[np.ndarray]:
    """u / u_mean of developed laminar flow at the cross coordinates yy:
    6 eta (1 - eta) between plates, 2 (1 - (r/R)^2) in a pipe, Lamb's
    profile in an annulus."""
    if run.pipe:
        rr = yy / run.y[-1]
        return 2.0 * (1.0 - rr * rr)
    lo, hi = float(run.y[0]), float(run.y[-1])
    if not run.axisymmetric:
        eta = (yy - lo) / (hi - lo)
        return 6.0 * eta * (1.0 - eta)
    # u ~ ro^2 - r^2 + (ro^2 - ri^2) ln(r/ro) / ln(ro/ri), over its mean.
    r = np.linspace(lo, hi, 2001)

    def shape(at):
        return hi * hi - at * at + (hi * hi - lo * lo) * np.log(at / hi) / np.log(hi / lo)

    w = shape(r) * r
    mean = float(np.sum((w[1:] + w[:-1]) * np.diff(r)) / (hi * hi - lo * lo))
    return shape(yy) / mean


def _residual_columns(run: Run) -> List[int]:
    """Columns U, V, MASS, T of the listing that belong to solved equations."""
    u, _, p, t = run.solved
    wanted = [k for k, s in ((0, u), (1, u), (2, p), (3, t)) if s]
    res = run.listing.residuals
    return [k for k in wanted if np.any(res[:, k] > 0)]


def convergence_figure(run: Run):
    listing = run.listing
    res = listing.residuals
    limit = run.control.convergence if run.control is not None else None
    steps = np.unique(listing.step)
    columns = _residual_columns(run)

    def limit_line(ax):
        if limit and limit > 0:
            ax.axhline(
                limit,
                color="black",
                linestyle="--",
                linewidth=1,
                label=f"convergence limit {limit:g}",
            )

    if len(steps) <= 1:
        fig, ax = plt.subplots(figsize=(7.5, 4.8), constrained_layout=True)
        n = np.arange(1, len(listing) + 1)
        for k in columns:
            ax.semilogy(
                n, np.where(res[:, k] > 0, res[:, k], np.nan), linewidth=1, label=RESIDUAL_NAMES[k]
            )
        limit_line(ax)
        ax.set_xlabel("outer iteration")
        ax.set_ylabel("residual (sum of absolute residuals)")
        ax.xaxis.set_major_locator(MaxNLocator(nbins=10, integer=True))
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8)
        ax.set_title("convergence", fontsize=10)
        fig.suptitle(_case_title(run, fig))
        return fig

    # Unsteady: one point per time step, the residuals at the step's last
    # outer iteration, and below the outer iterations the step took.
    last = np.array([np.flatnonzero(listing.step == s)[-1] for s in steps])
    first = np.array([np.flatnonzero(listing.step == s)[0] for s in steps])
    counts = listing.iteration[last]
    fig, (top, bottom) = plt.subplots(
        2,
        1,
        figsize=(8, 6.4),
        sharex=True,
        gridspec_kw={"height_ratios": [2, 1]},
        constrained_layout=True,
    )
    for k in columns:
        (line,) = top.semilogy(
            steps,
            np.where(res[last, k] > 0, res[last, k], np.nan),
            linewidth=1.2,
            marker=".",
            markersize=3,
            label=f"{RESIDUAL_NAMES[k]}, end of step",
        )
        top.semilogy(
            steps,
            np.where(res[first, k] > 0, res[first, k], np.nan),
            linewidth=0.6,
            linestyle=":",
            color=line.get_color(),
        )
    limit_line(top)
    top.set_ylabel("residual (sum of absolute residuals)")
    top.grid(True, which="both", alpha=0.3)
    top.legend(fontsize=8, title="dotted: first outer iteration", title_fontsize=8)
    top.set_title("convergence in each time step", fontsize=10)
    bottom.bar(steps, counts, width=0.8, color="tab:grey")
    if run.control is not None and run.control.max_outer > 0:
        bottom.axhline(
            run.control.max_outer,
            color="black",
            linestyle="--",
            linewidth=1,
            label=f"limit {run.control.max_outer} per step",
        )
        bottom.legend(fontsize=8)
    bottom.set_xlabel("time step")
    bottom.set_ylabel("outer iterations")
    bottom.xaxis.set_major_locator(MaxNLocator(nbins=10, integer=True))
    bottom.yaxis.set_major_locator(MaxNLocator(nbins=5, integer=True))
    bottom.grid(True, axis="y", alpha=0.3)
    fig.suptitle(_case_title(run, fig))
    return fig


def main(argv=None, prog: str = "ductflow-plot") -> int:
    ap = argparse.ArgumentParser(
        prog=prog,
        description="ductflow-plot: PNG pictures of a "
        "ductflow run folder (fields.png, profiles.png, "
        "convergence.png)",
    )
    ap.add_argument("--version", action="version", version=f"%(prog)s {project_version()}")
    ap.add_argument("run_dir", nargs="?", default=".", help="run folder (default: .)")
    ap.add_argument("-o", dest="out_dir", help="folder of the pictures (default: the run folder)")
    ap.add_argument(
        "--stations",
        help="x stations of the profiles, comma-separated, in the "
        "input's length unit (default: 5, 25, 50 and 100 %% of "
        "the length)",
    )
    ap.add_argument("--prefix", default="", help="prefix of the picture names")
    a = ap.parse_args(argv)
    out_dir = a.out_dir or a.run_dir
    try:
        run = load_run(a.run_dir)
        if a.stations:
            try:
                stations = [float(s) for s in a.stations.split(",")]
            except ValueError:
                raise Refused(f"--stations: '{a.stations}' is not a list of numbers")
        else:
            stations = [run.x[0] + f * (run.x[-1] - run.x[0]) for f in (0.05, 0.25, 0.5, 1.0)]
        os.makedirs(out_dir, exist_ok=True)
        path = os.path.join(out_dir, a.prefix + "fields.png")
        fig = fields_figure(run)
        fig.savefig(path, dpi=110)
        plt.close(fig)
        shown = " and ".join(n for n, s in (("u", run.solved[0]), ("t", run.solved[3])) if s)
        print(f"wrote {path}: {shown or 'u'} on {len(run.x)} x {len(run.y)} nodes")
        path = os.path.join(out_dir, a.prefix + "profiles.png")
        fig, at = profiles_figure(run, stations)
        fig.savefig(path, dpi=110)
        plt.close(fig)
        print(f"wrote {path}: profiles at x = " + ", ".join(f"{v:.4g}" for v in at))
        if run.listing is not None and len(run.listing):
            path = os.path.join(out_dir, a.prefix + "convergence.png")
            fig = convergence_figure(run)
            fig.savefig(path, dpi=110)
            plt.close(fig)
            steps = len(set(run.listing.step.tolist()))
            print(
                f"wrote {path}: {len(run.listing)} outer iterations in {steps} time "
                f"step{'s' if steps != 1 else ''}"
            )
        else:
            print("OUTC.TXT holds no residual lines: no convergence picture", file=sys.stderr)
    except Refused as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 1
    return 0
