"""The study run on a Slurm cluster: the unfinished cases submitted as one
job array, each task running one case, and what the scheduler says of the
study's jobs."""

from __future__ import annotations

import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple

from ..folders import inside
from ..outcome import CANCELLED, FAILED, NODE_FAIL, OUT_OF_MEMORY, TIMEOUT
from .files import StudyError
from .layout import (
    case_folder,
    finished,
    read_case_info,
    read_json,
    read_manifest,
    write_replacing,
)
from .program import ductflow_program, find_solver, known_version, solver_hash, solver_version
from .running import run_case

PROGRAM = "program.json"  # in slurm/: the submitted program's hash and version
JOBS = "jobs.json"  # in slurm/: the submitted jobs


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


def _jobs(folder: str) -> List[Dict[str, Any]]:
    jobs = read_json(os.path.join(folder, "slurm", JOBS))
    return [j for j in jobs if isinstance(j, dict)] if isinstance(jobs, list) else []


def _squeue(folder: str, every_state: bool = False) -> List[Tuple[str, str, str]]:
    """(task, state, reason) of each task of the study's jobs that Slurm
    holds (`every_state`: also those ended a short while ago); none where
    the study was never submitted or Slurm's commands are not here."""
    ids = ",".join(str(j.get("job")) for j in _jobs(folder))
    if not ids or not shutil.which("squeue"):
        return []
    cmd = ["squeue", "-h", "-r", "-j", ids, "-o", "%i|%T|%r"] + (
        ["-t", "all"] if every_state else []
    )
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise StudyError("squeue", f"cannot ask Slurm about the study's jobs: {e}") from None
    if p.returncode != 0:
        # Jobs that Slurm has forgotten (ended long ago) are no error.
        if "Invalid job id" in p.stderr:
            return []
        raise StudyError("squeue", f"cannot ask Slurm about the study's jobs: {p.stderr.strip()}")
    tasks = []
    for line in p.stdout.splitlines():
        task, _, rest = line.strip().partition("|")
        state, _, reason = rest.partition("|")
        if task:
            tasks.append((task, state, reason))
    return tasks


# Slurm's states of a task that is queued or runs, and the outcome of a
# case whose task Slurm ended without the case's own result.
WAITING_STATES = ("PENDING", "REQUEUED", "REQUEUE_HOLD", "REQUEUE_FED", "RESV_DEL_HOLD")
RUNNING_STATES = (
    "RUNNING",
    "CONFIGURING",
    "COMPLETING",
    "SUSPENDED",
    "STOPPED",
    "SIGNALING",
    "RESIZING",
    "STAGE_OUT",
)
ENDED_STATES = {
    "CANCELLED": CANCELLED,
    "PREEMPTED": CANCELLED,
    "TIMEOUT": TIMEOUT,
    "DEADLINE": TIMEOUT,
    "NODE_FAIL": NODE_FAIL,
    "OUT_OF_MEMORY": OUT_OF_MEMORY,
    "FAILED": FAILED,
    "BOOT_FAIL": FAILED,
    "COMPLETED": FAILED,  # the task ended, but without the case's result
}


@dataclass
class Task:
    """The latest Slurm task submitted for a case, as Slurm tells of it."""

    id: str  # JOB_INDEX
    state: str  # "" where Slurm no longer knows the task
    reason: str
    submitted: float  # when its array was submitted (the time of this machine)
    output: str  # the task's output file

    @property
    def said(self) -> str:
        reason = "" if self.reason in ("", "None") else f" ({self.reason})"
        return f"Slurm: {self.state}{reason}"


def array_indices(spec: str) -> List[int]:
    """The indices of an array specification such as 0-3,7%2."""
    out: List[int] = []
    for part in spec.split("%")[0].split(","):
        first, _, last = part.partition("-")
        if first.isdigit() and (not last or last.isdigit()):
            out.extend(range(int(first), int(last or first) + 1))
    return out


def case_tasks(folder: str) -> Dict[int, Task]:
    """The latest task of each submitted case, by the case's place in the
    manifest, with what Slurm says of it now."""
    latest: Dict[int, Tuple[str, float]] = {}
    for j in _jobs(folder):
        for k in array_indices(str(j.get("array", ""))):
            latest[k] = (str(j.get("job")), float(j.get("submitted") or 0.0))
    if not latest:
        return {}
    known = {t: (state, reason) for t, state, reason in _squeue(folder, every_state=True)}
    sdir = os.path.join(folder, "slurm")
    tasks = {}
    for k, (job, submitted) in latest.items():
        tid = f"{job}_{k}"
        state, reason = known.get(tid, ("", ""))
        tasks[k] = Task(tid, state, reason, submitted, os.path.join(sdir, f"{tid}.out"))
    return tasks


def in_flight(folder: str) -> Dict[int, str]:
    """The cases that a task of the study's jobs holds queued or running,
    by their place in the manifest: the task's id. Refused (StudyError)
    where Slurm does not answer, since a case might then run twice."""
    flying = {}
    for tid, state, _ in _squeue(folder):
        _, _, index = tid.partition("_")
        if index.isdigit() and (state in WAITING_STATES or state in RUNNING_STATES):
            flying[int(index)] = tid
    return flying


def in_flight_note(flying: Dict[int, str]) -> str:
    """How many cases are queued or running in which of Slurm's jobs."""
    jobs = sorted({t.split("_")[0] for t in flying.values()})
    return f"{len(flying)} queued or running in Slurm job {', '.join(jobs)}"


def submit(
    folder: str,
    solver: str,
    options: Dict[str, Any],
    force: bool = False,
    sbatch: str = "sbatch",
    quiet: bool = False,
) -> Optional[str]:
    """Submits the cases neither finished nor queued or running as one job
    array; returns the job id (None when nothing is left to run)."""
    manifest = read_manifest(folder)
    program = solver_hash(solver)
    # A case queued or running already is not sent again, --force or not.
    flying = in_flight(folder)
    indices = []
    for k, e in enumerate(manifest["cases"]):
        cdir = case_folder(folder, e)
        if k not in flying and (force or finished(cdir, read_case_info(cdir), program) is None):
            indices.append(k)
    if not indices:
        if not quiet:
            left = f"; {in_flight_note(flying)}" if flying else ""
            print(f"{folder}: every case is finished{left}; nothing to submit")
        return None
    opts = dict(manifest.get("slurm") or {})
    opts.update({k: v for k, v in options.items() if v is not None})
    top = os.path.abspath(folder)
    sdir = inside(top, "slurm")
    os.makedirs(sdir, exist_ok=True)
    # Every task is a process of its own: the program's version, asked once
    # here, spares each of them starting the program to ask it again.
    record = {"solver": solver, "program": program, "version": solver_version(solver)}
    write_replacing(sdir, PROGRAM, json.dumps(record))
    pkg = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    script = write_replacing(
        sdir,
        "task.sh",
        "#!/bin/sh\n"
        "# One case of the study per array task. The task starts in the study\n"
        "# folder (sbatch --chdir), reads its case from study.json by the task's\n"
        "# index and its program from slurm/program.json: no value of the study\n"
        "# stands in this script.\n"
        f"PYTHONPATH={shlex.quote(pkg)}${{PYTHONPATH:+:$PYTHONPATH}} "
        f"exec {shlex.quote(sys.executable)} -m ductflow.study task . "
        '"$SLURM_ARRAY_TASK_ID"\n',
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
        # A % in the folder's name is Slurm's: doubled, it stands for itself.
        f"--output={sdir.replace('%', '%%')}/%A_%a.out",
        f"--chdir={top}",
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
    jobs = read_json(os.path.join(sdir, JOBS))
    jobs = jobs if isinstance(jobs, list) else []
    jobs.append({"job": job, "array": array, "submitted": time.time(), "cases": len(indices)})
    write_replacing(sdir, JOBS, json.dumps(jobs, indent=1))
    if not quiet:
        print(f"{folder}: submitted job {job}: {len(indices)} cases as array {array}")
    return job


def task(folder: str, index: int, solver: Optional[str] = None) -> int:
    """Runs the case at `index` of the manifest, as a batch task does; the
    program is the submitted one unless `solver` names another."""
    manifest = read_manifest(folder)
    if not 0 <= index < len(manifest["cases"]):
        print(f"ductflow-study: {folder}: no case {index}", file=sys.stderr)
        return 1
    e = manifest["cases"][index]
    known = read_json(os.path.join(folder, "slurm", PROGRAM))
    known = known if isinstance(known, dict) else {}
    solver = find_solver(solver or known.get("solver"))
    if known.get("solver") == solver and known.get("program") == solver_hash(solver):
        known_version(solver, str(known.get("version", "")))
    ductflow_program(solver)
    # Slurm ends a task (cancelled, at its time limit, preempted) with
    # SIGTERM to every process of the job, the solver among them, and
    # SIGKILL some time after. The task waits for the solver to write its
    # restart record and asks the scheduler why the task ends.
    signals: List[int] = []
    taken = {sig: signal.getsignal(sig) for sig in _TASK_SIGNALS}
    for sig in taken:
        signal.signal(sig, lambda signum, frame: signals.append(signum))
    try:
        res = run_case(
            case_folder(folder, e),
            solver,
            manifest["run"].get("timeout"),
            mark=True,
            judge=lambda outcome, message: _ended_by_slurm(outcome, message, signals),
        )
    finally:
        for sig, handler in taken.items():
            signal.signal(sig, handler)
    print(f"case {e['name']}: {res['outcome']}: {res.get('message', '')}")
    return 0


_TASK_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def _ended_by_slurm(outcome: str, message: str, signals: List[int]) -> Tuple[str, str]:
    """How an interrupted case of this task ended, as Slurm tells: past its
    time limit or cancelled (also preempted), with Slurm's state and reason
    in the message; as it was where Slurm did not send the signal or does
    not answer."""
    job = os.environ.get("SLURM_JOB_ID")
    if not signals or not job:
        return outcome, message
    state = reason = ""
    try:
        p = subprocess.run(
            ["squeue", "-h", "-t", "all", "-j", job, "-o", "%T|%r"],
            capture_output=True,
            text=True,
            timeout=30,
        )
        state, _, reason = p.stdout.strip().partition("|")
    except (OSError, subprocess.SubprocessError):
        pass
    said = f"Slurm: {state or 'no state'}, reason {reason or 'none'}"
    if reason == "TimeLimit" or state in ("TIMEOUT", "DEADLINE"):
        return TIMEOUT, f"{said}: the task's time limit was reached; {message}"
    # A task that Slurm ends for any other reason is being cleared away
    # (COMPLETING) when it gets the signal.
    if state in ("COMPLETING", "CANCELLED", "PREEMPTED"):
        return CANCELLED, f"{said}: the task was cancelled; {message}"
    return outcome, f"{message} ({said})"
