"""The study run on this machine: the unfinished cases, several programs
at once, with a progress line."""

from __future__ import annotations

import math
import os
import select
import signal
import sys
import threading
import time
from typing import Any, Dict, List, Optional, Sequence, Tuple

from ..outcome import CONVERGED, OUTCOMES, STALLED
from .layout import case_folder, continuation, finished, read_case_info, read_manifest
from .program import solver_hash
from .running import (
    THREADS_VARIABLE,
    Started,
    TimeLimit,
    ask_to_stop,
    finish_case,
    reaped,
    start_case,
)
from .slurm import in_flight, in_flight_note


# Two or three threads gain too little against their hand-overs: the
# solver's own default takes one thread where fewer than this many CPUs are
# given, and so does a case's share here.
FEWEST_THREADS = 4


def cpus_given() -> int:
    """The CPUs this process may use: those of its affinity mask, lowered by
    the CPU quota of its control group and the groups above it (cgroup v2
    cpu.max, rounded down), at least 1."""
    try:
        n = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        n = os.cpu_count() or 1
    quota = _cgroup_quota()
    return max(1, min(n, quota) if quota is not None else n)


def _cgroup_quota() -> Optional[int]:
    try:
        with open("/proc/self/cgroup") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    group = next((ln[3:] for ln in lines if ln.startswith("0::")), None)
    if group is None:
        return None
    parts = [p for p in group.split("/") if p and p != ".."]
    least: Optional[int] = None
    for k in range(len(parts), -1, -1):
        try:
            with open(os.path.join("/sys/fs/cgroup", *parts[:k], "cpu.max")) as f:
                quota, period = f.read().split()[:2]
            if quota == "max" or int(period) <= 0:
                continue
            q = max(1, int(quota) // int(period))
        except (OSError, ValueError):
            continue
        least = q if least is None else min(least, q)
    return least


def thread_share(cpus: int, at_once: int) -> int:
    """The threads of each of `at_once` cases run side by side on `cpus`
    CPUs: their share, at least 1, and 1 where the share is too small to
    gain from threads."""
    share = max(1, cpus // max(1, at_once))
    return share if share >= FEWEST_THREADS else 1


class Progress:
    """One line on the standard-error stream: cases done (converged),
    stalled at the precision floor (a result too), failed, running, time
    left; redrawn in place on a terminal, a line every few seconds
    elsewhere."""

    def __init__(self, total: int, parallel: int, stream=sys.stderr):
        self.total, self.parallel, self.stream = total, parallel, stream
        self.done = self.stalled = self.failed = self.running = 0
        self.start = time.monotonic()
        self.busy = 0.0
        self.tty = stream.isatty()
        self.last = 0.0

    def line(self) -> str:
        n = self.done + self.stalled + self.failed
        width = 30
        fill = int(width * n / self.total) if self.total else width
        if n:
            remaining = self.total - n
            left = self.busy / n * remaining / max(1, min(self.parallel, remaining))
            eta = f"{int(left // 60)}:{int(left % 60):02d} left"
        else:
            eta = "time left unknown"
        return (
            f"[{'#' * fill}{'.' * (width - fill)}] {n}/{self.total}: {self.done} done, "
            + (f"{self.stalled} stalled, " if self.stalled else "")
            + f"{self.failed} failed, {self.running} running, {eta}"
        )

    def update(self, force: bool = False) -> None:
        now = time.monotonic()
        if self.tty:
            if force or now - self.last > 0.1:
                self.stream.write("\r" + self.line() + "\033[K")
                self.stream.flush()
                self.last = now
        elif force or now - self.last > 5.0:
            self.stream.write(self.line() + "\n")
            self.stream.flush()
            self.last = now

    def finish(self) -> None:
        self.update(force=True)
        if self.tty:
            self.stream.write("\n")


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Interrupted(KeyboardInterrupt):
    """The study run stopped by a signal (`signum`); its running cases
    are recorded interrupted and run again with the next run."""

    def __init__(self, signum: int):
        super().__init__(signum)
        self.signum = signum


class _Scheduler:
    """Runs the cases, `parallel` programs at once, from this one thread.

    Each running program is watched through a process descriptor: poll
    returns when one ends, and wait4 reaps it with its processor time.
    Where the system has no process descriptors the programs are looked
    at every few milliseconds instead. A case that ends is replaced by the
    next one before its outputs are read: reading them overlaps the next
    run, and nothing else waits on it. SIGINT (Ctrl-C), SIGTERM and SIGHUP
    are noted (woken through the signal's wake-up descriptor) and acted on
    between steps, so that no program starts unseen: the signal is passed
    on to the running programs, which stop at the end of their outer
    iteration with their restart records written; once all have ended and
    their cases are recorded interrupted, Interrupted is raised."""

    def __init__(
        self,
        solver: str,
        parallel: int,
        timeout: Optional[float],
        progress: Any,
        threads: Optional[int] = None,
    ):
        self.solver, self.parallel, self.timeout = solver, max(1, parallel), timeout
        self.threads = threads
        self.progress = progress
        self.counts = {o: 0 for o in OUTCOMES}
        self.running: Dict[int, Tuple[Started, Optional[int], TimeLimit]] = {}
        self.poller = select.poll()
        self.signals: List[int] = []  # the stopping signals received, in order
        self.pidfds = hasattr(os, "pidfd_open")

    @property
    def interrupted(self) -> bool:
        return bool(self.signals)

    def _on_signal(self, signum: int, frame: Any) -> None:
        self.signals.append(signum)

    def run(
        self, todo: List[Tuple[str, Dict[str, Any], Optional[Dict[str, Any]]]]
    ) -> Dict[str, int]:
        # A stopping signal is taken over where it would end the tool (or
        # raise KeyboardInterrupt) here; ignored, it stays ignored.
        taken: Dict[int, Any] = {}
        if threading.current_thread() is threading.main_thread():
            for sig in STOP_SIGNALS:
                default = signal.default_int_handler if sig == signal.SIGINT else signal.SIG_DFL
                if signal.getsignal(sig) is default:
                    taken[sig] = default
        wake_r = wake_w = -1
        old_wake = -1
        if taken:
            wake_r, wake_w = os.pipe()
            os.set_blocking(wake_w, False)
            self.poller.register(wake_r, select.POLLIN)
            old_wake = signal.set_wakeup_fd(wake_w)
            for sig in taken:
                signal.signal(sig, self._on_signal)
        try:
            queue = list(reversed(todo))
            passed_on = 0
            while queue or self.running:
                while queue and len(self.running) < self.parallel and not self.interrupted:
                    self._launch(*queue.pop())
                # Each signal is passed on once; a second one ends the
                # programs at once, as it would end one run by hand.
                new = self.signals[passed_on:]
                passed_on += len(new)
                for sig in new:
                    for s, _, _ in self.running.values():
                        ask_to_stop(s.proc, sig)
                    queue.clear()
                if not self.running:
                    continue
                ended = self._wait_any(wake_r)
                # The next cases start before the ended ones are read.
                while queue and len(self.running) < self.parallel and not self.interrupted:
                    self._launch(*queue.pop())
                for e in ended:
                    self._record(*e)
        finally:
            # Left running only when something failed here: not left behind.
            for pid, (s, fd, _) in self.running.items():
                ask_to_stop(s.proc)
                os.waitpid(pid, 0)
                s.err.close()
                if fd is not None:
                    os.close(fd)
            if taken:
                for sig, handler in taken.items():
                    signal.signal(sig, handler)
                signal.set_wakeup_fd(old_wake)
                os.close(wake_r)
                os.close(wake_w)
        if self.interrupted:
            raise Interrupted(self.signals[0])
        return self.counts

    def _launch(self, cdir: str, info: Dict[str, Any], earlier: Optional[Dict[str, Any]]) -> None:
        self.progress.running += 1
        self.progress.update()
        try:
            s = start_case(cdir, self.solver, info, earlier=earlier, threads=self.threads)
        except Exception as e:  # noqa: BLE001  (one case never stops the study)
            self.progress.running -= 1
            self._count({"outcome": "error", "message": f"{type(e).__name__}: {e}"})
            return
        fd: Optional[int] = None
        if self.pidfds:
            try:
                fd = os.pidfd_open(s.proc.pid)
                self.poller.register(fd, select.POLLIN)
            except OSError:
                self.pidfds = False  # none on this system: look every few ms
        self.running[s.proc.pid] = (s, fd, TimeLimit(self.timeout))

    def _wait_any(self, wake_r: int) -> List[Tuple[Started, int, Optional[float], float, bool]]:
        """Waits until a program ends (or a time limit or Ctrl-C acts):
        the ended ones, reaped."""
        while True:
            now = time.monotonic()
            deadlines = [t.when for _, _, t in self.running.values() if t.when is not None]
            wait_ms: Optional[float] = None
            if deadlines:
                wait_ms = max(0.0, (min(deadlines) - now) * 1000.0)
            if not self.pidfds or any(fd is None for _, fd, _ in self.running.values()):
                wait_ms = 5.0 if wait_ms is None else min(wait_ms, 5.0)
            for fd, _ in self.poller.poll(None if wait_ms is None else math.ceil(wait_ms)):
                if fd == wake_r:
                    try:
                        os.read(wake_r, 512)
                    except BlockingIOError:
                        pass
            ended = []
            for pid, (s, fd, limit) in list(self.running.items()):
                got, wstatus, usage = os.wait4(pid, os.WNOHANG)
                if got != pid:
                    # Past its time limit the program is asked to stop, and
                    # later killed; it is reaped once it has ended.
                    limit.act(s.proc)
                    continue
                wall = time.perf_counter() - s.start
                del self.running[pid]
                self.progress.running -= 1
                if fd is not None:
                    self.poller.unregister(fd)
                    os.close(fd)
                status = reaped(s.proc, wstatus)
                cpu = usage.ru_utime + usage.ru_stime
                ended.append((s, status, cpu, wall, limit.reached))
            if ended or self.interrupted:
                return ended

    def _record(
        self, s: Started, status: int, cpu: Optional[float], wall: float, timed_out: bool
    ) -> None:
        try:
            res = finish_case(s, self.solver, status, cpu, wall, self.timeout, timed_out)
        except Exception as e:  # noqa: BLE001
            res = {"outcome": "error", "message": f"{type(e).__name__}: {e}", "wall_time": wall}
        self._count(res)

    def _count(self, res: Dict[str, Any]) -> None:
        p = self.progress
        p.busy += res.get("wall_time", 0.0)
        self.counts[res["outcome"]] = self.counts.get(res["outcome"], 0) + 1
        if res["outcome"] == CONVERGED:
            p.done += 1
        elif res["outcome"] == STALLED:
            p.stalled += 1
        else:
            p.failed += 1
        p.update()


class _Quiet:
    """A progress line that is not shown."""

    done = stalled = failed = running = 0
    busy = 0.0

    def update(self, force: bool = False) -> None:
        pass

    def finish(self) -> None:
        pass


def run_local(
    folder: str,
    solver: str,
    parallel: Optional[int] = None,
    force: bool = False,
    quiet: bool = False,
    timeout: Optional[float] = None,
    retry: Sequence[str] = (),
) -> Dict[str, int]:
    """Runs the study's cases that are not finished (see finished; `retry`
    names the outcomes to run again besides), continuing each interrupted
    one from its restart record where it can (see continuation); with
    `force` every case from its start."""
    manifest = read_manifest(folder)
    program = solver_hash(solver)
    timeout = timeout or manifest["run"].get("timeout")
    # A case that a Slurm task of the study holds queued or running is left
    # to it, --force or not.
    flying = in_flight(folder)
    todo = []
    kept = 0
    for e in manifest["cases"]:
        if e["name"] in flying:
            continue
        cdir = case_folder(folder, e)
        info = read_case_info(cdir)
        if not force and finished(cdir, info, program, retry, timeout) is not None:
            kept += 1
            continue
        todo.append((cdir, info, None if force else continuation(cdir, info, program)))
    cpus = cpus_given()
    parallel = parallel or manifest["run"].get("parallel") or cpus
    # Each case run at once gets its share of the CPUs: threads change no
    # result, so they come through the environment, outside the inputs.
    at_once = min(parallel, len(todo))
    threads = thread_share(cpus, at_once)
    given = os.environ.get(THREADS_VARIABLE)
    each = f"{THREADS_VARIABLE}={given}" if given else f"{threads} thread" + "s" * (threads > 1)
    if not quiet:
        print(
            f"{folder}: {len(todo)} cases to run, {kept} already finished"
            + (f", {in_flight_note(flying)}" if flying else "")
            + (f", {at_once} at once on {cpus} CPUs, {each} each" if todo else ""),
            file=sys.stderr,
        )
    if not todo:
        return {o: 0 for o in OUTCOMES}
    progress: Any = _Quiet() if quiet else Progress(len(todo), parallel)
    try:
        return _Scheduler(solver, parallel, timeout, progress, threads).run(todo)
    finally:
        progress.finish()
