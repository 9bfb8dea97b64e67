#!/usr/bin/python3
"""What a study costs beyond its runs, and how fast collect reads a large one.

    bench/study_bench.py [--solver PATH] [--cases 100] [--jobs N] [--collect 10000]
                         [--repeats 5]

1. Overhead. A study of --cases cases of the 82 x 42 channel (the bundled
   example at Reynolds numbers 150, 151, ...) is laid out, run and
   collected by one `ductflow-study run STUDY.toml`, as a user would. The runs' own
   time is what the program itself used, measured per case around its
   process (wall time, and processor time from wait4); the overhead is
   everything else the command took: starting Python, laying out,
   scheduling, reading the outputs for the figures, writing the table.
   Both in processor time (all cases, --jobs at once) and in wall time
   (one case at a time, where nothing hides behind a run). Each is the
   median of --repeats studies, each study's overhead taken as a share of
   its own runs' time, so that load from other work on the machine, which
   slows runs and overhead alike, moves the figure little; the load
   average seen is printed with it.
   The tool runs as Python runs it by default, its compiled modules kept
   (__pycache__, written by an untimed first study): an environment that
   forbids that (PYTHONDONTWRITEBYTECODE) would have every start compile
   the tool's source anew, a cost of that environment, not of the study.
2. Collect. --collect finished case folders are made up from one real
   finished case (its case.json and result.json copied with other
   parameters), as a run leaves them, and `ductflow-study collect` is timed
   on them.

The limits the study tool is held to: overhead below 5 % of the runs' own
time (all of it, the reading of the outputs for the figures included),
collect of 10,000 cases below 10 s.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "python"))
from ductflow.cli import VersionAction  # noqa: E402

STUDY = os.path.join(ROOT, "tools", "study", "ductflow-study")

BASE = """
[base]
title = "STEADY PLANAR CHANNEL  H = 1  L = 10"
[base.geometry]
shape = "channel"
length = 10.0
height = 1.0
[base.grid]
nx = 80
ny = 40
[base.numerics]
convergence_limit = 1.0e-4
[vary]
"flow.reynolds" = {{ from = 150, to = {last}, step = 1 }}
"""


# The environment of the timed commands: Python's own default, compiled
# modules kept.
ENV = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}


def timed(cmd):
    """(wall seconds, processor seconds of the command and its children, stdout)."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
    out = p.stdout.read()
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed: {err.decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime, out.decode()


def runs_time(folder):
    wall = cpu = post = 0.0
    n = 0
    for name in os.listdir(os.path.join(folder, "cases")):
        with open(os.path.join(folder, "cases", name, "result.json")) as f:
            r = json.load(f)
        wall += r["wall_time"]
        cpu += r["cpu_time"]
        post += r["post_time"]
        n += 1
    return n, wall, cpu, post


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if len(v) % 2 else 0.5 * (v[len(v) // 2 - 1] + v[len(v) // 2])


def overhead(solver, cases, jobs, work, repeats):
    """The overhead's share of the runs' own time, the median of `repeats`
    studies in each way of running. The machine may be busy with other
    work: a run's own time and the overhead grow alike under load, so
    their ratio, taken study by study, is steadier than either; the median
    keeps a study slowed by a burst of load from deciding."""
    study = os.path.join(work, "overhead.toml")
    with open(study, "w") as f:
        f.write(BASE.format(last=150 + cases - 1))
    ways = (
        ("processor time, %d at once" % jobs, jobs),
        ("wall time, one at a time", 1),
    )
    shares = {j: [] for _, j in ways}
    # Untimed: a first study leaves the compiled modules behind.
    warm = os.path.join(work, "warm.toml")
    with open(warm, "w") as f:
        f.write(BASE.format(last=151))
    shutil.rmtree(os.path.join(work, "warm"), ignore_errors=True)
    timed([STUDY, "run", warm, "-d", os.path.join(work, "warm"), "-q", "--solver", solver])
    loads = [os.getloadavg()[0]]
    for rep in range(repeats):
        for label, j in ways:
            folder = os.path.join(work, f"overhead-j{j}")
            shutil.rmtree(folder, ignore_errors=True)
            # One command lays out, runs and collects, as a user would type it.
            cmd = [
                STUDY,
                "run",
                study,
                "-d",
                folder,
                "-q",
                "-j",
                str(j),
                "--solver",
                solver,
            ]
            rw, rc, _ = timed(cmd)
            n, run_wall, run_cpu, post = runs_time(folder)
            if j == 1:
                own, extra = run_wall, rw - run_wall
            else:
                own, extra = run_cpu, rc - run_cpu
            # extra is all the command took beyond the runs; post is the
            # part of it spent reading the runs' outputs for their figures.
            shares[j].append((extra / own, (extra - post) / own, post / own, own))
            loads.append(os.getloadavg()[0])
    again, _, _ = timed(
        [
            STUDY,
            "run",
            os.path.join(work, f"overhead-j{jobs}"),
            "-q",
            "--solver",
            solver,
        ]
    )
    print(
        f"overhead of a study of {cases} cases of the 82 x 42 channel "
        f"(median of {repeats}; load average {min(loads):.0f} to {max(loads):.0f} "
        f"on {os.cpu_count()} cores):"
    )
    worst = 0.0
    for label, j in ways:
        total = median([s[0] for s in shares[j]])
        rest = median([s[1] for s in shares[j]])
        post = median([s[2] for s in shares[j]])
        own = median([s[3] for s in shares[j]])
        worst = max(worst, total)
        spread = ", ".join(f"{100 * s[0]:.1f}" for s in shares[j])
        if j > 1:
            split = (
                f"laying out, scheduling and the table {100 * rest:.1f} %, reading each "
                f"run's outputs for its figures {100 * post:.1f} %"
            )
        else:
            # Each run's outputs are read while the next case runs: their
            # reading shows in the wall time only where it is not hidden.
            split = f"reading each run's outputs, behind the next run, {100 * post:.1f} %"
        print(f"  {label}: runs {own:.2f} s; overhead {100 * total:.1f} % ({spread} %): {split}")
    print(f"  a second run (nothing to do): {again:.2f} s")
    return worst


def fabricate(folder, n, template_dir):
    """n finished cases as a run leaves them, from one real finished case."""
    with open(os.path.join(template_dir, "case.json")) as f:
        info = json.load(f)
    with open(os.path.join(template_dir, "result.json")) as f:
        result = json.load(f)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "cases"))
    entries = []
    width = len(str(n))
    for k in range(n):
        name = f"{k + 1:0{width}d}"
        d = os.path.join(folder, "cases", name)
        os.mkdir(d)
        params = {"flow.reynolds": 100 + k}
        with open(os.path.join(d, "case.json"), "w") as f:
            json.dump(dict(info, name=name, params=params), f)
        with open(os.path.join(d, "result.json"), "w") as f:
            json.dump(dict(result, wall_time=result["wall_time"] * (1 + k % 7 / 10)), f)
        entries.append({"name": name, "params": params})
    manifest = {
        "study": "collect-bench",
        "version": "bench",
        "parameters": ["flow.reynolds"],
        "factors": None,
        "figures": {},
        "run": {},
        "slurm": {},
        "cases": entries,
    }
    with open(os.path.join(folder, "study.json"), "w") as f:
        json.dump(manifest, f)


def collect_bench(n, work):
    template = os.path.join(work, "overhead-j1", "cases")
    first = sorted(os.listdir(template))[0]
    folder = os.path.join(work, "collect")
    fabricate(folder, n, os.path.join(template, first))
    wall, _, out = timed([STUDY, "collect", folder])
    print(f"collect of {n} finished cases: {wall:.2f} s ({out.strip()})")
    return wall


def main(argv=None):
    ap = argparse.ArgumentParser(prog="study_bench.py", description=__doc__.split("\n\n")[0])
    ap.add_argument("--version", action=VersionAction)
    ap.add_argument("--solver", default=os.path.join(ROOT, "build", "src", "ductflow"))
    ap.add_argument("--cases", type=int, default=100)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--collect", type=int, default=10000)
    ap.add_argument("--repeats", type=int, default=5, help="studies in each way of running")
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "study-bench"))
    a = ap.parse_args(argv)
    os.makedirs(a.work, exist_ok=True)
    share = overhead(os.path.abspath(a.solver), a.cases, a.jobs, a.work, a.repeats)
    wall = collect_bench(a.collect, a.work)
    ok = share < 0.05 and wall < 10.0
    print(
        "within the limits (overhead < 5 %, collect of 10,000 < 10 s)"
        if ok
        else "OUTSIDE the limits (overhead < 5 %, collect of 10,000 < 10 s)"
    )
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
