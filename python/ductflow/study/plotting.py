"""A figure of a study's cases drawn against one varied parameter."""

from __future__ import annotations

from typing import Any, Dict, List, Optional, Tuple

from ..folders import inside
from ..outcome import NOT_CONVERGED, SOLVED
from .collection import FIGURES, collect_rows, refinement
from .files import StudyError
from .layout import read_manifest


# What each figure of the table is, for the axis of a plot.
FIGURE_LABELS = {
    "u_max_over_u_mean": "u_max / u_mean",
    "f_re": "Darcy f Re",
    "entrance_length": "entrance length, 99 % (input units)",
    "reattachment_length": "reattachment length behind the step, x1 / S",
    "t_bulk": "bulk temperature (input units)",
    "t_wall_south": "south wall temperature (input units)",
    "t_wall_north": "north wall temperature (input units)",
    "nu_south": "local Nusselt number, south wall",
    "nu_north": "local Nusselt number, north wall",
    "mass_balance": "outflow / inflow - 1",
    "energy_balance": "energy imbalance, relative",
}

# What the usual varied parameters are, for the axis of a plot; any other
# is shown by its name in the study file.
PARAMETER_LABELS = {
    "flow.reynolds": "Reynolds number on the hydraulic diameter",
    "flow.prandtl": "Prandtl number",
    "flow.velocity": "inlet velocity (input units)",
    "flow.viscosity": "viscosity (input units)",
    "flow.density": "density (input units)",
    "geometry.radius_ratio": "radius ratio r_i / r_o",
    "geometry.length": "duct length (input units)",
    "geometry.length_in_diameters": "duct length / hydraulic diameter",
    "geometry.height": "channel height (input units)",
    "geometry.radius": "radius (input units)",
    "grid.nx": "cells along the duct",
    "grid.ny": "cells across the duct",
}


def parameter_label(name: str) -> str:
    known = PARAMETER_LABELS.get(name)
    return f"{known} ({name})" if known else name


# A plot's value axis spans at least this part of the largest value, so
# that a change of a fraction of a percent looks as small as it is.
LEAST_RELATIVE_SPAN = 0.1


def honest_range(values: List[float]) -> Optional[Tuple[float, float]]:
    """The value axis's limits when the values' spread is below
    LEAST_RELATIVE_SPAN of their size, else None (matplotlib's own)."""
    lo, hi = min(values), max(values)
    size = max(abs(lo), abs(hi))
    least = LEAST_RELATIVE_SPAN * size
    if size == 0.0 or hi - lo >= least:
        return None
    mid = 0.5 * (lo + hi)
    return mid - 0.5 * least, mid + 0.5 * least


def plot(folder: str, figure: str, against: str, out: Optional[str] = None) -> str:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    manifest = read_manifest(folder)
    head, rows = collect_rows(folder)
    if against not in manifest["parameters"]:
        raise StudyError(
            "--against",
            f"{against!r} is not a varied parameter (the study "
            "varies " + ", ".join(manifest["parameters"] or ["nothing"]) + ")",
        )
    if figure not in FIGURES:
        raise StudyError("--figure", f"{figure!r} is not a figure (" + ", ".join(FIGURES) + ")")
    others = [p for p in manifest["parameters"] if p != against]
    groups: Dict[Tuple, List[Dict[str, Any]]] = {}
    for r in rows:
        if r.get(figure) is not None and r["outcome"] in SOLVED:
            groups.setdefault(tuple(r.get(p) for p in others), []).append(r)
    if not groups:
        raise StudyError("--figure", f"no finished case has {figure}")
    fig, ax = plt.subplots(figsize=(6.5, 4.5), constrained_layout=True)
    shown: List[float] = []
    for key, members in groups.items():
        members.sort(key=lambda r: r[against])
        label = ", ".join(f"{p.split('.')[-1]}={v}" for p, v in zip(others, key)) or "ductflow"
        ax.plot([m[against] for m in members], [m[figure] for m in members], "o-", label=label)
        shown += [m[figure] for m in members]
        nc = [m for m in members if m["outcome"] == NOT_CONVERGED]
        if nc:
            ax.plot(
                [m[against] for m in nc],
                [m[figure] for m in nc],
                "x",
                color="red",
                label="not converged",
            )
    developed = f"{figure}_developed"
    members = sorted((r for r in rows if r.get(developed) is not None), key=lambda r: r[against])
    if members:
        ax.plot(
            [m[against] for m in members],
            [m[developed] for m in members],
            "k--",
            lw=1,
            label="developed laminar flow (96, 64, Lamb's annulus)"
            if figure == "f_re"
            else f"thermally developed, {members[0][developed]:.4g} (Shah and London)",
        )
        shown += [m[developed] for m in members]
    if against == "refine":
        # Refinement factors double: a log axis spaces the grids evenly, and
        # the Richardson value shows where the sequence heads.
        ax.set_xscale("log", base=2)
        ax.set_xticks(manifest["factors"], [str(f) for f in manifest["factors"]])
        for r in refinement(manifest, rows):
            if r["figure"] == figure and r.get("richardson") is not None:
                shown.append(r["richardson"])
                ax.axhline(
                    r["richardson"],
                    color="tab:grey",
                    ls=":",
                    lw=1,
                    label=f"Richardson value {r['richardson']:.7g}",
                )
        against_label = "refinement factor of the base grid"
    else:
        against_label = parameter_label(against)
    ax.set_xlabel(against_label)
    ax.set_ylabel(FIGURE_LABELS.get(figure, figure))
    limits = honest_range(shown)
    if limits is not None:
        ax.set_ylim(*limits)
    ax.grid(True, alpha=0.3)
    ax.legend()
    ax.set_title(
        f"{manifest['study']}: {FIGURE_LABELS.get(figure, figure)} against {against}", fontsize=10
    )
    # A file named on the command line goes where it is named; else into
    # the study folder.
    out = out or inside(folder, f"{figure}-{against.split('.')[-1]}.png")
    fig.savefig(out, dpi=110)
    plt.close(fig)
    return out
