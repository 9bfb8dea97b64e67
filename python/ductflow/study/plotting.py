"""A figure of a study's cases drawn against one varied parameter."""

from __future__ import annotations

import os
from typing import Any, Dict, List, Optional, Tuple

from ..outcome import CONVERGED, NOT_CONVERGED
from .collection import FIGURES, collect_rows, refinement
from .files import StudyError
from .layout import read_manifest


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
        if r.get(figure) is not None and r["outcome"] in (CONVERGED, NOT_CONVERGED):
            groups.setdefault(tuple(r.get(p) for p in others), []).append(r)
    if not groups:
        raise StudyError("--figure", f"no finished case has {figure}")
    fig, ax = plt.subplots(figsize=(6.5, 4.5), constrained_layout=True)
    for key, members in groups.items():
        members.sort(key=lambda r: r[against])
        label = ", ".join(f"{p.split('.')[-1]}={v}" for p, v in zip(others, key)) or "ductflow"
        ax.plot([m[against] for m in members], [m[figure] for m in members], "o-", label=label)
        nc = [m for m in members if m["outcome"] == NOT_CONVERGED]
        if nc:
            ax.plot(
                [m[against] for m in nc],
                [m[figure] for m in nc],
                "x",
                color="red",
                label="not converged",
            )
    if figure == "f_re":
        members = sorted(
            (r for r in rows if r.get("f_re_developed") is not None), key=lambda r: r[against]
        )
        if members:
            ax.plot(
                [m[against] for m in members],
                [m["f_re_developed"] for m in members],
                "k--",
                lw=1,
                label="developed laminar flow (96, 64, Lamb's annulus)",
            )
    if against == "refine":
        # Refinement factors double: a log axis spaces the grids evenly, and
        # the Richardson value shows where the sequence heads.
        ax.set_xscale("log", base=2)
        ax.set_xticks(manifest["factors"], [str(f) for f in manifest["factors"]])
        for r in refinement(manifest, rows):
            if r["figure"] == figure and r.get("richardson") is not None:
                ax.axhline(
                    r["richardson"],
                    color="k",
                    ls="--",
                    lw=1,
                    label=f"Richardson value {r['richardson']:.7g}",
                )
        against_label = "refinement factor of the base grid"
    else:
        against_label = against
    ax.set_xlabel(against_label)
    ax.set_ylabel(figure)
    ax.grid(True, alpha=0.3)
    ax.legend()
    ax.set_title(f"{manifest['study']}: {figure} against {against}")
    out = out or os.path.join(folder, f"{figure}-{against.split('.')[-1]}.png")
    fig.savefig(out, dpi=110)
    plt.close(fig)
    return out
