"""The command line of ductflow-study: make, run, submit, status, collect,
plot, and the task a batch job runs."""

from __future__ import annotations

import argparse
import contextlib
import math
import os
import signal
import sys
from typing import Any, Dict, Optional, Sequence, Tuple

from ..cli import VersionAction
from ..outcome import CONVERGED, OUTCOMES
from .collection import FIGURES, case_states, collect
from .files import Study, StudyError, load_study
from .layout import make, read_manifest
from .local import Interrupted, run_local
from .lock import StudyLock
from .plotting import plot
from .program import ductflow_program, find_solver
from .slurm import refuse_earlier_layout_in_flight, submit, task


def _folder_of(arg: str, study_dir: Optional[str]) -> Tuple[str, Optional[Study]]:
    """A study file gives its study (laid out anew, which keeps finished
    cases); a folder is a study laid out before."""
    if os.path.isfile(arg):
        study = load_study(arg)
        folder = study_dir or study.name
        return folder, study
    if os.path.isdir(arg):
        return arg, None
    raise StudyError(arg, "neither a study file nor a study folder")


RETRY_HELP = (
    "also run again the cases that ended so, e.g. timeout,error,diverged (interrupted, "
    "cancelled and the scheduler's other ends always run again, a timeout once its "
    "limit is raised)"
)


def _count(text: str) -> int:
    """A count on the command line: a whole number of at least 1."""
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be a whole number >= 1, not {text!r}")
    return value


def _chunk(text: str) -> Any:
    """Cases per task: a whole number of at least 1, or auto."""
    return "auto" if text == "auto" else _count(text)


def _seconds(text: str) -> float:
    """A time on the command line: a finite number of seconds above 0."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError(f"must be a number of seconds above 0, not {text!r}")
    return value


def _outcomes(text: str) -> Tuple[str, ...]:
    """The outcomes to run again, given as `timeout,cancelled,error` (a
    blank in an outcome's name may be written `_`)."""
    given = tuple(o.strip().replace("_", " ") for o in text.split(","))
    known = {o.replace("_", " "): o for o in OUTCOMES if o != CONVERGED}
    for o in given:
        if o not in known:
            raise argparse.ArgumentTypeError(
                f"must be outcomes to retry, from {', '.join(sorted(known.values()))} "
                f"(--force runs converged cases again), not {text!r}"
            )
    return tuple(known[o] for o in given)


def main(argv: Optional[Sequence[str]] = None) -> int:
    ap = argparse.ArgumentParser(
        prog="ductflow-study",
        description="Studies of many ductflow cases: lay out, run here or on a Slurm cluster, "
        "collect one table of results.",
        epilog="STUDY is a study file (.toml) or a study folder laid out before. "
        "See docs/studies.md.",
    )
    ap.add_argument("--version", action=VersionAction)
    sub = ap.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def common(p, dir_opt=True):
        p.add_argument("study", metavar="STUDY")
        if dir_opt:
            p.add_argument(
                "-d",
                "--dir",
                help="study folder (default: the study's name in the " "current folder)",
            )
        return p

    p = common(sub.add_parser("make", help="lay out one folder per case and the manifest"))
    p = common(
        sub.add_parser("run", help="run the unfinished cases on this machine, then " "collect")
    )
    p.add_argument("-j", "--parallel", type=_count, help="cases at once (default: the cores)")
    p.add_argument(
        "--solver", help="ductflow binary (default: beside this tool, the build " "folder, or PATH)"
    )
    p.add_argument("--force", action="store_true", help="run finished cases again too")
    p.add_argument("--timeout", type=_seconds, help="seconds per case")
    p.add_argument("--retry", type=_outcomes, default=(), metavar="OUTCOMES", help=RETRY_HELP)
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    p = common(sub.add_parser("submit", help="run the unfinished cases as a Slurm job array"))
    p.add_argument("--partition")
    p.add_argument("--time", help="time limit per task (Slurm's format, e.g. 00:30:00)")
    p.add_argument("--mem", help="memory per task (e.g. 1G)")
    p.add_argument("--account", help="the account the tasks are charged to")
    p.add_argument(
        "--cpus-per-task", type=_count, help="CPUs per task, the solver's threads (default 1)"
    )
    p.add_argument("--max-parallel", type=_count, help="tasks at once (the array's %% limit)")
    p.add_argument(
        "--chunk",
        type=_chunk,
        help="cases per task, or auto (default): from the cases' cost, the tasks filling the "
        "cluster's CPUs or --max-parallel",
    )
    p.add_argument("--solver")
    p.add_argument("--sbatch", default="sbatch", help="the sbatch command")
    p.add_argument("--force", action="store_true")
    p.add_argument("--retry", type=_outcomes, default=(), metavar="OUTCOMES", help=RETRY_HELP)
    common(sub.add_parser("status", help="how far the study got"))
    common(sub.add_parser("collect", help="write results.csv (and refinement.csv)"))
    p = common(sub.add_parser("plot", help="draw a figure against a varied parameter"))
    p.add_argument("--figure", default="f_re", help="one of " + ", ".join(FIGURES))
    p.add_argument("--against", help="varied parameter (default: the first)")
    p.add_argument("-o", "--output", help="PNG file")
    args = list(sys.argv[1:] if argv is None else argv)
    if args[:1] == ["task"]:
        # One case of a submitted study, as a batch task runs it; not for
        # typing, so not in the help.
        tp = argparse.ArgumentParser(prog="ductflow-study task")
        tp.add_argument("study")
        tp.add_argument("index", type=int)
        tp.add_argument("--map", type=int)
        tp.add_argument("--solver")
        t = tp.parse_args(args[1:])
        try:
            return task(os.path.abspath(t.study), t.index, t.map, t.solver)
        except (StudyError, OSError) as e:
            print(f"ductflow-study: {t.study}: {e}", file=sys.stderr)
            return 1
    a = ap.parse_args(args)
    try:
        with contextlib.ExitStack() as held:
            return _command(a, held)
    except StudyError as e:
        print(f"ductflow-study: {a.study}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"ductflow-study: {e.filename or a.study}: {e.strerror}", file=sys.stderr)
        return 1
    except KeyboardInterrupt as e:
        signum = e.signum if isinstance(e, Interrupted) else signal.SIGINT
        print(
            f"ductflow-study: interrupted by {signal.Signals(signum).name}; a second run "
            "continues where this one stopped",
            file=sys.stderr,
        )
        return 128 + signum


def _command(a: Any, held: contextlib.ExitStack) -> int:
    folder, study = _folder_of(a.study, getattr(a, "dir", None))
    if study is None and a.command == "make":
        raise StudyError(a.study, "make needs the study file")
    if study is not None or a.command in ("run", "submit"):
        # One command at a time lays out or runs the study.
        if study is not None:
            os.makedirs(folder, exist_ok=True)
        try:
            held.enter_context(StudyLock(folder, a.command))
        except StudyError:
            if a.command in ("make", "run", "submit"):
                raise
            study = None  # what the command at work laid out is read as it is
    if study is not None:
        refuse_earlier_layout_in_flight(folder)
        make(study, folder, quiet=a.command != "make")
    if a.command == "run":
        manifest = read_manifest(folder)
        solver = ductflow_program(find_solver(a.solver or manifest["run"].get("solver")))
        counts = run_local(folder, solver, a.parallel, a.force, a.quiet, a.timeout, a.retry)
        ran = sum(counts.values())
        if ran:
            print(
                f"{folder}: ran {ran} cases: "
                + ", ".join(f"{v} {k}" for k, v in counts.items() if v)
            )
        collect(folder, quiet=a.quiet)
    elif a.command == "submit":
        manifest = read_manifest(folder)
        solver = ductflow_program(find_solver(a.solver or manifest["run"].get("solver")))
        submit(
            folder,
            solver,
            {
                "partition": a.partition,
                "account": a.account,
                "time": a.time,
                "mem": a.mem,
                "cpus_per_task": a.cpus_per_task,
                "max_parallel": a.max_parallel,
                "chunk": a.chunk,
            },
            a.force,
            a.sbatch,
            retry=a.retry,
        )
    elif a.command == "status":
        states = case_states(folder)
        counts: Dict[str, int] = {}
        for state, _, _ in states:
            counts[state] = counts.get(state, 0) + 1
        print(f"{folder}: {len(states)} cases: " + ", ".join(f"{v} {k}" for k, v in counts.items()))
        # What the scheduler says of the cases in flight, and of those it
        # ended without their own result.
        said: Dict[Tuple[str, str], int] = {}
        for state, message, own in states:
            if message and not own:
                said[(state, message)] = said.get((state, message), 0) + 1
        for (state, message), n in list(said.items())[:20]:
            print(f"  {n} {state}: {message}")
    elif a.command == "collect":
        collect(folder)
    elif a.command == "plot":
        manifest = read_manifest(folder)
        against = a.against or (manifest["parameters"] or [None])[0]
        if against is None:
            raise StudyError("--against", "the study varies nothing")
        print(plot(folder, a.figure, against, a.output))
    return 0
