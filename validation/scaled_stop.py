#!/usr/bin/python3
"""The scaled stop with its derived tolerance against runs taken to the
precision floor, on every validation case and on the race's channel, and
writes docs/validation-scaled-stop.md.

    validation/scaled_stop.py [--exe PATH] [--work DIR] [--jobs N] [--scale S]
                              [--report PATH] [--no-race]

Each case runs twice with its own control file: stopped by the scaled rule
with `tolerance = "auto"` (the default of a new case), and taken to the
floor (`tolerance` far below any floor, `on_stall = "stop"`, so that it ends
where the stall detector finds the residuals no longer falling and the
monitor values settled). Per case: the outer iterations of each, the
largest relative difference of the case's figures between the two against
the figures' tolerance, and whether the stopped run was judged converged by
a passing dip: the floor run repeats the stopped run's iterations bit for
bit, and a steady case's is run once more continued past its stall to
BEYOND_MULTIPLE times its iterations, so that its residuals after the stop
show whether they stay below the tolerance the stop was judged by. A
converged stop was judged by a passing dip when the floor run after it
lies at or above that tolerance for more than DIP_SPAN iterations in a row,
or above DIP_FACTOR times it at any iteration. Run by
validation/run_validation.py, or alone. Exits with status 1 when a case is
outside the figures' tolerance, did not stop by the tolerance or at the
floor (unless both runs end at the iteration limit, the residuals stopped
far above their round-off level), or was called converged by a passing dip.
"""

from __future__ import annotations

import argparse
import os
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
import wall_stretches as W  # noqa: E402
import ductflow.figures as F  # noqa: E402
from ductflow.outcome import read_summary  # noqa: E402
from ductflow.readers import read_control, read_listing  # noqa: E402
from ductflow.writers import control_text, write_files  # noqa: E402
from ductflow.study.running import case_figures  # noqa: E402

# The settings of the two runs; the case's control file gives the rest.
STOP = '[numerics]\nstop = "scaled"\ntolerance = "auto"\n'
FLOOR = '[numerics]\nstop = "scaled"\ntolerance = 1e-30\non_stall = "stop"\n'
# A steady case's run to the floor is continued past its stall to this many
# times its iterations, so that what follows a stop close to the stall is
# seen too.
BEYOND_MULTIPLE = 2
# The race's channel: the speed settings, p unrelaxed.
SPEED = '[numerics]\npressure_solver = "multigrid"\npressure_coupling = "simplec"\n'
SPEED += 'pseudo_time_step = "auto"\n'
RACE_SIZES = ((80, 40), (160, 80), (320, 160), (640, 320))
RACE_MAX_OUTER = 3000

# The figures' tolerances, relative, as the race table takes them: the
# velocity profile's peak ratio settles to 1e-4, the others to 1e-3; the
# lengths, found where a profile crosses a level between two nodes, to
# 1e-2 (the validation holds them to 2 % and 10 % of the published values).
TOLERANCE = {"u_max_over_u_mean": 1e-4, "entrance_length": 1e-2, "reattachment_length": 1e-2}
OTHER_TOLERANCE = 1e-3
# Not figures of the flow: the station itself, a value of the geometry
# alone, and the balances, which are round-off about zero.
NOT_COMPARED = ("x_station", "f_re_developed", "mass_balance", "energy_balance")
# Cases left out, for the time they take and what their figures are: the
# shedding runs give the figures of one instant of a periodic flow, whose
# phase any change of an iteration moves; the two finer grids of the step
# at Re 800 run to their outer-iteration limit or to the floor either way,
# for minutes each.
LEFT_OUT = ("square_shed_", "step_re800_900x120", "step_re800_1200x160")
# A passing dip: after a converged stop the floor run goes back to the
# tolerance or above for longer than the shortest span the rule asks below
# it, or above it by more than the spread of single-precision noise about a
# level. A single iteration a few percent above is that noise, not a dip.
DIP_SPAN = 3
DIP_FACTOR = 1.25


def write_run(folder: str, kind: str, settings: str, extra: str) -> str:
    """The run folder `kind` of a case written in `folder`: its files, and
    a settings file of `extra` after the case's own `settings`."""
    sub = os.path.join(folder, kind)
    os.makedirs(sub, exist_ok=True)
    for name in os.listdir(folder):
        src = os.path.join(folder, name)
        if os.path.isfile(src):
            with open(src, "rb") as f:
                data = f.read()
            with open(os.path.join(sub, name), "wb") as f:
                f.write(data)
    body = extra.replace("[numerics]\n", "")
    with open(os.path.join(sub, "ductflow.toml"), "w") as f:
        f.write(settings + body if settings else extra)
    return sub


def write_pair(folder: str, settings: str) -> List[str]:
    """The two run folders of a case written in `folder`, each with its
    settings file after the case's own `settings`."""
    return [
        write_run(folder, kind, settings, extra)
        for kind, extra in (("stop", STOP), ("floor", FLOOR))
    ]


def write_beyond(floor: str) -> str:
    """The run to the floor again, continued past its stall to twice its
    iterations: the folder beside `floor`, of the same settings but
    `on_stall = "continue"` and the control file's outer-iteration limit
    raised."""
    with open(os.path.join(floor, "ductflow.toml")) as f:
        settings = f.read().replace('on_stall = "stop"', 'on_stall = "continue"')
    sub = write_run(os.path.dirname(floor), "beyond", settings, "")
    control = read_control(os.path.join(sub, "DCPIPEC"))
    control.max_outer = BEYOND_MULTIPLE * sum(read_summary(floor)["outer_iterations"])
    write_files(sub, {"DCPIPEC": control_text(control, real=repr, notes=None)}, newline="\r\n")
    return sub


def run_in(exe: str, folder: str, console_input: bytes) -> None:
    for stale in ("ductflow-run.json", "OUTC.TXT"):
        p = os.path.join(folder, stale)
        if os.path.exists(p):
            os.remove(p)
    with open(os.path.join(folder, "console.txt"), "wb") as out:
        proc = subprocess.run(
            [exe], cwd=folder, stdout=out, stderr=subprocess.PIPE, input=console_input
        )
    if proc.returncode != 0:
        raise RuntimeError(
            f"{folder}: ductflow ended with status {proc.returncode}: "
            f"{proc.stderr.decode(errors='replace').strip()}"
        )


def figures_of(folder: str) -> Dict[str, float]:
    """The figures the study tool records for a case, at the station 0.9
    of the length from the inlet, on the hydraulic diameter."""
    run = F.load_run(folder, plot_file=False, plain=True)
    shape, _ = F.duct_shape(run)
    info = {
        "x_station": float(run.x_node[F.default_column(run)]),
        "length_scale": F.hydraulic_diameter(run),
        "hydraulic_diameter": F.hydraulic_diameter(run),
        "shape": shape,
        "y_south": float(run.y[1]),
        "y_north": float(run.y[run.j_end]),
        "solve_t": bool(run.control.solve[3]),
    }
    figs = case_figures(folder, info, control=run.control)
    return {k: v for k, v in figs.items() if k not in NOT_COMPARED and v is not None}


def largest_difference(a: Dict[str, float], b: Dict[str, float]) -> Tuple[str, float, float]:
    """The figure farthest from the floor run's relative to its tolerance:
    its name, its relative difference and its tolerance."""
    worst = ("", 0.0, OTHER_TOLERANCE)
    for k in sorted(b):
        if k not in a:
            continue
        scale = max(abs(b[k]), 1e-30)
        diff = abs(a[k] - b[k]) / scale
        tol = TOLERANCE.get(k, OTHER_TOLERANCE)
        if diff / tol > worst[1] / worst[2] or not worst[0]:
            worst = (k, diff, tol)
    return worst


def dips_after_stop(stop: str, floor: str) -> Optional[Tuple[int, int, float, int]]:
    """Of a steady run: the iterations of the floor run after the stopped
    run's last one whose largest scaled residual lies at or above the
    tolerance the stop was judged by, how many there are after it, the
    largest of them over that tolerance, and the longest stretch of them in
    a row. None for an unsteady run."""
    summary = read_summary(stop)
    floor_summary = read_summary(floor)
    if len(summary["outer_iterations"]) != 1:
        return None
    last = summary["outer_iterations"][0]
    tol = summary["verdict"]["limit"]
    refs = floor_summary["verdict"]["references"]
    scale = (refs["momentum"], refs["momentum"], refs["mass"], refs["heat"])
    listing = read_listing(os.path.join(floor, "OUTC.TXT"))
    beyond = os.path.join(os.path.dirname(floor), "beyond", "OUTC.TXT")
    if os.path.exists(beyond):
        # The same iterations to the stall, bit for bit, then on.
        longer = read_listing(beyond)
        if [list(r) for r in longer.residuals[: len(listing)]] != [
            list(r) for r in listing.residuals
        ]:
            raise RuntimeError(f"{beyond}: not the iterations of the run to the floor")
        listing = longer
    above = after = longest = stretch = 0
    highest = 0.0
    for k in range(len(listing)):
        if int(listing.iteration[k]) <= last:
            continue
        after += 1
        largest = max(float(r) / s for r, s in zip(listing.residuals[k], scale))
        highest = max(highest, largest / tol)
        # The listing gives 5 digits: a residual at the tolerance to them
        # counts as above it.
        if largest >= tol * (1.0 - 1e-4):
            above += 1
            stretch += 1
            longest = max(longest, stretch)
        else:
            stretch = 0
    return above, after, highest, longest


def passing_dip(outcome: str, dips: Optional[Tuple[int, int, float, int]]) -> bool:
    """Whether a stop called converged was judged by a passing dip."""
    if outcome != "converged" or dips is None:
        return False
    return dips[3] > DIP_SPAN or dips[2] > DIP_FACTOR


def row_of(name: str, stop: str, floor: str) -> Tuple[List[str], bool]:
    s, f = read_summary(stop), read_summary(floor)
    worst, diff, tol = largest_difference(figures_of(stop), figures_of(floor))
    dips = dips_after_stop(stop, floor)
    # A stalled stop is the floor run itself: the floor lies above the
    # derived tolerance there, and the stall detector ended both.
    dip = passing_dip(s["outcome"], dips)
    # A run whose residuals stop falling far above their round-off level
    # is no floor: both runs then go on to the iteration limit and say so.
    at_limit = s["outcome"] == f["outcome"] == "not_converged"
    ok = diff <= tol and (s["outcome"] in ("converged", "stalled") or at_limit) and not dip
    row = [
        name,
        str(sum(s["outer_iterations"])),
        str(sum(f["outer_iterations"])),
        f"{s['verdict']['limit']:.2g}",
        f"{diff:.1e} ({worst})" if worst else "-",
        f"{tol:g}",
        s["outcome"] + ("" if diff <= tol else " **outside**"),
        "-"
        if dips is None
        else f"{dips[0]} of {dips[1]}"
        + (f", up to {dips[2]:.2f} x, {dips[3]} in a row" if dips[0] else "")
        + (" **dip**" if dip else ""),
    ]
    return row, ok


def validation_folders(cases: Sequence[C.Case], work: str) -> List[Tuple[str, str, str, bytes]]:
    out = []
    for case in cases:
        if case.name.startswith(LEFT_OUT):
            continue
        folder = case.write(work)
        stop, floor = write_pair(folder, "[numerics]\nthreads = 1\n")
        out.append((case.name, stop, floor, case.control.unsteady_file.encode() + b"\n"))
    return out


def race_folders(work: str) -> List[Tuple[str, str, str, bytes]]:
    out = []
    for nx, ny in RACE_SIZES:
        folder = os.path.join(work, f"race-{nx}x{ny}")
        subprocess.run(
            [
                sys.executable,
                os.path.join(ROOT, "bench", "channel_case.py"),
                folder,
                str(nx),
                str(ny),
                "--relax",
                "0.8,0.8,1.0,1.0",
                "--max-outer",
                str(RACE_MAX_OUTER),
            ],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        stop, floor = write_pair(folder, SPEED + "threads = 1\n")
        out.append((f"race channel {nx} x {ny} (speed settings)", stop, floor, b""))
    return out


def findings(rows: List[List[str]]) -> str:
    """What the table shows, in sentences: the cases outside the figures'
    tolerance, the steady ones called converged and whether the floor run
    went back above the tolerance after their stop, and those left to the
    stall detector."""
    outside = [r[0] for r in rows if "**outside**" in r[6]]
    steady = [r for r in rows if r[7] != "-"]
    converged = [r for r in steady if r[6].startswith("converged")]
    stalled = [r for r in steady if r[6].startswith("stalled")]
    at_limit = [r[0] for r in steady if r[6].startswith("not_converged")]
    dips = [r[0] for r in converged if "**dip**" in r[7]]
    back = [r for r in converged if not r[7].startswith("0 of")]
    text = (
        f"{len(rows) - len(outside)} of {len(rows)} cases stop within the figures' tolerance "
        "of the run to the floor"
        + (": all of them." if not outside else "; outside it: " + ", ".join(outside) + ".")
    )
    text += (
        f" Of the {len(steady)} steady cases {len(converged)} are called converged, and "
        + (
            "none of them by a passing dip"
            if not dips
            else f"{len(dips)} of them by a passing dip: " + ", ".join(dips)
        )
        + f"; in {len(converged) - len(back)} of them the floor run stays below the tolerance "
        "at every iteration after the stop. "
        f"The other {len(stalled)} end stalled at the floor, as their runs to the floor do and "
        "at the same iteration: their floor lies above the tolerance or is a band about it "
        "(most of them with "
        "the validation's own SIMPLE set-up, its pressure relaxed by 0.2, whose residuals "
        "settle into a slow oscillation or a wide noise at the floor), whose troughs do not "
        "last the span the rule asks below the tolerance, so that the stall detector ends "
        "them (exit status 0, the outcome `stalled`)."
    )
    if at_limit:
        text += (
            f" {len(at_limit)} ({', '.join(at_limit)}) end at the iteration limit, not "
            "converged, in both runs: their residuals stop falling far above their round-off "
            "level (a limit cycle), which the stall detector does not take for the floor."
        )
    return text


def report(rows: List[List[str]], elapsed: float, jobs: int) -> str:
    head = [
        "case",
        "iterations at the stop",
        "iterations to the floor",
        "derived tolerance",
        "largest relative difference of the figures (figure)",
        "its tolerance",
        "outcome",
        "floor run above the tolerance after the stop",
    ]
    lines = [
        "# The scaled stop against runs to the floor",
        "",
        "Generated by `validation/scaled_stop.py` (run by `validation/run_validation.py`). "
        "Every validation case, with its own control file, runs twice: stopped by the scaled "
        'rule with `tolerance = "auto"`, the default of a new case (the larger of 1e-4 and '
        "the residuals' own round-off level, formed every 8 outer iterations, to be met for "
        "3 iterations in a row and a tenth of the outer iterations made, a fifth once the "
        "residual has gone back above it; see "
        "[input.md](input.md#settings-file-ductflowtoml-optional)), and taken to the "
        'precision floor (a tolerance no run meets and `on_stall = "stop"`: it ends where '
        "the stall detector finds the residuals no longer falling and the monitor values "
        "settled). The race's heated channel of `bench/` runs so at 80 x 40 to 640 x 320 with "
        "the speed settings. The figures are those the study tool records (at 0.9 of the "
        "length, on the hydraulic diameter: u_max/u_mean, f Re, the entrance length, the "
        "reattachment length, the bulk and wall temperatures and Nu where heated); their "
        "tolerances are the race table's, 1e-4 relative for u_max/u_mean and 1e-3 for the "
        "others, but 1e-2 for the two lengths, found where a profile crosses a level between "
        "two nodes (the validation holds them to 2 % and 10 % of the published values). "
        "The floor run repeats the stopped run's iterations bit for bit; a steady case's "
        f"is run once more, continued past its stall to {BEYOND_MULTIPLE} times its "
        'iterations (`on_stall = "continue"`), so that its residuals after the stop show '
        "whether the stop was judged by a passing dip, also where the stop lies close to "
        "the stall: the last column counts that run's iterations after the stop whose "
        "largest scaled residual is "
        "at or above the tolerance the stop was judged by, the largest over it and the "
        "longest stretch of them in a row (none means the residuals stayed below it). "
        f"A converged stop counts as one by a **passing dip** when the floor run after it "
        f"lies at or above the tolerance for more than {DIP_SPAN} iterations in a row, or "
        f"above {DIP_FACTOR:g} times it at any iteration; the script fails on such a case. "
        "Unsteady runs judge each time step and give their totals.",
        "",
        "The shedding runs and the two finer grids of the step at Re 800 are left out: the "
        "former give the figures of one instant of a periodic flow, whose phase any change "
        "of an iteration moves, and the latter run for minutes to their outer-iteration "
        "limit or to the floor either way. "
        f"{len(rows)} cases, {elapsed:.0f} s wall time on {jobs} parallel jobs.",
        "",
        findings(rows),
        "",
        "| " + " | ".join(head) + " |",
        "|" + "---|" * len(head),
    ]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines) + "\n"


def main(argv: Optional[Sequence[str]] = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exe", required=True, help="ductflow binary")
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "scaled-stop"))
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--scale", type=int, default=1, help="the validation cases' grid scale")
    ap.add_argument("--report", default=os.path.join(ROOT, "docs", "validation-scaled-stop.md"))
    ap.add_argument("--no-race", action="store_true", help="leave out the race's channel")
    args = ap.parse_args(argv)
    exe = os.path.abspath(args.exe)
    cases = (
        C.all_cases(args.scale)
        + H.all_cases(args.scale)
        + B.all_cases(args.scale)
        + W.all_cases(args.scale)
    )
    os.makedirs(args.work, exist_ok=True)
    pairs = validation_folders(cases, args.work)
    if not args.no_race:
        pairs += race_folders(args.work)
    start = time.time()
    runs = [(folder, given) for _, stop, floor, given in pairs for folder in (stop, floor)]
    # The floor runs are the longer: started first.
    runs.sort(key=lambda r: not r[0].endswith("floor"))
    with ThreadPoolExecutor(max(1, args.jobs)) as pool:
        list(pool.map(lambda r: run_in(exe, r[0], r[1]), runs))
        steady = [(f, g) for _, _, f, g in pairs if len(read_summary(f)["outer_iterations"]) == 1]
        beyond = [(write_beyond(f), g) for f, g in steady]
        beyond.sort(
            key=lambda r: -sum(
                read_summary(os.path.join(os.path.dirname(r[0]), "floor"))["outer_iterations"]
            )
        )
        list(pool.map(lambda r: run_in(exe, r[0], r[1]), beyond))
    elapsed = time.time() - start
    rows, failed = [], []
    for name, stop, floor, _ in pairs:
        row, ok = row_of(name, stop, floor)
        rows.append(row)
        if not ok:
            failed.append(name)
    with open(args.report, "w") as f:
        f.write(report(rows, elapsed, args.jobs))
    print(f"scaled stop: {len(pairs)} cases in {elapsed:.1f} s; report: {args.report}")
    if failed:
        print(
            "scaled stop outside the figures' tolerance, or converged by a passing dip: "
            + ", ".join(failed)
        )
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
