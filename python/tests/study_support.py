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
    while not all(
        os.path.exists(os.path.join(folder, "cases", c, "OUTC.TXT")) for c in ("001", "002")
    ):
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


# Cases that run until the scheduler ends them.
ENDLESS = SLOW.replace("max_outer = 20000", "max_outer = 5000000")


def wait_for(ready, timeout, what):
    """Waits until ready() is true; fails naming `what` after `timeout` s."""
    deadline = time.monotonic() + timeout
    while not ready():
        assert time.monotonic() < deadline, f"{what} not within {timeout} s"
        time.sleep(0.2)


def started(folder, case):
    """Whether the case's program runs with its signal handlers in place."""
    return os.path.exists(os.path.join(folder, "cases", case, "OUTC.TXT"))


def result_of(folder, case):
    path = os.path.join(folder, "cases", case, "result.json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)
