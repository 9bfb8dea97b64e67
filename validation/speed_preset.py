#!/usr/bin/python3
"""Runs every example and steady validation case twice, with its bundled
settings (the control file alone) and with the speed preset of new cases
(the multigrid pressure solve, SIMPLEC with the pressure unrelaxed, the
automatic pseudo time step and the scaled stop at its default tolerance),
and writes a table of the outcome, the outer iterations and the largest
difference of the fields between the two runs.

The fields are compared node by node: u and v over the bundled run's
largest |u|, t over its temperature range. A case whose bundled run stops
short of its own limit is still compared: its figures are those a user of
the bundled settings gets.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from typing import Dict, List, Optional, Sequence, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "python"))

import numpy as np  # noqa: E402

import cases as C  # noqa: E402
import heated_walls as H  # noqa: E402
import solid_blocks as B  # noqa: E402
import wall_stretches as W  # noqa: E402
import ductflow.figures as F  # noqa: E402
from ductflow.case import DEFAULT_TOLERANCE, SPEED_PRESET  # noqa: E402
from ductflow.folders import inside  # noqa: E402
from ductflow.readers import read_control  # noqa: E402
from ductflow.writers import SETTINGS, control_text, settings_text, write_files  # noqa: E402

EXAMPLE_INPUTS = ("DCPIPEC", "GRID.INP", "WALLS.INP", "BLOCKS.INP")
# The share of u_max (or of the temperature range) within which the speed
# preset's fields count as the bundled run's.
FIELD_TOLERANCE = 5e-3


def speed_settings() -> str:
    preset = dict(SPEED_PRESET)
    if preset.get("stop") == "scaled":
        preset["tolerance"] = DEFAULT_TOLERANCE
    return settings_text(preset, "the speed preset of new cases")


def write_examples(root: str) -> List[Tuple[str, str, str]]:
    """Each example with a control file, copied into root: (name, folder,
    the unsteady results file's name)."""
    out = []
    for name in sorted(os.listdir(os.path.join(ROOT, "examples"))):
        src = os.path.join(ROOT, "examples", name)
        if not os.path.isfile(os.path.join(src, "DCPIPEC")):
            continue
        dst = os.path.join(root, "example_" + name)
        os.makedirs(dst, exist_ok=True)
        for f in EXAMPLE_INPUTS:
            if os.path.isfile(os.path.join(src, f)):
                shutil.copyfile(os.path.join(src, f), os.path.join(dst, f))
        control = read_control(os.path.join(dst, "DCPIPEC"))
        out.append(("example_" + name, dst, control.unsteady_file))
    return out


def write_cases(root: str, scale: int) -> List[Tuple[str, str, str]]:
    """Every steady validation case, written into root."""
    cs = C.all_cases(scale) + H.all_cases(scale) + B.all_cases(scale) + W.all_cases(scale)
    out = []
    for c in cs:
        if c.control.unsteady:
            continue
        out.append((c.name, c.write(root), c.control.unsteady_file))
    return out


def as_speed(folder: str, dst: str) -> str:
    """A copy of the case in folder, with the speed preset's settings file
    and the pressure unrelaxed in its control file, as new cases have it."""
    # Replaced only once its resolved path lies in the folder of the copies.
    dst = inside(os.path.dirname(dst), os.path.basename(dst))
    if os.path.lexists(dst):
        shutil.rmtree(dst)
    os.makedirs(dst)
    for f in EXAMPLE_INPUTS:
        if os.path.isfile(os.path.join(folder, f)):
            shutil.copyfile(os.path.join(folder, f), os.path.join(dst, f))
    path = os.path.join(dst, "DCPIPEC")
    control = read_control(path)
    control.relax = (control.relax[0], control.relax[1], 1.0, control.relax[3])
    write_files(dst, {"DCPIPEC": control_text(control, real=repr, notes=None)}, newline="\r\n")
    with open(os.path.join(dst, SETTINGS), "w") as f:
        f.write(speed_settings())
    return dst


def run(exe: str, folder: str, unsteady_file: str, threads: int) -> Dict:
    env = dict(os.environ, DUCTFLOW_THREADS=str(threads))
    with open(os.path.join(folder, "console.txt"), "wb") as out:
        subprocess.run(
            [exe],
            cwd=folder,
            stdout=out,
            stderr=subprocess.DEVNULL,
            input=unsteady_file.encode() + b"\n",
            env=env,
        )
    with open(os.path.join(folder, "ductflow-run.json")) as f:
        return json.load(f)


def difference(bundled: str, speed: str) -> Tuple[float, float]:
    """The largest difference of u and v over the bundled run's largest |u|,
    and of t over its temperature range (0 where t is not solved)."""
    a, b = F.load_run(bundled), F.load_run(speed)
    ua, ub = np.asarray(a.u), np.asarray(b.u)
    va, vb = np.asarray(a.v), np.asarray(b.v)
    umax = float(np.max(np.abs(ua))) or 1.0
    du = float(max(np.max(np.abs(ua - ub)), np.max(np.abs(va - vb)))) / umax
    ta, tb = np.asarray(a.t), np.asarray(b.t)
    span = float(np.max(ta) - np.min(ta))
    dt = float(np.max(np.abs(ta - tb))) / span if span > 0.0 else 0.0
    return du, dt


def main(argv: Optional[Sequence[str]] = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "src", "ductflow"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "speed-preset"))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--threads", type=int, default=1, help="threads of each run")
    ap.add_argument("--scale", type=int, default=2, help="grid refinement, as run_validation.py")
    ap.add_argument("--report", default=os.path.join(ROOT, "docs", "validation-speed.md"))
    args = ap.parse_args(argv)
    exe = os.path.abspath(args.exe)
    bundled_root = os.path.join(args.work, "bundled")
    speed_root = os.path.join(args.work, "speed")
    cases = write_examples(bundled_root) + write_cases(bundled_root, args.scale)

    def both(case: Tuple[str, str, str]) -> Tuple[str, Dict, Dict, Tuple[float, float]]:
        name, folder, unsteady_file = case
        fast = as_speed(folder, os.path.join(speed_root, name))
        b = run(exe, folder, unsteady_file, args.threads)
        s = run(exe, fast, unsteady_file, args.threads)
        ok = s.get("outcome") != "diverged" and b.get("outcome") != "diverged"
        diff = difference(folder, fast) if ok else (float("nan"), float("nan"))
        print(name, b.get("outcome"), s.get("outcome"), diff, flush=True)
        return name, b, s, diff

    start = time.time()
    with ThreadPoolExecutor(max(1, args.jobs)) as pool:
        rows = list(pool.map(both, cases))
    elapsed = time.time() - start

    def iterations(d: Dict) -> str:
        return str(sum(d.get("outer_iterations") or [0]))

    out = [
        "# The speed preset on every example and validation case",
        "",
        f"Generated by `validation/speed_preset.py` ({len(rows)} cases, {elapsed:.0f} s): each "
        "example and steady validation case run with its bundled settings and with the speed "
        "preset of new cases (multigrid, SIMPLEC with p unrelaxed, the automatic pseudo time "
        f"step, the scaled stop, tolerance {DEFAULT_TOLERANCE}). The differences are the largest "
        "over all nodes, of u and v over the bundled run's largest |u| and of t over its range; "
        f"within {100 * FIELD_TOLERANCE:g} % counts as the same figures. The bundled runs' "
        "converged fields depend on their relaxation factors (their face velocities keep the "
        "factors' share, as specified); the speed preset's do not depend on its pseudo time "
        "step, so the differences include the bundled runs' share of their factors.",
        "",
        "| case | bundled | iterations | speed preset | iterations | u, v difference "
        "| t difference | same figures |",
        "|---|---|---|---|---|---|---|---|",
    ]
    failures = 0
    for name, b, s, (du, dt) in rows:
        same = du <= FIELD_TOLERANCE and dt <= FIELD_TOLERANCE
        failures += 0 if same else 1
        out.append(
            f"| {name} | {b.get('outcome')} | {iterations(b)} | {s.get('outcome')} | "
            f"{iterations(s)} | {du:.2e} | {dt:.2e} | {'yes' if same else 'no'} |"
        )
    out.append("")
    out.append(f"{failures} of {len(rows)} cases differ from their bundled figures.")
    with open(args.report, "w") as f:
        f.write("\n".join(out) + "\n")
    print(f"report: {args.report}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
