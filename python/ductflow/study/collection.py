"""What a study got: the count of its cases by outcome, results.csv (one
row per case: its parameters, outcome and figures) and, for a refinement
study, refinement.csv (observed order, Richardson value, GCI)."""

from __future__ import annotations

import csv
import io
import math
import os
import socket
from typing import Any, Dict, List, Optional, Tuple

from ..outcome import CANCELLED, FAILED, INTERRUPTED, OUTCOMES, SOLVED
from .files import StudyError
from .layout import (
    JOBS,
    RESULT,
    RUNNING,
    SLURM,
    case_folder,
    read_manifest,
    read_result,
    warn,
    write_replacing,
)
from .slurm import ENDED_STATES, RUNNING_STATES, WAITING_STATES, Task, case_tasks

FIGURES = (
    "u_max_over_u_mean",
    "f_re",
    "f_re_developed",
    "entrance_length",
    "reattachment_length",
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


WAITING = "waiting"
RUNNING_NOW = "running"


def _mark(cdir: str) -> Optional[str]:
    """What a batch task's RUNNING mark says (host, pid, since), or None."""
    try:
        with open(os.path.join(cdir, RUNNING)) as f:
            return f.read().strip() or "?"
    except OSError:
        return None


def _alive_here(mark: str) -> bool:
    """Whether the mark is of a process that lives on this machine."""
    host, _, rest = mark.partition(" ")
    pid = rest.split(" ")[0]
    if host != socket.gethostname() or not pid.isdigit():
        return False
    try:
        os.kill(int(pid), 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def case_state(
    cdir: str, res: Optional[Dict[str, Any]], task: Optional[Task]
) -> Tuple[str, str, bool]:
    """Where a case stands: (its outcome, or waiting or running; the message;
    whether its result.json is what says so). The scheduler's word on the
    case's latest task comes first while the task is queued or runs; a
    result written since it was submitted comes next; then what the
    scheduler says of its end, and what a task left behind."""
    mark = _mark(cdir)
    if task is None:  # never submitted, or Slurm does not answer
        if mark is not None:
            return RUNNING_NOW, f"marked running ({mark})", False
        if res is None:
            return WAITING, "", False
        return res["outcome"], res.get("message", ""), True
    # The result is of this task where it names it; one that names none
    # (a run here) is of it when written since the task was submitted.
    fresh = res is not None and (
        res.get("task") == task.id
        if res.get("task") is not None
        else _written_since(cdir, task.submitted)
    )
    if task.state in WAITING_STATES:
        if fresh or mark is not None:
            # Its task ran, and Slurm put it back into the queue (its node
            # went down, or it was preempted or requeued by hand).
            return WAITING, f"{task.said}: requeued after a first start", False
        return WAITING, task.said, False
    if task.state in RUNNING_STATES and not (task.state == "COMPLETING" and fresh):
        # A task runs its cases one after the other: one of them is running,
        # those before it have their results, those after it wait in it.
        if mark is not None or task.state != "RUNNING":
            return RUNNING_NOW, task.said, False
        if not fresh:
            return WAITING, f"{task.said}: in its task {task.id}, after its cases before it", False
    if fresh:
        assert res is not None
        if res["outcome"] == INTERRUPTED and task.state in ENDED_STATES:
            return ENDED_STATES[task.state], f"{task.said}; {res.get('message', '')}", True
        return res["outcome"], res.get("message", ""), True
    if task.state in ENDED_STATES:
        said = f"{task.said}: the task ended without a result"
        return ENDED_STATES[task.state], said + _last_words(task.output), False
    # Slurm no longer knows the task (it ended a while ago).
    if mark is not None:
        if _alive_here(mark):
            return RUNNING_NOW, f"marked running ({mark}); Slurm no longer knows its task", False
        return (
            FAILED,
            f"its task {task.id} ended without a result (a RUNNING mark is left: {mark})",
            False,
        )
    if os.path.exists(task.output):
        return FAILED, f"its task {task.id} ended without running the case: {task.output}", False
    return CANCELLED, f"its task {task.id} left Slurm's queue before it started", False


def _last_words(output: str) -> str:
    """The last line a task wrote to its output file, to say why it ended."""
    try:
        with open(output, "rb") as f:
            f.seek(max(0, os.path.getsize(output) - 4096))
            lines = [ln.strip() for ln in f.read().decode("utf-8", "replace").splitlines()]
    except OSError:
        return ""
    lines = [ln for ln in lines if ln]
    return f" ({output}: {lines[-1]})" if lines else ""


def _written_since(cdir: str, when: float) -> bool:
    try:
        return os.stat(os.path.join(cdir, RESULT)).st_mtime >= when - 1.0
    except OSError:
        return False


def _case_tasks(folder: str) -> Dict[str, Task]:
    """Each submitted case's latest task; none where Slurm does not answer
    (said on standard error): the marks and results speak alone then."""
    try:
        return case_tasks(folder)
    except StudyError as e:
        warn(os.path.join(folder, SLURM, JOBS), f"{e}; the cases' own records speak alone")
        return {}


def case_states(folder: str) -> List[Tuple[str, str, bool]]:
    """case_state of every case of the study, in the manifest's order."""
    manifest = read_manifest(folder)
    tasks = _case_tasks(folder)
    out = []
    for e in manifest["cases"]:
        cdir = case_folder(folder, e)
        res, _ = read_result(cdir)
        out.append(case_state(cdir, res, tasks.get(e["name"])))
    return out


def status(folder: str) -> Dict[str, int]:
    """The count of the study's cases in each state: its outcomes, running
    and waiting; they add up to the study's cases."""
    counts = {o: 0 for o in OUTCOMES}
    counts.update({RUNNING_NOW: 0, WAITING: 0})
    for state, _, _ in case_states(folder):
        counts[state] = counts.get(state, 0) + 1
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
    tasks = _case_tasks(folder)
    for e in manifest["cases"]:
        cdir = case_folder(folder, e)
        res, fault = read_result(cdir)
        row: Dict[str, Any] = {"case": e["name"]}
        row.update({p: e["params"].get(p) for p in params})
        state, message, own = case_state(cdir, res, tasks.get(e["name"]))
        if state == WAITING and e["name"] not in tasks:
            state, message = "not run", fault or message
        row.update({"outcome": state, "message": message})
        if own and res is not None:
            row.update(
                {
                    "outer_iterations": res.get("outer_iterations"),
                    "time_steps": res.get("time_steps"),
                    "wall_time": res.get("wall_time"),
                }
            )
            row.update(res.get("figures") or {})
        rows.append(row)
    head = (
        ["case"]
        + params
        + ["outcome", "outer_iterations", "time_steps", "wall_time", "x_station"]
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
            if any(v is None for v in vals) or any(m["outcome"] not in SOLVED for m in members):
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
