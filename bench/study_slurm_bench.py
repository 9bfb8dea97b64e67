#!/usr/bin/python3
"""How fast a study of many short cases goes through Slurm, against the
same study run here.

    bench/study_slurm_bench.py [--solver PATH] [--cases 200] [--cpus 4]
                               [--nx 120 --ny 60] [--chunks 1,auto] [--repeats 3]

The project's own single-node test cluster (python/tests/slurm_cluster.py:
munged, slurmctld and slurmd on the loopback address, the node with --cpus
CPUs; it needs root and Debian's slurmctld, slurmd, slurm-client and munge)
is started in a temporary folder. A study of --cases cases of the channel
on an --nx x --ny grid (Reynolds numbers 100, 101, ...) is

1. run here with `ductflow-study run -j CPUS` (as many at once as the
   node has CPUs) and with `-j` all of this machine's cores, timed from
   the command's start to its end;
2. submitted to the cluster once per --chunks setting (cases per task: a
   number, or auto, the tool's choice from the cases' cost and the node's
   CPUs), timed from the submit's start until every case has its result
   and no task of the study is left in the queue.

Each figure is the median of --repeats studies; the load average seen is
printed with them. The limit the study tool is held to: the cluster's time
at most 10 times the local time on as many CPUs.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "python"))
sys.path.insert(0, os.path.join(ROOT, "python", "tests"))
from ductflow.cli import VersionAction  # noqa: E402
from slurm_cluster import Cluster, Unavailable  # noqa: E402

STUDY = os.path.join(ROOT, "tools", "study", "ductflow-study")

BASE = """
[base.geometry]
shape = "channel"
length = 4.0
height = 1.0
[base.grid]
nx = {nx}
ny = {ny}
[vary]
"flow.reynolds" = {{ from = 100, to = {last}, step = 1 }}
"""


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if len(v) % 2 else 0.5 * (v[len(v) // 2 - 1] + v[len(v) // 2])


def tool(args, env):
    p = subprocess.run([STUDY, *args], capture_output=True, text=True, env=env)
    if p.returncode != 0:
        sys.exit(f"ductflow-study {' '.join(args)} failed: {p.stderr.strip()}")
    return p.stdout


def local(study, folder, solver, jobs, env):
    shutil.rmtree(folder, ignore_errors=True)
    start = time.perf_counter()
    tool(["run", study, "-d", folder, "-q", "-j", str(jobs), "--solver", solver], env)
    return time.perf_counter() - start


def queued(cluster, env):
    p = subprocess.run(["squeue", "-h", "-o", "%i"], capture_output=True, text=True, env=env)
    return p.stdout.split()


def on_cluster(study, folder, solver, chunk, cluster, env, cases):
    shutil.rmtree(folder, ignore_errors=True)
    start = time.perf_counter()
    said = tool(
        ["submit", study, "-d", folder, "--solver", solver, "--mem", "50M", "--chunk", chunk],
        env,
    )
    deadline = start + 600
    while True:
        done = sum(
            os.path.exists(os.path.join(folder, "cases", n, "result.json"))
            for n in os.listdir(os.path.join(folder, "cases"))
        )
        if done == cases and not queued(cluster, env):
            break
        if time.perf_counter() > deadline:
            sys.exit(f"the study was not done on the cluster within 600 s ({done} cases)")
        time.sleep(0.05)
    took = time.perf_counter() - start
    tasks = sum(1 for n in os.listdir(os.path.join(folder, "slurm")) if n.endswith(".out"))
    return took, tasks, said.strip().splitlines()[-1]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--version", action=VersionAction)
    ap.add_argument("--solver", default=os.path.join(ROOT, "build", "src", "ductflow"))
    ap.add_argument("--cases", type=int, default=200)
    ap.add_argument("--cpus", type=int, default=4)
    ap.add_argument("--nx", type=int, default=120)
    ap.add_argument("--ny", type=int, default=60)
    ap.add_argument("--chunks", default="1,auto")
    ap.add_argument("--repeats", type=int, default=3)
    a = ap.parse_args()
    solver = os.path.abspath(a.solver)
    work = tempfile.mkdtemp(prefix="study-slurm-bench-")
    cluster = Cluster(os.path.join(work, "cluster"), cpus=a.cpus)
    os.makedirs(cluster.dir)
    try:
        cluster.start()
    except Unavailable as e:
        cluster.stop()
        sys.exit(f"no Slurm cluster: {e}")
    try:
        env = dict(cluster.env)
        study = os.path.join(work, "many.toml")
        with open(study, "w") as f:
            f.write(BASE.format(nx=a.nx, ny=a.ny, last=100 + a.cases - 1))
        loads = [os.getloadavg()[0]]
        here = {a.cpus: [], os.cpu_count(): []}
        there = {c: [] for c in a.chunks.split(",")}
        for _ in range(a.repeats):
            for jobs in here:
                here[jobs].append(local(study, os.path.join(work, "here"), solver, jobs, env))
                loads.append(os.getloadavg()[0])
            for chunk in there:
                folder = os.path.join(work, f"there-{chunk}")
                there[chunk].append(on_cluster(study, folder, solver, chunk, cluster, env, a.cases))
                loads.append(os.getloadavg()[0])
        runs = []
        for name in os.listdir(os.path.join(work, "here", "cases")):
            with open(os.path.join(work, "here", "cases", name, "result.json")) as f:
                runs.append(json.load(f)["wall_time"])
        print(
            f"a study of {a.cases} cases of the {a.nx} x {a.ny} channel (each run "
            f"{median(runs):.3f} s, median), median of {a.repeats}; load average "
            f"{min(loads):.1f} to {max(loads):.1f} on {os.cpu_count()} cores:"
        )
        base = median(here[a.cpus])
        for jobs, times in here.items():
            print(f"  here, {jobs} at once: {median(times):.2f} s")
        for chunk, got in there.items():
            took = median([g[0] for g in got])
            print(
                f"  on the {a.cpus}-CPU test cluster, --chunk {chunk}: {took:.2f} s "
                f"({took / base:.1f} times the local time on {a.cpus} CPUs), "
                f"{got[-1][1]} tasks; {got[-1][2]}"
            )
    finally:
        cluster.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
