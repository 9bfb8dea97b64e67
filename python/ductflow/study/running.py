"""One case run: its earlier outputs cleared, the program started in its
folder, and, once it has ended, its outcome and figures read from its
outputs into result.json."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import time
from dataclasses import dataclass
from typing import Any, Callable, Dict, Optional, Tuple

from ..outcome import INTERRUPTED, SOLVED, TIMEOUT, classify, read_summary, summary_counts
from ..folders import inside
from .layout import OUTPUTS, RESTART, RESULT, RUNNING, read_case_info, write_replacing
from .program import solver_hash, solver_version

# (outcome, message) -> (outcome, message, the run's time limit where the
# judge knows it): another word on how a run ended.
Judge = Callable[[str, str], Tuple[str, str, Optional[float]]]

# The settings the program would take from its environment over the case's
# settings file. A case's results must follow from its files alone, which
# its input hash covers, so these are not passed on to its program.
SETTING_VARIABLES = (
    "DUCTFLOW_PRESSURE_SOLVER",
    "DUCTFLOW_PRESSURE_COUPLING",
    "DUCTFLOW_PSEUDO_TIME_STEP",
)
# The threads change no result: they may come from the environment.
THREADS_VARIABLE = "DUCTFLOW_THREADS"


def case_environment(threads: Optional[int] = None) -> Dict[str, str]:
    """The environment of a case's program: this process's, without the
    setting variables, and with `threads` where given and where the user
    has not set the threads variable."""
    env = {k: v for k, v in os.environ.items() if k not in SETTING_VARIABLES}
    if threads is not None and not env.get(THREADS_VARIABLE):
        env[THREADS_VARIABLE] = str(threads)
    return env


def case_figures(cdir: str, info: Dict[str, Any], control: Any = None) -> Dict[str, Any]:
    from .. import figures as F

    run = F.load_run(cdir, plot_file=False, control=control, plain=True)
    i = run.column_at(float(info["x_station"]))
    length = float(info["length_scale"])
    out: Dict[str, Any] = {"x_station": float(run.x_node[i])}
    um = F.mean_velocity(run, i)
    out["u_max_over_u_mean"] = F.peak_velocity(run, i) / um
    out["f_re"] = F.darcy_f_re(run, i, length)
    out["f_re_developed"] = developed_f_re(info, length)
    out["entrance_length"] = F.entrance_length(run)
    x1 = F.reattachment_length(run)
    if x1 is not None:
        out["reattachment_length"] = x1
    if info.get("solve_t"):
        # Every wall that exchanges heat at the station has a Nusselt number.
        for wall in F.WALLS:
            if i in F.heated_columns(run, wall):
                tw = F.wall_temperature(run, i, wall)
                tb = F.bulk_temperature(run, i)
                if tw != tb:
                    out["t_bulk"] = tb
                    out[f"t_wall_{wall}"] = tw
                    out[f"nu_{wall}"] = F.nusselt(run, i, length, wall)
                    dev = F.developed_nusselt(run, i, wall, length)
                    if dev is not None:
                        out[f"nu_{wall}_developed"] = dev[0]
    if run.flux_e is not None:
        fin = F.inflow(run)
        out["mass_balance"] = F.outflow(run) / fin - 1.0 if fin else None
        if info.get("solve_t"):
            eb = F.energy_balance(run)
            scale = max(abs(eb.enthalpy_in), abs(eb.wall_heat), 1e-300)
            out["energy_balance"] = eb.imbalance / scale
    return {k: (float(v) if v is not None else None) for k, v in out.items()}


def developed_f_re(info: Dict[str, Any], length: float) -> Optional[float]:
    """Darcy f Re of the developed laminar flow on the length scale: 96 for
    the channel and 64 for the pipe on the hydraulic diameter, Lamb's value
    for the annulus; scaled when another length scale is chosen."""
    from ..figures import laminar_f_re

    dh = float(info["hydraulic_diameter"])
    ratio = 0.0
    if info["shape"] == "annulus":
        ratio = float(info["y_south"]) / float(info["y_north"])
    return laminar_f_re(info["shape"], ratio) * (length / dh) ** 2


# How long a program past its time limit is given to stop at the end of its
# outer iteration, with its restart record written, before it is killed.
STOP_GRACE = 30.0


class TimeLimit:
    """A run's time limit: when it is reached the program is asked to stop
    (SIGTERM), so that the run can be continued from its restart record;
    one that has not stopped STOP_GRACE seconds later is killed."""

    def __init__(self, seconds: Optional[float]):
        self.seconds = seconds
        self.when = None if seconds is None else time.monotonic() + seconds
        self.reached = False

    def act(self, proc: subprocess.Popen) -> None:
        if self.when is None or time.monotonic() < self.when:
            return
        if not self.reached:
            self.reached = True
            ask_to_stop(proc)
            self.when = time.monotonic() + STOP_GRACE
        else:
            proc.kill()
            self.when = None


def _wait(proc: subprocess.Popen, timeout: Optional[float]) -> Tuple[int, bool, Optional[float]]:
    """Waits for the program: (status, whether the time limit ended it, its
    processor time in seconds)."""
    limit = TimeLimit(timeout)
    try:
        while True:
            # wait4 reaps the program and tells its processor time; polled
            # so that a time limit can act.
            pid, wstatus, usage = os.wait4(proc.pid, 0 if limit.when is None else os.WNOHANG)
            if pid == proc.pid:
                break
            limit.act(proc)
            time.sleep(0.01)
    except ChildProcessError:
        # Reaped elsewhere: its status is known.
        proc.wait()
        return proc.returncode, limit.reached, None
    return reaped(proc, wstatus), limit.reached, usage.ru_utime + usage.ru_stime


CONTROL = "DCPIPEC"


def _restart_flag(cdir: str, on: bool) -> None:
    """Sets the control file's first switch, read the restart record, as
    the run needs it: on to continue from the record the earlier run left,
    off otherwise (as the case is laid out)."""
    path = inside(cdir, CONTROL)
    try:
        with open(path, newline="") as f:
            lines = f.read().split("\n")
    except OSError:
        return
    if len(lines) < 2:
        return
    record = lines[1]
    flags = record.lstrip()
    want = "T" if on else "F"
    # The case writer's form: the switch a single letter T or F first on
    # the control file's second line.
    if flags[:1] not in ("T", "F") or flags[1:2] not in (" ", "\t", ",", "") or flags[0] == want:
        return
    lines[1] = record[: len(record) - len(flags)] + want + flags[1:]
    write_replacing(cdir, CONTROL, "\n".join(lines))


def _feed(proc: subprocess.Popen, stdin: bytes) -> None:
    if proc.stdin is not None:
        try:
            proc.stdin.write(stdin)
            proc.stdin.close()
        except BrokenPipeError:
            pass


def reaped(proc: subprocess.Popen, wstatus: int) -> int:
    status = os.waitstatus_to_exitcode(wstatus)
    proc.returncode = status  # reaped here: Popen must not wait for it again
    return status


@dataclass
class Started:
    """A case whose program runs: what its end needs."""

    cdir: str
    info: Dict[str, Any]
    proc: subprocess.Popen
    err: Any  # the program's standard-error file, open
    start: float
    mark: bool
    earlier: Optional[Dict[str, Any]] = None  # the result of the run this one continues


def start_case(
    cdir: str,
    solver: str,
    info: Dict[str, Any],
    mark: bool = False,
    own_group: bool = True,
    earlier: Optional[Dict[str, Any]] = None,
    threads: Optional[int] = None,
) -> Started:
    """Clears the case's earlier outputs and starts the program in it; in
    a process group of its own unless `own_group` is false. With `earlier`,
    the result of an interrupted run (see continuation), the run goes on
    from the restart record that run left. `threads`, where given, is the
    program's thread count (DUCTFLOW_THREADS in its environment, unless the
    user set it; see case_environment)."""
    # The outputs are plain names in the checked folder: removing one
    # removes its entry there, never what a link leads to.
    folder = inside(cdir)
    present = set(os.listdir(folder))
    # The restart switch is on only for a run that goes on from a restart
    # record, and so only where one was left.
    if earlier is not None or RESTART in present:
        _restart_flag(folder, earlier is not None)
    if earlier is not None:
        present.discard(RESTART)  # what the run goes on from
    for n in OUTPUTS:
        if n in present:
            os.remove(os.path.join(folder, n))
    if mark:
        with open(inside(cdir, RUNNING), "w") as f:
            f.write(f"{os.uname().nodename} {os.getpid()} {time.time():.0f}\n")
    start = time.perf_counter()
    stdin = info.get("stdin", "").encode()
    with open(inside(cdir, "console.txt"), "wb") as out:
        err = open(inside(cdir, "stderr.txt"), "w+b")
        try:
            # In a process group of its own: a Ctrl-C at the terminal
            # reaches the study tool alone, which passes it on once; a
            # second signal would end the program before its restart record.
            # A batch task's program stays in the task's group, where the
            # scheduler finds it to signal and to count.
            proc = subprocess.Popen(
                [solver],
                cwd=cdir,
                stdout=out,
                stderr=err,
                stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                process_group=0 if own_group else None,
                env=case_environment(threads),
            )
        except BaseException:
            err.close()
            raise
    _feed(proc, stdin)
    return Started(cdir, info, proc, err, start, mark, earlier)


def finish_case(
    s: Started,
    solver: str,
    status: int,
    cpu: Optional[float],
    wall: float,
    timeout: Optional[float] = None,
    timed_out: bool = False,
    judge: Optional[Judge] = None,
) -> Dict[str, Any]:
    """Reads the outputs of a case whose program has ended, forms its
    figures and writes its result.json. `judge`, where given, may change
    the outcome and message of a run that was interrupted (a batch task
    asks the scheduler why)."""
    cdir, info = s.cdir, s.info
    with s.err as err:
        # What the program wrote through the handle it was given.
        err.seek(0)
        stderr = err.read().decode("utf-8", errors="replace")
    from ..readers import read_control, read_listing_end

    # Processor time of this thread spent reading the outputs and forming
    # the figures: post-processing, which the benchmark tells apart from
    # the study's own bookkeeping.
    post_start = time.thread_time()
    control = listing = None
    try:
        control = read_control(os.path.join(cdir, "DCPIPEC"))
        listing = read_listing_end(os.path.join(cdir, "OUTC.TXT"))
    except (OSError, ValueError):
        pass
    # The run summary says the outcome and the counts; the listing only
    # for a program without it, whose iteration numbers stop at 9999.
    summary = read_summary(cdir)
    outcome, message = classify(status, stderr, cdir, control, listing, summary)
    limit = timeout
    if timed_out and outcome == INTERRUPTED:
        outcome, message = TIMEOUT, f"time limit of {timeout:g} s reached; {message}"
    if judge is not None and outcome == INTERRUPTED:
        outcome, message, told = judge(outcome, message)
        limit = told if told is not None else limit
    iterations, steps = summary_counts(summary)
    if iterations is None and listing is not None:
        iterations, steps = sum(listing.outer_iterations), len(listing.outer_iterations)
    if s.earlier is not None and iterations is not None:
        # The outer iterations of the runs before this one, which it continues.
        iterations += s.earlier.get("outer_iterations") or 0
    res: Dict[str, Any] = {
        "outcome": outcome,
        "status": status,
        "message": message,
        "wall_time": wall,
        "cpu_time": cpu,
        "inputs": info["inputs"],
        "program": solver_hash(solver),
        "program_version": solver_version(solver),
        "outer_iterations": iterations,
        "time_steps": steps,
        # The time limit the run had (seconds; None: none): a case that
        # reached it runs again once the limit is raised.
        "time_limit": limit,
    }
    if s.earlier is not None:
        res["continued"] = {k: s.earlier.get(k) for k in ("outcome", "message", "wall_time")}
    array, index = os.environ.get("SLURM_ARRAY_JOB_ID"), os.environ.get("SLURM_ARRAY_TASK_ID")
    if s.mark and array and index:
        # The batch task that ran it, by which status tells this result
        # from one of an earlier task.
        res["task"] = f"{array}_{index}"
    if outcome in SOLVED:
        try:
            res["figures"] = case_figures(cdir, info, control)
        except (OSError, ValueError, ZeroDivisionError, IndexError) as e:
            res["figures"] = {}
            res["figures_error"] = str(e)
    res["post_time"] = time.thread_time() - post_start
    write_replacing(cdir, RESULT, json.dumps(res))
    if s.mark:
        os.remove(inside(cdir, RUNNING))
    return res


def run_case(
    cdir: str,
    solver: str,
    timeout: Optional[float] = None,
    mark: bool = False,
    info: Optional[Dict[str, Any]] = None,
    judge: Optional[Judge] = None,
    earlier: Optional[Dict[str, Any]] = None,
    threads: Optional[int] = None,
) -> Dict[str, Any]:
    """Runs the program in `cdir` and writes result.json. With `mark` the
    case holds a RUNNING file while it runs, for `status` to see from
    elsewhere, and the program stays in this process's group (a batch
    task's case). `info` is the case's case.json when the caller has read
    it already; `judge` as for finish_case, `earlier` and `threads` as for
    start_case."""
    if info is None:
        info = read_case_info(cdir)
    s = start_case(cdir, solver, info, mark, not mark, earlier, threads)
    status, timed_out, cpu = _wait(s.proc, timeout)
    wall = time.perf_counter() - s.start
    return finish_case(s, solver, status, cpu, wall, timeout, timed_out, judge)


def ask_to_stop(p: subprocess.Popen, signum: int = signal.SIGTERM) -> None:
    """Asks a running program to stop (it ends at the end of its outer
    iteration, writing its restart record), with the signal `signum`."""
    if p.returncode is None:
        try:
            os.kill(p.pid, signum)
        except ProcessLookupError:
            pass
