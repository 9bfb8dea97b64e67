#!/usr/bin/python3
"""The threads a run takes by default from the CPUs it is given: the heated
channel of bench/channel_case.py at 320 x 160 cells with the speed settings
(multigrid, SIMPLEC, a pseudo time step, in the case's ductflow.toml), run
with the default threads ("auto") and with one thread, in pairs, under
`taskset -c 0-1`, under `taskset -c 0-3` and in a control group with a quota
of 2 CPUs (where this machine lets one be made; removed afterwards). Each pair is timed back to
back, the one-minute load recorded before and after it; the run's wall time
and its threads come from its run summary (ductflow-run.json).

usage: threads_given.py [--solver EXE] [--size 320x160] [--pairs 3]
                        [--machine-threads] [--keep FOLDER]

--machine-threads adds, once per setting, a run on as many threads as the
machine has processors (the default before the CPUs given were counted).
Prints one line per run and, per setting, the median ratio of the default
run's wall time to the one-thread run's; it holds when that is at most 1.1.

This is a benchmark: it is not run by the tests or CI.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _here)
sys.path.insert(0, os.path.join(_here, "..", "python"))
from race import limit_for, write_channel  # noqa: E402
from ductflow.version import project_version  # noqa: E402

SETTINGS = (
    '[numerics]\npressure_solver = "multigrid"\npressure_coupling = "simplec"\n'
    "pseudo_time_step = 0.2\n"
)


def mounts():
    """(mount point, type, super options) of the control-group mounts."""
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            head, _, tail = line.partition(" - ")
            fields, rest = head.split(), tail.split()
            if rest and rest[0] in ("cgroup", "cgroup2"):
                found.append((fields[4], rest[0], rest[2].split(",")))
    return found


def make_quota_group(cpus):
    """A new control group whose quota is `cpus` CPUs, and its tasks file;
    (None, reason) where none can be made."""
    name = f"ductflow-threads-bench-{os.getpid()}"
    for point, kind, options in mounts():
        try:
            if kind == "cgroup2":
                with open(os.path.join(point, "cgroup.controllers")) as f:
                    if "cpu" not in f.read().split():
                        continue
                folder = os.path.join(point, name)
                os.mkdir(folder)
                with open(os.path.join(folder, "cpu.max"), "w") as f:
                    f.write(f"{cpus * 100000} 100000\n")
                return folder, os.path.join(folder, "cgroup.procs")
            if "cpu" in options:
                folder = os.path.join(point, name)
                os.mkdir(folder)
                with open(os.path.join(folder, "cpu.cfs_period_us"), "w") as f:
                    f.write("100000\n")
                with open(os.path.join(folder, "cpu.cfs_quota_us"), "w") as f:
                    f.write(f"{cpus * 100000}\n")
                return folder, os.path.join(folder, "cgroup.procs")
        except OSError as e:
            return None, f"no control group can be made here ({e})"
    return None, "no control-group hierarchy with the cpu controller"


def run(exe, folder, threads, prefix=(), procs=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("DUCTFLOW_")}
    if threads is not None:
        env["DUCTFLOW_THREADS"] = str(threads)

    def enter():
        if procs is not None:
            with open(procs, "w") as f:
                f.write(str(os.getpid()))

    subprocess.run(
        [*prefix, exe],
        cwd=folder,
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        preexec_fn=enter,
        check=True,
    )
    with open(os.path.join(folder, "ductflow-run.json")) as f:
        s = json.load(f)
    return s["wall_time_s"], s["threads"]["used"], s["threads"]["cpus_given"]


def main(argv=None):
    ap = argparse.ArgumentParser(prog="threads_given.py", description=__doc__.split("\n\n")[0])
    ap.add_argument("--solver", default=os.path.join(_here, "..", "build", "src", "ductflow"))
    ap.add_argument("--size", default="320x160")
    ap.add_argument("--pairs", type=int, default=3)
    ap.add_argument("--machine-threads", action="store_true")
    ap.add_argument("--keep")
    ap.add_argument("--version", action="version", version=project_version())
    a = ap.parse_args(argv)
    if a.pairs < 1:
        ap.error("--pairs must be at least 1")
    nx, ny = (int(n) for n in a.size.split("x"))
    exe = os.path.abspath(a.solver)
    work = a.keep or tempfile.mkdtemp()
    folder = os.path.join(work, f"channel-{nx}x{ny}")
    write_channel(folder, nx, ny, limit_for(nx * ny), ["--relax", "0.9,0.9,1.0,1.0"])
    with open(os.path.join(folder, "ductflow.toml"), "w") as f:
        f.write(SETTINGS)

    print(
        f"ductflow {project_version()}, {nx} x {ny} cells, speed settings; "
        f"{os.cpu_count()} processors"
    )
    setups = [
        ("taskset -c 0-1", ("taskset", "-c", "0-1"), None),
        ("taskset -c 0-3", ("taskset", "-c", "0-3"), None),
    ]
    group, procs = make_quota_group(2)
    if group is None:
        print(f"quota of 2 CPUs: skipped, {procs}")
    else:
        setups.append(("quota of 2 CPUs", (), procs))
    try:
        for label, prefix, tasks in setups:
            ratios = []
            for pair in range(a.pairs):
                before = os.getloadavg()[0]
                default = run(exe, folder, None, prefix, tasks)
                one = run(exe, folder, 1, prefix, tasks)
                after = os.getloadavg()[0]
                ratios.append(default[0] / one[0])
                print(
                    f"{label}: pair {pair + 1}: default {default[0]:.2f} s on {default[1]} "
                    f"threads ({default[2]} CPUs given), one thread {one[0]:.2f} s, "
                    f"ratio {ratios[-1]:.2f}; load {before:.1f} before, {after:.1f} after"
                )
            if a.machine_threads:
                before = os.getloadavg()[0]
                many = run(exe, folder, os.cpu_count(), prefix, tasks)
                after = os.getloadavg()[0]
                print(
                    f"{label}: {os.cpu_count()} threads asked: {many[0]:.2f} s on {many[1]} "
                    f"threads; load {before:.1f} before, {after:.1f} after"
                )
            median = statistics.median(ratios)
            verdict = "holds" if median <= 1.1 else "DOES NOT HOLD"
            print(f"{label}: median ratio {median:.2f} (at most 1.1: {verdict})")
    finally:
        if group is not None:
            os.rmdir(group)
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
