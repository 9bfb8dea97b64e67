"""The study run on a Slurm cluster: the unfinished cases submitted as job
arrays, each task running the cases its array's map gives it, and what the
scheduler says of the study's jobs."""

from __future__ import annotations

import json
import math
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, Tuple

from ..folders import inside
from ..outcome import CANCELLED, FAILED, NODE_FAIL, OUT_OF_MEMORY, TIMEOUT
from .files import StudyError
from .layout import (
    JOBS,
    LAYOUT,
    MANIFEST,
    SLURM,
    array_map,
    case_folder,
    continuation,
    finished,
    read_case_info,
    read_json,
    read_manifest,
    read_result,
    write_replacing,
)
from .program import ductflow_program, find_solver, known_version, solver_hash, solver_version
from .running import run_case

PROGRAM = "program.json"  # in slurm/: the submitted program's hash and version
# Slurm's own largest array (MaxArraySize) where scontrol does not say.
DEFAULT_MAX_ARRAY = 1001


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
    jobs = read_json(os.path.join(folder, SLURM, JOBS))
    return [j for j in jobs if isinstance(j, dict)] if isinstance(jobs, list) else []


def _read_map(folder: str, seq: Any) -> Dict[str, Any]:
    """The map of a submitted array: {"tasks": the cases of each task, by
    task index; "fresh": whether its cases start anew (submit --force)}."""
    got = read_json(os.path.join(folder, SLURM, array_map(seq))) if isinstance(seq, int) else None
    got = got if isinstance(got, dict) else {}
    tasks = got.get("tasks") if isinstance(got.get("tasks"), list) else []
    return {
        "tasks": [
            [n for n in t if isinstance(n, str)] if isinstance(t, list) else [] for t in tasks
        ],
        "fresh": got.get("fresh") is True,
    }


def _task_map(folder: str, job: Dict[str, Any]) -> List[List[str]]:
    """The cases of each task of a submitted array, by task index."""
    return _read_map(folder, job.get("map"))["tasks"]


def slurm_seconds(text: str) -> Optional[float]:
    """A Slurm time (minutes, minutes:seconds, hours:minutes:seconds,
    days-hours, days-hours:minutes, days-hours:minutes:seconds) in seconds;
    None for none (UNLIMITED, INFINITE) or a text that is not one."""
    text = text.strip()
    days, _, rest = text.rpartition("-") if "-" in text else ("", "", text)
    parts = rest.split(":")
    if not all(p.isdigit() for p in parts + ([days] if days else [])) or len(parts) > 3:
        return None
    n = [int(p) for p in parts]
    if days:
        h, m, sec = (n + [0, 0])[:3]
        return float(((int(days) * 24 + h) * 60 + m) * 60 + sec)
    if len(n) == 3:
        return float((n[0] * 60 + n[1]) * 60 + n[2])
    return float(n[0] * 60 + (n[1] if len(n) == 2 else 0))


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


def array_indices(text: str) -> List[int]:
    """The indices of a job array as sbatch writes them, such as 0-3,7%2."""
    out: List[int] = []
    for part in text.split("%")[0].split(","):
        first, _, last = part.partition("-")
        if first.isdigit() and (not last or last.isdigit()):
            out.extend(range(int(first), int(last or first) + 1))
    return out


def _task_cases(folder: str) -> Tuple[Dict[str, List[str]], Dict[str, Tuple[str, float]]]:
    """Each task of the study's arrays: its cases (task id -> names), and
    each submitted case's latest task (name -> task id, when submitted)."""
    cases: Dict[str, List[str]] = {}
    latest: Dict[str, Tuple[str, float]] = {}
    for j in _jobs(folder):
        submitted = float(j.get("submitted") or 0.0)
        tasks = _task_map(folder, j)
        for k in array_indices(str(j.get("array", ""))):
            if k < len(tasks):
                tid = f"{j.get('job')}_{k}"
                cases[tid] = tasks[k]
                for name in tasks[k]:
                    latest[name] = (tid, submitted)
    return cases, latest


def case_tasks(folder: str) -> Dict[str, Task]:
    """The latest task of each submitted case, by the case's name, with
    what Slurm says of it now."""
    _, latest = _task_cases(folder)
    if not latest:
        return {}
    known = {t: (state, reason) for t, state, reason in _squeue(folder, every_state=True)}
    sdir = os.path.join(folder, SLURM)
    tasks = {}
    for name, (tid, submitted) in latest.items():
        state, reason = known.get(tid, ("", ""))
        tasks[name] = Task(tid, state, reason, submitted, os.path.join(sdir, f"{tid}.out"))
    return tasks


def in_flight(folder: str) -> Dict[str, str]:
    """The cases that a task of the study's jobs holds queued or running,
    by name: the task's id. Refused (StudyError) where Slurm does not
    answer, since a case might then run twice."""
    live = [tid for tid, state, _ in _squeue(folder) if state in WAITING_STATES + RUNNING_STATES]
    if not live:
        return {}
    cases, _ = _task_cases(folder)
    return {name: tid for tid in live for name in cases.get(tid, [])}


def refuse_earlier_layout_in_flight(folder: str) -> None:
    """A study folder laid out by an earlier version names its cases by
    their place, and its tasks find their case by that place: laying it out
    anew (which names the cases by their values) waits until none of its
    tasks is queued or running."""
    earlier = read_json(os.path.join(folder, MANIFEST))
    if not isinstance(earlier, dict) or earlier.get("layout") == LAYOUT or not _jobs(folder):
        return
    live = sorted({tid.split("_")[0] for tid, state, _ in _squeue(folder)
                   if state in WAITING_STATES + RUNNING_STATES})  # fmt: skip
    if live:
        raise StudyError(
            folder,
            "laid out by an earlier ductflow-study, whose tasks find their cases by place, "
            f"and Slurm job {', '.join(live)} of it is queued or running: lay it out anew "
            f"once the job has ended (scancel {live[0]} ends it now)",
        )


def in_flight_note(flying: Dict[str, str]) -> str:
    """How many cases are queued or running in which of Slurm's jobs."""
    jobs = sorted({t.split("_")[0] for t in flying.values()})
    return f"{len(flying)} queued or running in Slurm job {', '.join(jobs)}"


def max_array_size(scontrol: str = "scontrol") -> int:
    """The cluster's MaxArraySize (an array's task indices run from 0 to one
    below it), from `scontrol show config`; Slurm's default where it does
    not say."""
    try:
        p = subprocess.run([scontrol, "show", "config"], capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return DEFAULT_MAX_ARRAY
    for line in p.stdout.splitlines():
        key, _, value = line.partition("=")
        if key.strip() == "MaxArraySize" and value.strip().isdigit():
            return max(1, int(value.strip()))
    return DEFAULT_MAX_ARRAY


def _arrays(tasks: List[List[str]], largest: int) -> List[List[List[str]]]:
    """The tasks split into arrays of at most `largest` tasks, of sizes as
    even as can be."""
    count = max(1, -(-len(tasks) // largest))
    size, more = divmod(len(tasks), count)
    out, start = [], 0
    for k in range(count):
        end = start + size + (1 if k < more else 0)
        out.append(tasks[start:end])
        start = end
    return out


# What one cell costs per outer iteration, in seconds, roughly and on the
# high side, and what starting a run costs: a case's cost, before it has
# run, is estimated from its grid and its limit of outer iterations.
CELL_ITERATION = 5e-8
RUN_START = 0.01
# What a task's cases are to cost together at most, in seconds: the cases
# of a study share few tasks only where each is short.
TASK_WORK = 600.0


def case_cost(info: Dict[str, Any], res: Optional[Dict[str, Any]]) -> float:
    """A case's cost in seconds: what its last run took (at least, for one
    that reached its time limit, that limit), else an estimate from its
    cells and its outer-iteration limit."""
    if res is not None:
        took = res.get("wall_time")
        limit = res.get("time_limit") if res.get("outcome") == TIMEOUT else None
        known = [t for t in (took, limit) if isinstance(t, (int, float)) and t > 0]
        if known:
            return float(max(known))
    cells = info.get("cells") or [0, 0]
    try:
        return RUN_START + CELL_ITERATION * float(cells[0] * cells[1]) * float(
            info.get("outer_limit") or 1000
        )
    except (TypeError, IndexError):
        return TASK_WORK


def cluster_cpus(partition: Optional[str], sinfo: str = "sinfo") -> Optional[int]:
    """The CPUs of the partition (the default one where none is named) as
    sinfo counts them; None where it does not say."""
    cmd = [sinfo, "-h", "-o", "%P|%C"] + (["-p", partition] if partition else [])
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return None
    total = 0
    for line in p.stdout.splitlines():
        name, _, cpus = line.strip().partition("|")
        if partition or name.endswith("*"):
            last = cpus.split("/")[-1]
            total += int(last) if last.isdigit() else 0
    return total or None


def chunked(
    names: List[str], costs: List[float], size: Any, slots: Optional[int], budget: float
) -> List[List[str]]:
    """The cases in tasks: `size` cases a task where it is a number; for
    "auto", as many tasks as `slots` (the tasks that can run at once) or
    more, so that none costs more than `budget` seconds, the cases of each
    task of about equal cost together, in the study's order. Without
    `slots` (not known), a case a task."""
    if isinstance(size, int):
        return [names[k : k + size] for k in range(0, len(names), size)]
    if not slots:
        return [[n] for n in names]
    left = sum(costs)
    count = min(len(names), max(slots, math.ceil(left / budget)))
    tasks: List[List[str]] = [[]]
    spent = 0.0
    for name, cost in zip(names, costs):
        if tasks[-1] and (spent + cost > budget or (count > 1 and spent >= left / count)):
            # The task is full (its share of the cost left, or its budget):
            # the cost left is shared by the tasks left.
            left -= spent
            count -= 1
            tasks.append([])
            spent = 0.0
        tasks[-1].append(name)
        spent += cost
    return tasks


def _task_script(sdir: str) -> str:
    pkg = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    script = write_replacing(
        sdir,
        "task.sh",
        "#!/bin/sh\n"
        "# The cases of one array task of the study. The task starts in the study\n"
        "# folder (sbatch --chdir), reads its cases from the array's map\n"
        "# slurm/array-N.json (N, the script's one argument, a number the tool\n"
        "# chose) by the task's index, and its program from slurm/program.json:\n"
        "# no value of the study stands in this script.\n"
        f"PYTHONPATH={shlex.quote(pkg)}${{PYTHONPATH:+:$PYTHONPATH}} "
        f"exec {shlex.quote(sys.executable)} -m ductflow.study task . "
        '"$SLURM_ARRAY_TASK_ID" --map "$1"\n',
    )
    os.chmod(script, 0o755)
    return script


def submit(
    folder: str,
    solver: str,
    options: Dict[str, Any],
    force: bool = False,
    sbatch: str = "sbatch",
    quiet: bool = False,
    scontrol: str = "scontrol",
    retry: Sequence[str] = (),
    sinfo: str = "sinfo",
) -> Optional[str]:
    """Submits the cases neither finished (see finished; `retry` names the
    outcomes to run again besides) nor queued or running, as one job array
    or, past the cluster's MaxArraySize, as several, each task running the
    cases of its place in the array's map; returns the first job id (None
    when nothing is left to run)."""
    manifest = read_manifest(folder)
    program = solver_hash(solver)
    opts = dict(manifest.get("slurm") or {})
    opts.update({k: v for k, v in options.items() if v is not None})
    # The time limit a case will have: the task's (where given; else the
    # partition's, which is not known here and counts as none) and the
    # study's own per case.
    limits = [slurm_seconds(str(opts["time"])) if opts.get("time") else None]
    limits.append(manifest["run"].get("timeout"))
    given = [t for t in limits if t is not None]
    limit = min(given) if given else None
    # A case queued or running already is not sent again, --force or not.
    flying = in_flight(folder)
    names, costs = [], []
    for e in manifest["cases"]:
        if e["name"] in flying:
            continue
        cdir = case_folder(folder, e)
        info = read_case_info(cdir)
        if force or finished(cdir, info, program, retry, limit) is None:
            names.append(e["name"])
            costs.append(case_cost(info, read_result(cdir)[0]))
    if not names:
        if not quiet:
            left = f"; {in_flight_note(flying)}" if flying else ""
            print(f"{folder}: every case is finished{left}; nothing to submit")
        return None
    top = os.path.abspath(folder)
    sdir = inside(top, SLURM)
    os.makedirs(sdir, exist_ok=True)
    # Every task is a process of its own: the program's version, asked once
    # here, spares each of them starting the program to ask it again.
    record = {"solver": solver, "program": program, "version": solver_version(solver)}
    write_replacing(sdir, PROGRAM, json.dumps(record))
    script = _task_script(sdir)
    cpus = int(opts.get("cpus_per_task") or 1)
    slots = opts.get("max_parallel")
    if opts.get("chunk", "auto") == "auto" and not slots:
        found = cluster_cpus(opts.get("partition"), sinfo)
        slots = found // cpus if found else None
    budget = TASK_WORK if limits[0] is None else min(TASK_WORK, 0.5 * limits[0])
    tasks = chunked(names, costs, opts.get("chunk", "auto"), slots, budget)
    arrays = _arrays(tasks, max_array_size(scontrol))
    throttle = opts.get("max_parallel")
    jobs = _jobs(top)
    # A map number not used before, by a recorded array or by a map left
    # by a submit that ended before it recorded its array.
    used = [j["map"] for j in jobs if isinstance(j.get("map"), int)]
    used += [int(n[6:-5]) for n in os.listdir(sdir) if re.fullmatch(r"array-\d+\.json", n)]
    seq = max(used, default=0)
    first: Optional[str] = None
    previous: Optional[str] = None
    for part in arrays:
        seq += 1
        # The map is written before the array is submitted: a task may start
        # before sbatch has answered.
        write_replacing(sdir, array_map(seq), json.dumps({"tasks": part, "fresh": force}))
        array = _array_spec(list(range(len(part)))) + (f"%{int(throttle)}" if throttle else "")
        cmd = [
            sbatch,
            "--parsable",
            f"--array={array}",
            f"--job-name=ductflow-{manifest['study']}",
            # A % in the folder's name is Slurm's: doubled, it stands for itself.
            f"--output={sdir.replace('%', '%%')}/%A_%a.out",
            f"--chdir={top}",
        ]
        if throttle and previous is not None:
            # The study's limit holds for all its arrays together: each
            # starts once the one before has ended.
            cmd.append(f"--dependency=afterany:{previous}")
        for key in ("partition", "account", "time", "mem", "cpus_per_task"):
            if opts.get(key):
                cmd.append(f"--{key.replace('_', '-')}={opts[key]}")
        cmd += [str(x) for x in opts.get("extra", [])]
        cmd += [script, str(seq)]
        try:
            p = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired) as e:
            raise StudyError("submit", f"{sbatch}: {e}") from None
        if p.returncode != 0:
            raise StudyError("submit", f"sbatch refused the job: {p.stderr.strip()}")
        job = p.stdout.strip().split(";")[0]
        jobs.append(
            {
                "job": job,
                "array": array,
                "map": seq,
                "submitted": time.time(),
                "cases": sum(len(t) for t in part),
            }
        )
        write_replacing(sdir, JOBS, json.dumps(jobs, indent=1))
        first = first or job
        previous = job
        if not quiet:
            cases = sum(len(t) for t in part)
            most = max(len(t) for t in part)
            print(
                f"{folder}: submitted job {job}: {cases} cases as array {array}"
                + (f", up to {most} cases a task" if most > 1 else "")
            )
    return first


def task(folder: str, index: int, seq: Optional[int], solver: Optional[str] = None) -> int:
    """Runs the cases of task `index` of the array whose map is `seq`, as a
    batch task does, one after the other; the program is the submitted one
    unless `solver` names another."""
    manifest = read_manifest(folder)
    given = _read_map(folder, seq)
    tasks = given["tasks"]
    if not 0 <= index < len(tasks):
        print(
            f"ductflow-study: {folder}: no task {index} in "
            + (f"slurm/{array_map(seq)}" if seq is not None else "the task's array (no map)"),
            file=sys.stderr,
        )
        return 1
    entries = {e["name"]: e for e in manifest["cases"]}
    known = read_json(os.path.join(folder, SLURM, PROGRAM))
    known = known if isinstance(known, dict) else {}
    solver = find_solver(solver or known.get("solver"))
    if known.get("solver") == solver and known.get("program") == solver_hash(solver):
        known_version(solver, str(known.get("version", "")))
    ductflow_program(solver)
    program = solver_hash(solver)
    # The task's CPUs are its solver's threads, unless the user's own
    # environment names them.
    cpus = os.environ.get("SLURM_CPUS_PER_TASK", "")
    threads = int(cpus) if cpus.isdigit() and not os.environ.get("DUCTFLOW_THREADS") else None
    # Slurm ends a task (cancelled, at its time limit, preempted) with
    # SIGTERM to every process of the job, the solver among them, and
    # SIGKILL some time after. The task waits for the solver to write its
    # restart record and asks the scheduler why the task ends; no further
    # case of the task starts.
    signals: List[int] = []
    taken = {sig: signal.getsignal(sig) for sig in _TASK_SIGNALS}
    for sig in taken:
        signal.signal(sig, lambda signum, frame: signals.append(signum))
    status = 0
    try:
        for name in tasks[index]:
            if signals:
                break
            e = entries.get(name)
            if e is None:
                print(f"case {name}: no longer in the study; not run")
                status = 1
                continue
            cdir = case_folder(folder, e)
            info = read_case_info(cdir)
            res = run_case(
                cdir,
                solver,
                manifest["run"].get("timeout"),
                mark=True,
                info=info,
                judge=lambda outcome, message: _ended_by_slurm(outcome, message, signals),
                earlier=None if given["fresh"] else continuation(cdir, info, program),
                threads=threads,
            )
            print(f"case {name}: {res['outcome']}: {res.get('message', '')}", flush=True)
    finally:
        for sig, handler in taken.items():
            signal.signal(sig, handler)
    return status


_TASK_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def _ended_by_slurm(
    outcome: str, message: str, signals: List[int]
) -> Tuple[str, str, Optional[float]]:
    """How an interrupted case of this task ended, as Slurm tells: past its
    time limit (with that limit) or cancelled (also preempted), with Slurm's
    state and reason in the message; as it was where Slurm did not send the
    signal or does not answer."""
    job = os.environ.get("SLURM_JOB_ID")
    if not signals or not job:
        return outcome, message, None
    state = reason = limit = ""
    try:
        p = subprocess.run(
            ["squeue", "-h", "-t", "all", "-j", job, "-o", "%T|%r|%l"],
            capture_output=True,
            text=True,
            timeout=30,
        )
        state, _, rest = p.stdout.strip().partition("|")
        reason, _, limit = rest.partition("|")
    except (OSError, subprocess.SubprocessError):
        pass
    said = f"Slurm: {state or 'no state'}, reason {reason or 'none'}"
    if reason == "TimeLimit" or state in ("TIMEOUT", "DEADLINE"):
        return (
            TIMEOUT,
            f"{said}: the task's time limit was reached; {message}",
            slurm_seconds(limit),
        )
    # A task that Slurm ends for any other reason is being cleared away
    # (COMPLETING) when it gets the signal.
    if state in ("COMPLETING", "CANCELLED", "PREEMPTED"):
        return CANCELLED, f"{said}: the task was cancelled; {message}", None
    return outcome, f"{message} ({said})", None
