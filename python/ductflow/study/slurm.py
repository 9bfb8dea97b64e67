"""The study run on a Slurm cluster: the unfinished cases submitted as one
job array, each task running one case, and what the scheduler says of the
study's jobs."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import time
from typing import Any, Dict, List, Optional

from .files import StudyError
from .layout import CASE_INFO, finished, read_json, read_manifest
from .program import known_version, solver_hash, solver_version
from .running import run_case

PROGRAM = "program.json"  # in slurm/: the submitted program's hash and version


def _array_spec(indices: List[int]) -> str:
    parts = []
    start = prev = None
    for k in indices:
        if start is None:
            start = prev = k
        elif k == prev + 1:
            prev = k
        else:
            parts.append(f"{start}" if start == prev else f"{start}-{prev}")
            start = prev = k
    if start is not None:
        parts.append(f"{start}" if start == prev else f"{start}-{prev}")
    return ",".join(parts)


def submit(
    folder: str,
    solver: str,
    options: Dict[str, Any],
    force: bool = False,
    sbatch: str = "sbatch",
    quiet: bool = False,
) -> Optional[str]:
    """Submits the unfinished cases as one job array; returns the job id
    (None when nothing is left to run)."""
    manifest = read_manifest(folder)
    program = solver_hash(solver)
    indices = []
    for k, e in enumerate(manifest["cases"]):
        cdir = os.path.join(folder, "cases", e["name"])
        with open(os.path.join(cdir, CASE_INFO)) as f:
            info = json.load(f)
        if force or finished(cdir, info, program) is None:
            indices.append(k)
    if not indices:
        if not quiet:
            print(f"{folder}: every case is finished; nothing to submit")
        return None
    opts = dict(manifest.get("slurm") or {})
    opts.update({k: v for k, v in options.items() if v is not None})
    sdir = os.path.join(os.path.abspath(folder), "slurm")
    os.makedirs(sdir, exist_ok=True)
    # Every task is a process of its own: the program's version, asked once
    # here, spares each of them starting the program to ask it again.
    with open(os.path.join(sdir, PROGRAM), "w") as f:
        json.dump({"solver": solver, "program": program, "version": solver_version(solver)}, f)
    script = os.path.join(sdir, "task.sh")
    pkg = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    with open(script, "w") as f:
        f.write(
            "#!/bin/sh\n"
            "# One case of the study per array task; the task index is the case's\n"
            "# place in study.json.\n"
            f"PYTHONPATH='{pkg}'${{PYTHONPATH:+:$PYTHONPATH}} exec '{sys.executable}' -m "
            f"ductflow.study task '{os.path.abspath(folder)}' \"$SLURM_ARRAY_TASK_ID\" "
            f"--solver '{solver}'\n"
        )
    os.chmod(script, 0o755)
    array = _array_spec(indices)
    if opts.get("max_parallel"):
        array += f"%{int(opts['max_parallel'])}"
    cmd = [
        sbatch,
        "--parsable",
        f"--array={array}",
        f"--job-name=ductflow-{manifest['study']}",
        f"--output={sdir}/%A_%a.out",
        f"--chdir={os.path.abspath(folder)}",
    ]
    for key, flag in (("partition", "--partition"), ("time", "--time"), ("mem", "--mem")):
        if opts.get(key):
            cmd.append(f"{flag}={opts[key]}")
    cmd += [str(x) for x in opts.get("extra", [])]
    cmd.append(script)
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise StudyError("submit", f"{sbatch}: {e}") from None
    if p.returncode != 0:
        raise StudyError("submit", f"sbatch refused the job: {p.stderr.strip()}")
    job = p.stdout.strip().split(";")[0]
    jobs_path = os.path.join(sdir, "jobs.json")
    jobs = []
    if os.path.exists(jobs_path):
        with open(jobs_path) as f:
            jobs = json.load(f)
    jobs.append({"job": job, "array": array, "submitted": time.time(), "cases": len(indices)})
    with open(jobs_path, "w") as f:
        json.dump(jobs, f, indent=1)
    if not quiet:
        print(f"{folder}: submitted job {job}: {len(indices)} cases as array {array}")
    return job


def task(folder: str, index: int, solver: str) -> int:
    manifest = read_manifest(folder)
    try:
        e = manifest["cases"][index]
    except IndexError:
        print(f"ductflow-study: {folder}: no case {index}", file=sys.stderr)
        return 1
    known = read_json(os.path.join(folder, "slurm", PROGRAM))
    if known and known.get("solver") == solver and known.get("program") == solver_hash(solver):
        known_version(solver, str(known.get("version", "")))
    res = run_case(
        os.path.join(folder, "cases", e["name"]), solver, manifest["run"].get("timeout"), mark=True
    )
    print(f"case {e['name']}: {res['outcome']}: {res.get('message', '')}")
    return 0


def slurm_states(folder: str) -> Dict[str, int]:
    jobs_path = os.path.join(folder, "slurm", "jobs.json")
    if not os.path.exists(jobs_path) or not shutil.which("squeue"):
        return {}
    with open(jobs_path) as f:
        jobs = json.load(f)
    ids = ",".join(j["job"] for j in jobs)
    try:
        p = subprocess.run(
            ["squeue", "-h", "-r", "-j", ids, "-o", "%T"],
            capture_output=True,
            text=True,
            timeout=30,
        )
    except (OSError, subprocess.TimeoutExpired):
        return {}
    states: Dict[str, int] = {}
    for s in p.stdout.split():
        states[s.lower()] = states.get(s.lower(), 0) + 1
    return states
