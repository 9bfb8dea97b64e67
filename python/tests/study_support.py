"""The small study the study tool's tests share: a base case of the 16 x 8
channel and a study of three cases with three outcomes."""
import csv
import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import ductflow

BASE = """
[geometry]
shape = "channel"
length = 4.0
height = 1.0
[grid]
nx = 16
ny = 8
[flow]
reynolds = 100
"""

# Rows zipped together: converged; stopped after 3 outer iterations; a
# divergence limit below the first residual.
STUDY = """
base = "base.toml"
combine = "zip"
[vary]
"numerics.max_outer" = [1000, 3, 1000]
"numerics.divergence_limit" = [1.0e10, 1.0e10, 1.0e-3]
[run]
parallel = 3
"""


def write_study(tmp_path, text=STUDY, base=BASE):
    (tmp_path / "base.toml").write_text(base)
    (tmp_path / "study.toml").write_text(textwrap.dedent(text))
    return str(tmp_path / "study.toml")


def table(folder):
    with open(os.path.join(folder, "results.csv")) as f:
        return list(csv.DictReader(f))


# Cases that run until they are stopped: 20000 outer iterations of the
# 80 x 40 channel towards a limit no sum reaches.
SLOW = (
    BASE.replace("nx = 16", "nx = 80").replace("ny = 8", "ny = 40")
    + "[numerics]\nmax_outer = 20000\nconvergence_limit = 1.0e-20\n"
)
TWO_SLOW = "base = 'base.toml'\n[vary]\n'flow.reynolds' = [100, 200]\n"


def start_slow_run(tmp_path, solver, *options):
    """`ductflow-study run` of two slow cases, in a process of its own, once
    the program of each case has started (its listing is open, so its
    signal handlers are in place): (the process, the study folder)."""
    folder = str(tmp_path / "out")
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(ductflow.__file__)))
    p = subprocess.Popen(
        [sys.executable, "-m", "ductflow.study", "run", write_study(tmp_path, TWO_SLOW, SLOW)]
        + ["-d", folder, "--solver", solver, "-q", *options],
        cwd=tmp_path,
        env=dict(os.environ, PYTHONPATH=package_root),
        stderr=subprocess.PIPE,
        text=True,
        # A test runner started in the background or under nohup passes
        # these signals on ignored; the user's signal is what is tested.
        preexec_fn=lambda: [
            signal.signal(s, signal.SIG_DFL) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
        ],
    )
    deadline = time.monotonic() + 30
    while not (os.path.exists(os.path.join(folder, "study.json")) and started(folder, 0)
               and started(folder, 1)):  # fmt: skip
        assert time.monotonic() < deadline and p.poll() is None
        time.sleep(0.05)
    return p, folder


def processes_in(folder):
    """The processes whose working folder lies in `folder`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cwd = os.readlink(f"/proc/{pid}/cwd")
        except OSError:
            continue
        if cwd == folder or cwd.startswith(folder + "/"):
            found.append(int(pid))
    return found


# A case that converges slowly (heavily under-relaxed), in about 2 s.
SLOWLY = (
    BASE.replace("nx = 16", "nx = 80").replace("ny = 8", "ny = 40")
    + "[numerics]\npreset = 'specified'\nmax_outer = 100000\n"
    + "relaxation = [0.02, 0.02, 0.01, 1.0]\n"
)
# The slow case, and one that diverges at once.
SLOW_AND_DIVERGING = "base = 'base.toml'\n[vary]\n'numerics.divergence_limit' = [1.0e10, 1.0e-3]\n"


# Cases that run until the scheduler ends them.
ENDLESS = SLOW.replace("max_outer = 20000", "max_outer = 5000000")


def wait_for(ready, timeout, what):
    """Waits until ready() is true; fails naming `what` after `timeout` s."""
    deadline = time.monotonic() + timeout
    while not ready():
        assert time.monotonic() < deadline, f"{what} not within {timeout} s"
        time.sleep(0.2)


def case_names(folder):
    """The names of the study's cases, in the order of the study file."""
    with open(os.path.join(folder, "study.json")) as f:
        return [c["name"] for c in json.load(f)["cases"]]


def case_dir(folder, k=0):
    """The folder of the study's case at place k of the study file."""
    return os.path.join(folder, "cases", case_names(folder)[k])


def submitted_as(folder, job, tasks, submitted=0.0):
    """The study's records of an array `job` submitted with the cases at
    these places of the study file, one task each, as submit writes them."""
    names = case_names(folder)
    sdir = os.path.join(folder, "slurm")
    os.makedirs(sdir, exist_ok=True)
    with open(os.path.join(sdir, "array-1.json"), "w") as f:
        json.dump({"tasks": [[names[k]] for k in tasks]}, f)
    array = f"0-{len(tasks) - 1}" if len(tasks) > 1 else "0"
    with open(os.path.join(sdir, "jobs.json"), "w") as f:
        entry = {"job": job, "array": array, "map": 1, "submitted": submitted}
        json.dump([dict(entry, cases=len(tasks))], f)


def started(folder, k):
    """Whether the program of the case at place k runs with its signal
    handlers in place."""
    return os.path.exists(os.path.join(case_dir(folder, k), "OUTC.TXT"))


def result_of(folder, k):
    path = os.path.join(case_dir(folder, k), "result.json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)
