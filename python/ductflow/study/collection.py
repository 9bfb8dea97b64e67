"""What a study got: the count of its cases by outcome, results.csv (one
row per case: its parameters, outcome and figures) and, for a refinement
study, refinement.csv (observed order, Richardson value, GCI)."""

from __future__ import annotations

import csv
import io
import math
import os
from typing import Any, Dict, List, Tuple

from ..outcome import CONVERGED, NOT_CONVERGED, OUTCOMES
from .layout import RUNNING, case_folder, read_manifest, read_result, write_replacing

FIGURES = (
    "u_max_over_u_mean",
    "f_re",
    "f_re_developed",
    "entrance_length",
    "t_bulk",
    "t_wall_south",
    "nu_south",
    "nu_south_developed",
    "t_wall_north",
    "nu_north",
    "nu_north_developed",
    "mass_balance",
    "energy_balance",
)


def status(folder: str) -> Dict[str, int]:
    manifest = read_manifest(folder)
    counts = {o: 0 for o in OUTCOMES}
    counts.update({"running": 0, "waiting": 0})
    for e in manifest["cases"]:
        cdir = case_folder(folder, e)
        res, _ = read_result(cdir)
        if os.path.exists(os.path.join(cdir, RUNNING)):
            counts["running"] += 1
        elif res is None:
            counts["waiting"] += 1
        else:
            counts[res["outcome"]] = counts.get(res["outcome"], 0) + 1
    return counts


def _fmt(v: Any) -> str:
    if v is None:
        return ""
    if isinstance(v, float):
        return f"{v:.7g}"
    return str(v)


def collect_rows(folder: str) -> Tuple[List[str], List[Dict[str, Any]]]:
    manifest = read_manifest(folder)
    params = manifest["parameters"]
    rows = []
    for e in manifest["cases"]:
        cdir = case_folder(folder, e)
        res, fault = read_result(cdir)
        row: Dict[str, Any] = {"case": e["name"]}
        row.update({p: e["params"].get(p) for p in params})
        if res is None:
            running = os.path.exists(os.path.join(cdir, RUNNING))
            row.update({"outcome": "running" if running else "not run", "message": fault or ""})
        else:
            row.update(
                {
                    "outcome": res["outcome"],
                    "message": res.get("message", ""),
                    "outer_iterations": res.get("outer_iterations"),
                    "wall_time": res.get("wall_time"),
                }
            )
            row.update(res.get("figures") or {})
        rows.append(row)
    head = (
        ["case"]
        + params
        + ["outcome", "outer_iterations", "wall_time", "x_station"]
        + list(FIGURES)
        + ["message"]
    )
    used = [
        h
        for h in head
        if h in ("case", "outcome", "message")
        or h in params
        or any(r.get(h) is not None for r in rows)
    ]
    return used, rows


def refinement(manifest: Dict[str, Any], rows: List[Dict[str, Any]]) -> List[Dict[str, Any]]:
    """Observed order, Richardson value and grid-convergence index of every
    figure from the three finest grids of each group of otherwise equal cases
    (constant refinement ratio r; GCI of the finest grid with safety factor 1.25)."""
    params = [p for p in manifest["parameters"] if p != "refine"]
    groups: Dict[Tuple, List[Dict[str, Any]]] = {}
    for r in rows:
        groups.setdefault(tuple(r.get(p) for p in params), []).append(r)
    out = []
    for key, members in groups.items():
        members = sorted(members, key=lambda r: r["refine"])[-3:]
        if len(members) < 3:
            continue
        ratio = members[1]["refine"] / members[0]["refine"]
        for fig in FIGURES:
            # The balances are rounding noise: they have no order.
            if fig.endswith("_developed") or fig in ("mass_balance", "energy_balance"):
                continue
            vals = [m.get(fig) for m in members]
            if any(v is None for v in vals) or any(
                m["outcome"] not in (CONVERGED, NOT_CONVERGED) for m in members
            ):
                continue
            f3, f2, f1 = vals  # coarse, medium, fine
            # A wall held at a temperature keeps it on every grid: no figure.
            if fig.startswith("t_wall_") and f3 == f2 == f1:
                continue
            row = dict(zip(params, key))
            row.update({"figure": fig, "coarse": f3, "medium": f2, "fine": f1, "ratio": ratio})
            e21, e32 = f1 - f2, f2 - f3
            if e21 != 0 and e32 != 0 and e32 / e21 > 0:
                p = math.log(e32 / e21) / math.log(ratio)
                rp = ratio**p
                row["order"] = p
                row["richardson"] = f1 + e21 / (rp - 1.0) if rp != 1.0 else None
                row["gci_fine"] = 1.25 * abs(e21 / f1) / abs(rp - 1.0) if f1 and rp != 1 else None
                if p < 0:
                    row["note"] = "the change grows with refinement: not yet asymptotic"
            else:
                row["order"] = row["richardson"] = row["gci_fine"] = None
                row["note"] = "oscillating or unchanged: no order"
            out.append(row)
    return out


def _write_table(folder: str, name: str, head: List[str], rows: List[Dict[str, Any]]) -> str:
    text = io.StringIO(newline="")
    w = csv.writer(text)
    w.writerow(head)
    for r in rows:
        w.writerow([_fmt(r.get(h)) for h in head])
    return write_replacing(folder, name, text.getvalue())


def collect(folder: str, quiet: bool = False) -> str:
    manifest = read_manifest(folder)
    head, rows = collect_rows(folder)
    path = _write_table(folder, "results.csv", head, rows)
    counts: Dict[str, int] = {}
    for r in rows:
        counts[r["outcome"]] = counts.get(r["outcome"], 0) + 1
    if not quiet:
        print(f"{path}: {len(rows)} cases: " + ", ".join(f"{v} {k}" for k, v in counts.items()))
    if manifest.get("factors"):
        ref = refinement(manifest, rows)
        rhead = [p for p in manifest["parameters"] if p != "refine"] + [
            "figure",
            "coarse",
            "medium",
            "fine",
            "ratio",
            "order",
            "richardson",
            "gci_fine",
            "note",
        ]
        rpath = _write_table(folder, "refinement.csv", rhead, ref)
        if not quiet:
            print(f"{rpath}: observed order, Richardson value and GCI of {len(ref)} figures")
            for r in ref:
                if r.get("order") is not None:
                    print(
                        f"  {r['figure']:<18} order {r['order']:.3g}  Richardson "
                        f"{_fmt(r['richardson'])}  GCI {100 * r['gci_fine']:.3g} %"
                    )
    return path
