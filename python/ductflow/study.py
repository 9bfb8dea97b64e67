"""Studies: many cases of one base case, run here or on a Slurm cluster,
collected into one table.

A study file (TOML) names the base case and what to vary:

    name = "reynolds"                 # folder name (default: the file's stem)
    base = "case.toml"                # or an inline [base] table
    combine = "product"               # or "zip": the i-th values go together
    [vary]
    "flow.reynolds" = [50, 100, 200]  # a list,
    "grid.nx" = { from = 40, to = 160, step = 40 }      # a range (to included),
    "geometry.radius_ratio" = { from = 0.2, to = 0.8, count = 4 }  # or count points
    [refine]
    factors = [1, 2, 4]               # grid refinement of the base grid
    [figures]
    x = 9.0                           # station (default: x_fraction 0.9 of the length)
    length = 2.0                      # length scale (default: hydraulic diameter)
    [run]
    parallel = 8                      # cases at once (default: the cores)
    timeout = 600                     # seconds per case
    [slurm]
    partition = "batch"; time = "00:30:00"; mem = "1G"; max_parallel = 20
    extra = ["--account=cfd"]

The study folder holds study.json (the manifest: program version, cases and
their parameters) and cases/NAME/ per case with the program's files,
case.json and, once run, result.json (outcome, its standard-error line,
outer iterations, wall time, figures, and the hashes of the inputs and of
the program that decide whether a later `run` may skip it).
"""

from __future__ import annotations

import csv
import hashlib
import itertools
import json
import math
import os
import select
import shutil
import signal
import subprocess
import sys
import threading
import time
import tomllib
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, Tuple

from .cli import VersionAction
from .outcome import CONVERGED, INTERRUPTED, NOT_CONVERGED, OUTCOMES, classify
from .version import project_version

# The case writer (and numpy) load on first use: collect and status need neither.
casemod: Any = None


def _case_module() -> Any:
    global casemod
    if casemod is None:
        from . import case

        casemod = case
    return casemod


MANIFEST = "study.json"
RESULT = "result.json"
CASE_INFO = "case.json"
RUNNING = "RUNNING"
PROGRAM = "program.json"  # in slurm/: the submitted program's hash and version
OUTPUTS = ("OUTC.TXT", "OUTPUTC.PLT", "OUTRESC.TXT", "console.txt", "stderr.txt", RESULT, RUNNING)

FIGURES = (
    "u_max_over_u_mean",
    "f_re",
    "f_re_developed",
    "entrance_length",
    "nu_south",
    "nu_north",
    "mass_balance",
    "energy_balance",
)


class StudyError(ValueError):
    def __init__(self, key: str, reason: str):
        super().__init__(f"{key}: {reason}")
        self.key = key


# ---------------------------------------------------------------------------
# The study file


_STUDY_KEYS = ("name", "base", "combine", "vary", "refine", "figures", "run", "slurm")
_SECTION_KEYS = {
    "refine": ("factors",),
    "figures": ("x", "x_fraction", "length"),
    "run": ("parallel", "timeout", "solver"),
    "slurm": ("partition", "time", "mem", "max_parallel", "extra"),
}


@dataclass
class Study:
    path: str
    name: str
    base: Dict[str, Any]
    names: List[str]  # varied parameters, in order
    rows: List[Dict[str, Any]]  # one per case: parameter -> value
    factors: List[int]
    figures: Dict[str, float]
    run: Dict[str, Any]
    slurm: Dict[str, Any]
    text_hash: str


def _expand(key: str, given: Any) -> List[Any]:
    if isinstance(given, list):
        if not given:
            raise StudyError(key, "an empty list of values")
        return given
    if isinstance(given, dict):
        unknown = set(given) - {"from", "to", "step", "count", "log"}
        if unknown:
            raise StudyError(
                key,
                f"unknown key {sorted(unknown)[0]!r} of a range (from, to, " "step or count, log)",
            )
        if "from" not in given or "to" not in given:
            raise StudyError(key, "a range needs from and to")
        a, b = given["from"], given["to"]
        if any(isinstance(v, bool) or not isinstance(v, (int, float)) for v in (a, b)):
            raise StudyError(key, "from and to must be numbers")
        if ("step" in given) == ("count" in given):
            raise StudyError(key, "a range needs step or count (one of them)")
        if "step" in given:
            step = given["step"]
            if (
                isinstance(step, bool)
                or not isinstance(step, (int, float))
                or step == 0
                or (b - a) / step < 0
            ):
                raise StudyError(key, f"step {step!r} does not lead from {a} to {b}")
            n = int(math.floor((b - a) / step + 1e-9)) + 1
            if n > 100000:
                raise StudyError(key, f"{n} values: too many")
            vals = [a + k * step for k in range(n)]
            if all(isinstance(v, int) for v in (a, b, step)):
                return [int(v) for v in vals]
            return [round(v, 12) for v in vals]
        n = given["count"]
        if isinstance(n, bool) or not isinstance(n, int) or not 1 <= n <= 100000:
            raise StudyError(key, f"count must be a whole number from 1 to 100000, not {n!r}")
        if given.get("log", False):
            if not (a > 0 and b > 0):
                raise StudyError(key, "a logarithmic range needs positive from and to")
            return [a * (b / a) ** (k / (n - 1)) if n > 1 else a for k in range(n)]
        return [round(a + (b - a) * k / (n - 1), 12) if n > 1 else a for k in range(n)]
    raise StudyError(key, "must be a list of values or a range {from, to, step | count}")


def _flatten(table: Dict[str, Any], prefix: str = "") -> Dict[str, Any]:
    out: Dict[str, Any] = {}
    for k, v in table.items():
        name = f"{prefix}.{k}" if prefix else k
        if isinstance(v, dict) and not ({"from", "to"} & set(v)):
            out.update(_flatten(v, name))
        else:
            out[name] = v
    return out


def _set(table: Dict[str, Any], dotted: str, value: Any) -> None:
    parts = dotted.split(".")
    for p in parts[:-1]:
        table = table.setdefault(p, {})
        if not isinstance(table, dict):
            raise StudyError(f"vary.{dotted}", f"{p} is not a table of the case")
    table[parts[-1]] = value


def load_study(path: str) -> Study:
    try:
        with open(path, "rb") as f:
            raw = f.read()
        data = tomllib.loads(raw.decode("utf-8"))
    except OSError as e:
        raise StudyError("(file)", e.strerror or str(e)) from None
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as e:
        raise StudyError("(file)", f"not a TOML file: {e}") from None
    for k in data:
        if k not in _STUDY_KEYS:
            raise StudyError(k, "unknown key (known: " + ", ".join(_STUDY_KEYS) + ")")
    for sec, keys in _SECTION_KEYS.items():
        if sec in data:
            if not isinstance(data[sec], dict):
                raise StudyError(sec, "must be a table")
            for k in data[sec]:
                if k not in keys:
                    raise StudyError(f"{sec}.{k}", "unknown key (known: " + ", ".join(keys) + ")")
    here = os.path.dirname(os.path.abspath(path))
    _case_module()
    base_spec = data.get("base")
    if isinstance(base_spec, str):
        base_path = os.path.join(here, base_spec)
        try:
            base = casemod.load(base_path)
        except OSError as e:
            raise StudyError("base", f"{base_spec}: {e.strerror}") from None
        except casemod.CaseError as e:
            raise StudyError("base", f"{base_spec}: {e.reason}") from None
        raw += open(base_path, "rb").read()
    elif isinstance(base_spec, dict):
        base = base_spec
    else:
        raise StudyError("base", "missing: give the base case's file name or a [base] table")
    combine = data.get("combine", "product")
    if combine not in ("product", "zip"):
        raise StudyError("combine", f"{combine!r} is not product or zip")
    vary = data.get("vary", {})
    if not isinstance(vary, dict):
        raise StudyError("vary", "must be a table of parameter = values")
    flat = _flatten(vary)
    names = list(flat)
    values = [_expand(f"vary.{n}", flat[n]) for n in names]
    if combine == "zip" and values and len({len(v) for v in values}) > 1:
        raise StudyError(
            "combine",
            "zip needs lists of one length: "
            + ", ".join(f"{n} has {len(v)}" for n, v in zip(names, values)),
        )
    combos = list(zip(*values)) if combine == "zip" else list(itertools.product(*values))
    rows = [dict(zip(names, c)) for c in combos] if names else [{}]
    factors = [1]
    if "refine" in data:
        factors = data["refine"].get("factors")
        if (
            not isinstance(factors, list)
            or len(factors) < 3
            or any(isinstance(f, bool) or not isinstance(f, int) or f < 1 for f in factors)
        ):
            raise StudyError(
                "refine.factors", "must be three or more whole factors >= 1, " "e.g. [1, 2, 4]"
            )
        fs = sorted(factors)
        ratios = {fs[k + 1] / fs[k] for k in range(len(fs) - 1)}
        if len(ratios) != 1 or fs[0] == fs[1]:
            raise StudyError(
                "refine.factors",
                "need one refinement ratio between neighbours " f"(e.g. 1, 2, 4), not {factors}",
            )
        factors = fs
        rows = [dict(r, refine=f) for r in rows for f in factors]
        names = names + ["refine"]
    if len(rows) > 100000:
        raise StudyError("vary", f"{len(rows)} cases: too many")
    figures = data.get("figures", {})
    for k, v in figures.items():
        if isinstance(v, bool) or not isinstance(v, (int, float)) or not v > 0:
            raise StudyError(f"figures.{k}", f"must be a positive number, not {v!r}")
    if "x" in figures and "x_fraction" in figures:
        raise StudyError("figures.x_fraction", "give x or x_fraction, not both")
    run = data.get("run", {})
    for k in ("parallel", "timeout"):
        if k in run and (isinstance(run[k], bool) or not isinstance(run[k], int) or run[k] < 1):
            raise StudyError(f"run.{k}", f"must be a whole number >= 1, not {run[k]!r}")
    slurm = data.get("slurm", {})
    name = data.get("name", os.path.splitext(os.path.basename(path))[0])
    if not isinstance(name, str) or not name or "/" in name:
        raise StudyError("name", "must be a folder name")
    study = Study(
        os.path.abspath(path),
        name,
        base,
        names,
        rows,
        factors,
        figures,
        run,
        slurm,
        hashlib.sha256(raw).hexdigest(),
    )
    return study


def _copy_table(value: Any) -> Any:
    """A copy of a TOML table whose tables and arrays are new; the values in
    them (numbers, strings, dates) cannot change. Cheaper than deepcopy,
    which every case of a study would pay."""
    if isinstance(value, dict):
        return {k: _copy_table(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_copy_table(v) for v in value]
    return value


def case_table(study: Study, row: Dict[str, Any]) -> Tuple[Dict[str, Any], int]:
    table = _copy_table(study.base)
    for k, v in row.items():
        if k != "refine":
            _set(table, k, v)
    return table, int(row.get("refine", 1))


def _label(row: Dict[str, Any]) -> str:
    parts = []
    for k, v in row.items():
        short = k.split(".")[-1]
        parts.append(f"{short}={v:g}" if isinstance(v, float) else f"{short}={v}")
    return " ".join(parts)


# ---------------------------------------------------------------------------
# Laying out


def make(study: Study, folder: str, quiet: bool = False) -> Dict[str, Any]:
    """Lays out the study folder; a case whose inputs are unchanged keeps
    its results, one whose inputs changed loses them."""
    # The project's version, for the manifest, may take git a while to
    # tell: it is asked while the cases are laid out.
    asking = threading.Thread(target=project_version, daemon=True)
    asking.start()
    _case_module()
    cases_dir = os.path.join(folder, "cases")
    os.makedirs(cases_dir, exist_ok=True)
    width = max(3, len(str(len(study.rows))))
    entries = []
    derived = []
    for k, row in enumerate(study.rows):
        name = f"{k + 1:0{width}d}"
        table, factor = case_table(study, row)
        try:
            c = casemod.derive(table, grid_factor=factor)
        except casemod.CaseError as e:
            where = f" ({_label(row)})" if row else ""
            raise StudyError(f"case {name}{where}: {e.key}", e.reason) from None
        files = c.files()
        stdin = c.stdin_text()
        h = hashlib.sha256(stdin)
        for n in sorted(files):
            h.update(n.encode() + b"\0" + files[n].encode() + b"\0")
        inputs = h.hexdigest()
        cdir = os.path.join(cases_dir, name)
        info_path = os.path.join(cdir, CASE_INFO)
        old = None
        if os.path.exists(info_path):
            try:
                with open(info_path) as f:
                    old = json.load(f)
            except (OSError, ValueError):
                old = None
        x_station = study.figures.get("x", study.figures.get("x_fraction", 0.9) * c.length)
        info = {
            "name": name,
            "params": row,
            "inputs": inputs,
            "stdin": stdin.decode(),
            "shape": c.shape,
            "y_south": c.y_south,
            "y_north": c.y_north,
            "length": c.length,
            "hydraulic_diameter": c.hydraulic_diameter,
            "x_station": x_station,
            "length_scale": study.figures.get("length", c.hydraulic_diameter),
            "walls": [w.kind for w in c.walls] if c.walls else None,
            "solve_t": c.solve_t,
            "cells": [c.ni - 2, c.nj - 2],
        }
        if old is None or old.get("inputs") != inputs:
            if os.path.isdir(cdir):
                for n in OUTPUTS + ("WALLS.INP", c.results_file):
                    p = os.path.join(cdir, n)
                    if os.path.exists(p):
                        os.remove(p)
            casemod.write(c, cdir, files)
        if old != info:
            with open(info_path, "w") as f:
                f.write(json.dumps(info))
        entries.append({"name": name, "params": row})
        if k == 0:
            derived = c.derived()
    asking.join()
    manifest = {
        "study": study.name,
        "study_file": study.path,
        "study_hash": study.text_hash,
        "version": project_version(),
        "parameters": study.names,
        "factors": study.factors if len(study.factors) > 1 else None,
        "figures": study.figures,
        "run": study.run,
        "slurm": study.slurm,
        "cases": entries,
    }
    with open(os.path.join(folder, MANIFEST + ".tmp"), "w") as f:
        f.write(json.dumps(manifest))
    os.replace(os.path.join(folder, MANIFEST + ".tmp"), os.path.join(folder, MANIFEST))
    # Folders of cases that the study no longer has go, so that collect
    # does not report them.
    keep = {e["name"] for e in entries}
    for n in os.listdir(cases_dir):
        if n not in keep and os.path.isdir(os.path.join(cases_dir, n)):
            shutil.rmtree(os.path.join(cases_dir, n))
    if not quiet:
        print(
            f"{folder}: {len(entries)} cases of {study.name}"
            + (f", varying {', '.join(study.names)}" if study.names else "")
        )
        if derived:
            print("  first case: " + derived[0])
            for line in derived[1:]:
                print("              " + line)
    return manifest


def read_manifest(folder: str) -> Dict[str, Any]:
    try:
        with open(os.path.join(folder, MANIFEST)) as f:
            return json.load(f)
    except OSError:
        raise StudyError(
            folder, f"no {MANIFEST}: not a study folder (ductflow-study make " "lays one out)"
        ) from None
    except ValueError:
        raise StudyError(os.path.join(folder, MANIFEST), "not a manifest") from None


# ---------------------------------------------------------------------------
# Running one case


_solver_hashes: Dict[str, str] = {}
_solver_lock = threading.Lock()


def solver_hash(path: str) -> str:
    st = os.stat(path)
    key = f"{path}\0{st.st_mtime_ns}\0{st.st_size}"
    with _solver_lock:
        if key not in _solver_hashes:
            with open(path, "rb") as f:
                _solver_hashes[key] = hashlib.sha256(f.read()).hexdigest()
        return _solver_hashes[key]


_solver_versions: Dict[str, str] = {}


def solver_version(path: str) -> str:
    """What the program says of its version (its --version line). Asked in
    an empty folder: a program from before --version would take the
    argument for nothing and look for a case there, and find none."""
    import tempfile

    with _solver_lock:
        if path not in _solver_versions:
            with tempfile.TemporaryDirectory() as empty:
                try:
                    p = subprocess.run(
                        [path, "--version"],
                        capture_output=True,
                        text=True,
                        timeout=30,
                        stdin=subprocess.DEVNULL,
                        cwd=empty,
                    )
                    lines = p.stdout.strip().splitlines() if p.returncode == 0 else []
                    _solver_versions[path] = (lines or [""])[0]
                except (OSError, subprocess.SubprocessError):
                    _solver_versions[path] = ""
        return _solver_versions[path]


def find_solver(explicit: Optional[str] = None) -> str:
    """The ductflow binary: as given, else beside this tool (installed), else
    in the source tree's build folder, else on PATH."""
    cands = [explicit] if explicit else []
    if not explicit:
        env = os.environ.get("DUCTFLOW_SOLVER")
        if env:
            cands.append(env)
        here = os.path.dirname(os.path.realpath(sys.argv[0] or "."))
        cands.append(os.path.join(here, "ductflow"))
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        cands.append(os.path.join(root, "build", "src", "ductflow"))
        found = shutil.which("ductflow")
        if found:
            cands.append(found)
    for c in cands:
        if c and os.path.isfile(c) and os.access(c, os.X_OK):
            return os.path.abspath(c)
    raise StudyError(
        "run.solver",
        "no ductflow binary found (give --solver PATH or " "DUCTFLOW_SOLVER)"
        if not explicit
        else f"{explicit}: not an executable",
    )


def finished(cdir: str, info: Dict[str, Any], program: str) -> Optional[Dict[str, Any]]:
    """The case's result when it may be kept: same inputs, the same program
    (its bytes, and so its version), and not interrupted."""
    try:
        with open(os.path.join(cdir, RESULT)) as f:
            res = json.load(f)
    except (OSError, ValueError):
        return None
    if (
        res.get("inputs") == info.get("inputs")
        and res.get("program") == program
        and res.get("outcome") != INTERRUPTED
    ):
        return res
    return None


def case_figures(cdir: str, info: Dict[str, Any], control: Any = None) -> Dict[str, Any]:
    from . import figures as F

    run = F.load_run(cdir, plot_file=False, control=control, plain=True)
    i = run.column_at(float(info["x_station"]))
    length = float(info["length_scale"])
    out: Dict[str, Any] = {"x_station": float(run.x_node[i])}
    um = F.mean_velocity(run, i)
    out["u_max_over_u_mean"] = F.peak_velocity(run, i) / um
    out["f_re"] = F.darcy_f_re(run, i, length)
    out["f_re_developed"] = developed_f_re(info, length)
    out["entrance_length"] = F.entrance_length(run)
    if info.get("solve_t"):
        # Every wall that exchanges heat at the station has a Nusselt number.
        for wall in F.WALLS:
            if i in F.heated_columns(run, wall):
                tw = F.wall_temperature(run, i, wall)
                if tw != F.bulk_temperature(run, i):
                    out[f"nu_{wall}"] = F.nusselt(run, i, length, wall)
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
    dh = float(info["hydraulic_diameter"])
    if info["shape"] == "channel":
        base = 96.0
    elif info["shape"] == "pipe":
        base = 64.0
    else:
        k = float(info["y_south"]) / float(info["y_north"])
        ln = math.log(k)
        base = 64.0 * (1.0 - k) ** 2 / (1.0 + k * k + (1.0 - k * k) / ln)
    return base * (length / dh) ** 2


def _wait(proc: subprocess.Popen, timeout: Optional[float]) -> Tuple[int, bool, Optional[float]]:
    """Waits for the program: (status, whether the time limit ended it, its
    processor time in seconds)."""
    timed_out = False
    deadline = None if timeout is None else time.monotonic() + timeout
    try:
        while True:
            # wait4 reaps the program and tells its processor time; polled
            # so that a time limit can act.
            pid, wstatus, usage = os.wait4(proc.pid, 0 if deadline is None else os.WNOHANG)
            if pid == proc.pid:
                break
            if deadline is not None and time.monotonic() > deadline:
                proc.kill()
                timed_out = True
                pid, wstatus, usage = os.wait4(proc.pid, 0)
                break
            time.sleep(0.01)
    except ChildProcessError:
        # Reaped elsewhere: its status is known.
        proc.wait()
        return proc.returncode, timed_out, None
    return _reaped(proc, wstatus), timed_out, usage.ru_utime + usage.ru_stime


def _feed(proc: subprocess.Popen, stdin: bytes) -> None:
    if proc.stdin is not None:
        try:
            proc.stdin.write(stdin)
            proc.stdin.close()
        except BrokenPipeError:
            pass


def _reaped(proc: subprocess.Popen, wstatus: int) -> int:
    status = os.waitstatus_to_exitcode(wstatus)
    proc.returncode = status  # reaped here: Popen must not wait for it again
    return status


@dataclass
class _Started:
    """A case whose program runs: what its end needs."""

    cdir: str
    info: Dict[str, Any]
    proc: subprocess.Popen
    err: Any  # the program's standard-error file, open
    start: float
    mark: bool


def _start(cdir: str, solver: str, info: Dict[str, Any], mark: bool = False) -> _Started:
    """Clears the case's earlier outputs and starts the program in it."""
    present = set(os.listdir(cdir))
    for n in OUTPUTS:
        if n in present:
            os.remove(os.path.join(cdir, n))
    if mark:
        with open(os.path.join(cdir, RUNNING), "w") as f:
            f.write(f"{os.uname().nodename} {os.getpid()} {time.time():.0f}\n")
    start = time.perf_counter()
    stdin = info.get("stdin", "").encode()
    with open(os.path.join(cdir, "console.txt"), "wb") as out:
        err = open(os.path.join(cdir, "stderr.txt"), "w+b")
        try:
            proc = subprocess.Popen(
                [solver],
                cwd=cdir,
                stdout=out,
                stderr=err,
                stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            )
        except BaseException:
            err.close()
            raise
    _feed(proc, stdin)
    return _Started(cdir, info, proc, err, start, mark)


def _finish(
    s: _Started,
    solver: str,
    status: int,
    cpu: Optional[float],
    wall: float,
    timeout: Optional[float] = None,
    timed_out: bool = False,
) -> Dict[str, Any]:
    """Reads the outputs of a case whose program has ended, forms its
    figures and writes its result.json."""
    cdir, info = s.cdir, s.info
    with s.err as err:
        # What the program wrote through the handle it was given.
        err.seek(0)
        stderr = err.read().decode("utf-8", errors="replace")
    from .readers import read_control, read_listing_end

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
    outcome, message = classify(status, stderr, cdir, control, listing)
    if timed_out:
        outcome, message = "error", f"time limit of {timeout:g} s reached"
    res: Dict[str, Any] = {
        "outcome": outcome,
        "status": status,
        "message": message,
        "wall_time": wall,
        "cpu_time": cpu,
        "inputs": info["inputs"],
        "program": solver_hash(solver),
        "program_version": solver_version(solver),
        "outer_iterations": (sum(listing.outer_iterations) if listing is not None else None),
    }
    if outcome in (CONVERGED, NOT_CONVERGED):
        try:
            res["figures"] = case_figures(cdir, info, control)
        except (OSError, ValueError, ZeroDivisionError, IndexError) as e:
            res["figures"] = {}
            res["figures_error"] = str(e)
    res["post_time"] = time.thread_time() - post_start
    tmp = os.path.join(cdir, RESULT + ".tmp")
    with open(tmp, "w") as f:
        f.write(json.dumps(res))
    os.replace(tmp, os.path.join(cdir, RESULT))
    if s.mark:
        os.remove(os.path.join(cdir, RUNNING))
    return res


def run_case(
    cdir: str,
    solver: str,
    timeout: Optional[float] = None,
    mark: bool = False,
    info: Optional[Dict[str, Any]] = None,
) -> Dict[str, Any]:
    """Runs the program in `cdir` and writes result.json. With `mark` the
    case holds a RUNNING file while it runs, for `status` to see from
    elsewhere (a batch task's case). `info` is the case's case.json when
    the caller has read it already."""
    if info is None:
        with open(os.path.join(cdir, CASE_INFO)) as f:
            info = json.load(f)
    s = _start(cdir, solver, info, mark)
    status, timed_out, cpu = _wait(s.proc, timeout)
    return _finish(s, solver, status, cpu, time.perf_counter() - s.start, timeout, timed_out)


# ---------------------------------------------------------------------------
# Running the study here


class Progress:
    """One line on the standard-error stream: cases done, failed, running,
    time left; redrawn in place on a terminal, a line every few seconds
    elsewhere."""

    def __init__(self, total: int, parallel: int, stream=sys.stderr):
        self.total, self.parallel, self.stream = total, parallel, stream
        self.done = self.failed = self.running = 0
        self.start = time.monotonic()
        self.busy = 0.0
        self.tty = stream.isatty()
        self.last = 0.0

    def line(self) -> str:
        n = self.done + self.failed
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
            f"{self.failed} failed, {self.running} running, {eta}"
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


class _Scheduler:
    """Runs the cases, `parallel` programs at once, from this one thread.

    Each running program is watched through a process descriptor: poll
    returns when one ends, and wait4 reaps it with its processor time.
    Where the system has no process descriptors the programs are looked
    at every few milliseconds instead. A case that ends is replaced by the
    next one before its outputs are read: reading them overlaps the next
    run, and nothing else waits on it. Ctrl-C sets a flag (woken through
    the signal's wake-up descriptor) and is acted on between steps, so
    that no program starts unseen: the running ones are asked to stop,
    their cases marked interrupted, and KeyboardInterrupt raised after."""

    def __init__(self, solver: str, parallel: int, timeout: Optional[float], progress: Any):
        self.solver, self.parallel, self.timeout = solver, max(1, parallel), timeout
        self.progress = progress
        self.counts = {o: 0 for o in OUTCOMES}
        self.running: Dict[int, Tuple[_Started, Optional[int], Optional[float]]] = {}
        self.poller = select.poll()
        self.interrupted = False
        self.pidfds = hasattr(os, "pidfd_open")

    def _on_sigint(self, signum: int, frame: Any) -> None:
        self.interrupted = True

    def run(self, todo: List[Tuple[str, Dict[str, Any]]]) -> Dict[str, int]:
        # Ctrl-C is taken over where it would raise KeyboardInterrupt here;
        # ignored, it stays ignored.
        main = (
            threading.current_thread() is threading.main_thread()
            and signal.getsignal(signal.SIGINT) is signal.default_int_handler
        )
        wake_r = wake_w = -1
        old_handler: Any = None
        old_wake = -1
        if main:
            wake_r, wake_w = os.pipe()
            os.set_blocking(wake_w, False)
            self.poller.register(wake_r, select.POLLIN)
            old_wake = signal.set_wakeup_fd(wake_w)
            old_handler = signal.signal(signal.SIGINT, self._on_sigint)
        try:
            queue = list(reversed(todo))
            asked = False
            while queue or self.running:
                while queue and len(self.running) < self.parallel and not self.interrupted:
                    self._launch(*queue.pop())
                if self.interrupted and not asked:
                    for s, _, _ in self.running.values():
                        _end(s.proc)
                    queue.clear()
                    asked = True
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
                _end(s.proc)
                os.waitpid(pid, 0)
                s.err.close()
                if fd is not None:
                    os.close(fd)
            if main:
                signal.signal(signal.SIGINT, old_handler)
                signal.set_wakeup_fd(old_wake)
                os.close(wake_r)
                os.close(wake_w)
        if self.interrupted:
            raise KeyboardInterrupt
        return self.counts

    def _launch(self, cdir: str, info: Dict[str, Any]) -> None:
        self.progress.running += 1
        self.progress.update()
        try:
            s = _start(cdir, self.solver, info)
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
        deadline = None if self.timeout is None else time.monotonic() + self.timeout
        self.running[s.proc.pid] = (s, fd, deadline)

    def _wait_any(self, wake_r: int) -> List[Tuple[_Started, int, Optional[float], float, bool]]:
        """Waits until a program ends (or a time limit or Ctrl-C acts):
        the ended ones, reaped."""
        while True:
            now = time.monotonic()
            deadlines = [d for _, _, d in self.running.values() if d is not None]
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
            for pid, (s, fd, deadline) in list(self.running.items()):
                got, wstatus, usage = os.wait4(pid, os.WNOHANG)
                timed_out = False
                if got != pid and deadline is not None and time.monotonic() > deadline:
                    s.proc.kill()
                    got, wstatus, usage = os.wait4(pid, 0)
                    timed_out = True
                if got == pid:
                    wall = time.perf_counter() - s.start
                    del self.running[pid]
                    self.progress.running -= 1
                    if fd is not None:
                        self.poller.unregister(fd)
                        os.close(fd)
                    status = _reaped(s.proc, wstatus)
                    cpu = usage.ru_utime + usage.ru_stime
                    ended.append((s, status, cpu, wall, timed_out))
            if ended or self.interrupted:
                return ended

    def _record(
        self, s: _Started, status: int, cpu: Optional[float], wall: float, timed_out: bool
    ) -> None:
        try:
            res = _finish(s, self.solver, status, cpu, wall, self.timeout, timed_out)
        except Exception as e:  # noqa: BLE001
            res = {"outcome": "error", "message": f"{type(e).__name__}: {e}", "wall_time": wall}
        self._count(res)

    def _count(self, res: Dict[str, Any]) -> None:
        p = self.progress
        p.busy += res.get("wall_time", 0.0)
        self.counts[res["outcome"]] = self.counts.get(res["outcome"], 0) + 1
        if res["outcome"] == CONVERGED:
            p.done += 1
        else:
            p.failed += 1
        p.update()


class _Quiet:
    """A progress line that is not shown."""

    done = failed = running = 0
    busy = 0.0

    def update(self, force: bool = False) -> None:
        pass

    def finish(self) -> None:
        pass


def _end(p: subprocess.Popen) -> None:
    """Asks a running program to stop (it ends at the end of its outer
    iteration)."""
    if p.returncode is None:
        try:
            os.kill(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


def run_local(
    folder: str,
    solver: str,
    parallel: Optional[int] = None,
    force: bool = False,
    quiet: bool = False,
    timeout: Optional[float] = None,
) -> Dict[str, int]:
    manifest = read_manifest(folder)
    program = solver_hash(solver)
    todo = []
    kept = 0
    for e in manifest["cases"]:
        cdir = os.path.join(folder, "cases", e["name"])
        with open(os.path.join(cdir, CASE_INFO)) as f:
            info = json.load(f)
        if not force and finished(cdir, info, program) is not None:
            kept += 1
            continue
        todo.append((cdir, info))
    parallel = parallel or manifest["run"].get("parallel") or os.cpu_count() or 1
    timeout = timeout or manifest["run"].get("timeout")
    if not quiet:
        print(
            f"{folder}: {len(todo)} cases to run, {kept} already finished"
            + (f", {min(parallel, len(todo))} at once" if todo else ""),
            file=sys.stderr,
        )
    if not todo:
        return {o: 0 for o in OUTCOMES}
    progress: Any = _Quiet() if quiet else Progress(len(todo), parallel)
    try:
        return _Scheduler(solver, parallel, timeout, progress).run(todo)
    finally:
        progress.finish()


# ---------------------------------------------------------------------------
# Slurm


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


def submit(
    folder: str,
    solver: str,
    options: Dict[str, Any],
    force: bool = False,
    sbatch: str = "sbatch",
    quiet: bool = False,
) -> Optional[str]:
    """Submits the unfinished cases as one job array; returns the job id
    (None when nothing is left to run)."""
    manifest = read_manifest(folder)
    program = solver_hash(solver)
    indices = []
    for k, e in enumerate(manifest["cases"]):
        cdir = os.path.join(folder, "cases", e["name"])
        with open(os.path.join(cdir, CASE_INFO)) as f:
            info = json.load(f)
        if force or finished(cdir, info, program) is None:
            indices.append(k)
    if not indices:
        if not quiet:
            print(f"{folder}: every case is finished; nothing to submit")
        return None
    opts = dict(manifest.get("slurm") or {})
    opts.update({k: v for k, v in options.items() if v is not None})
    sdir = os.path.join(os.path.abspath(folder), "slurm")
    os.makedirs(sdir, exist_ok=True)
    # Every task is a process of its own: the program's version, asked once
    # here, spares each of them starting the program to ask it again.
    with open(os.path.join(sdir, PROGRAM), "w") as f:
        json.dump({"solver": solver, "program": program, "version": solver_version(solver)}, f)
    script = os.path.join(sdir, "task.sh")
    pkg = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(script, "w") as f:
        f.write(
            "#!/bin/sh\n"
            "# One case of the study per array task; the task index is the case's\n"
            "# place in study.json.\n"
            f"PYTHONPATH='{pkg}'${{PYTHONPATH:+:$PYTHONPATH}} exec '{sys.executable}' -m "
            f"ductflow.study task '{os.path.abspath(folder)}' \"$SLURM_ARRAY_TASK_ID\" "
            f"--solver '{solver}'\n"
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
        f"--output={sdir}/%A_%a.out",
        f"--chdir={os.path.abspath(folder)}",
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
    jobs_path = os.path.join(sdir, "jobs.json")
    jobs = []
    if os.path.exists(jobs_path):
        with open(jobs_path) as f:
            jobs = json.load(f)
    jobs.append({"job": job, "array": array, "submitted": time.time(), "cases": len(indices)})
    with open(jobs_path, "w") as f:
        json.dump(jobs, f, indent=1)
    if not quiet:
        print(f"{folder}: submitted job {job}: {len(indices)} cases as array {array}")
    return job


def task(folder: str, index: int, solver: str) -> int:
    manifest = read_manifest(folder)
    try:
        e = manifest["cases"][index]
    except IndexError:
        print(f"ductflow-study: {folder}: no case {index}", file=sys.stderr)
        return 1
    known = _read_json(os.path.join(folder, "slurm", PROGRAM))
    if known and known.get("solver") == solver and known.get("program") == solver_hash(solver):
        with _solver_lock:
            _solver_versions.setdefault(solver, str(known.get("version", "")))
    res = run_case(
        os.path.join(folder, "cases", e["name"]), solver, manifest["run"].get("timeout"), mark=True
    )
    print(f"case {e['name']}: {res['outcome']}: {res.get('message', '')}")
    return 0


# ---------------------------------------------------------------------------
# Status and collecting


def _slurm_states(folder: str) -> Dict[str, int]:
    jobs_path = os.path.join(folder, "slurm", "jobs.json")
    if not os.path.exists(jobs_path) or not shutil.which("squeue"):
        return {}
    with open(jobs_path) as f:
        jobs = json.load(f)
    ids = ",".join(j["job"] for j in jobs)
    try:
        p = subprocess.run(
            ["squeue", "-h", "-r", "-j", ids, "-o", "%T"],
            capture_output=True,
            text=True,
            timeout=30,
        )
    except (OSError, subprocess.TimeoutExpired):
        return {}
    states: Dict[str, int] = {}
    for s in p.stdout.split():
        states[s.lower()] = states.get(s.lower(), 0) + 1
    return states


def status(folder: str) -> Dict[str, int]:
    manifest = read_manifest(folder)
    counts = {o: 0 for o in OUTCOMES}
    counts.update({"running": 0, "waiting": 0})
    for e in manifest["cases"]:
        cdir = os.path.join(folder, "cases", e["name"])
        res = _read_json(os.path.join(cdir, RESULT))
        if os.path.exists(os.path.join(cdir, RUNNING)):
            counts["running"] += 1
        elif res is None:
            counts["waiting"] += 1
        else:
            counts[res["outcome"]] = counts.get(res["outcome"], 0) + 1
    return counts


def _read_json(path: str) -> Optional[Dict[str, Any]]:
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def _fmt(v: Any) -> str:
    if v is None:
        return ""
    if isinstance(v, float):
        return f"{v:.7g}"
    return str(v)


def collect_rows(folder: str) -> Tuple[List[str], List[Dict[str, Any]]]:
    manifest = read_manifest(folder)
    params = manifest["parameters"]
    rows = []
    for e in manifest["cases"]:
        cdir = os.path.join(folder, "cases", e["name"])
        res = _read_json(os.path.join(cdir, RESULT))
        row: Dict[str, Any] = {"case": e["name"]}
        row.update({p: e["params"].get(p) for p in params})
        if res is None:
            running = os.path.exists(os.path.join(cdir, RUNNING))
            row.update({"outcome": "running" if running else "not run", "message": ""})
        else:
            row.update(
                {
                    "outcome": res["outcome"],
                    "message": res.get("message", ""),
                    "outer_iterations": res.get("outer_iterations"),
                    "wall_time": res.get("wall_time"),
                }
            )
            row.update(res.get("figures") or {})
        rows.append(row)
    head = (
        ["case"]
        + params
        + ["outcome", "outer_iterations", "wall_time", "x_station"]
        + list(FIGURES)
        + ["message"]
    )
    used = [
        h
        for h in head
        if h in ("case", "outcome", "message")
        or h in params
        or any(r.get(h) is not None for r in rows)
    ]
    return used, rows


def refinement(manifest: Dict[str, Any], rows: List[Dict[str, Any]]) -> List[Dict[str, Any]]:
    """Observed order, Richardson value and grid-convergence index of every
    figure from the three finest grids of each group of otherwise equal cases
    (constant refinement ratio r; GCI of the finest grid with safety factor 1.25)."""
    params = [p for p in manifest["parameters"] if p != "refine"]
    groups: Dict[Tuple, List[Dict[str, Any]]] = {}
    for r in rows:
        groups.setdefault(tuple(r.get(p) for p in params), []).append(r)
    out = []
    for key, members in groups.items():
        members = sorted(members, key=lambda r: r["refine"])[-3:]
        if len(members) < 3:
            continue
        ratio = members[1]["refine"] / members[0]["refine"]
        for fig in FIGURES:
            # The balances are rounding noise: they have no order.
            if fig in ("f_re_developed", "mass_balance", "energy_balance"):
                continue
            vals = [m.get(fig) for m in members]
            if any(v is None for v in vals) or any(
                m["outcome"] not in (CONVERGED, NOT_CONVERGED) for m in members
            ):
                continue
            f3, f2, f1 = vals  # coarse, medium, fine
            row = dict(zip(params, key))
            row.update({"figure": fig, "coarse": f3, "medium": f2, "fine": f1, "ratio": ratio})
            e21, e32 = f1 - f2, f2 - f3
            if e21 != 0 and e32 != 0 and e32 / e21 > 0:
                p = math.log(e32 / e21) / math.log(ratio)
                rp = ratio**p
                row["order"] = p
                row["richardson"] = f1 + e21 / (rp - 1.0) if rp != 1.0 else None
                row["gci_fine"] = 1.25 * abs(e21 / f1) / abs(rp - 1.0) if f1 and rp != 1 else None
                if p < 0:
                    row["note"] = "the change grows with refinement: not yet asymptotic"
            else:
                row["order"] = row["richardson"] = row["gci_fine"] = None
                row["note"] = "oscillating or unchanged: no order"
            out.append(row)
    return out


def collect(folder: str, quiet: bool = False) -> str:
    manifest = read_manifest(folder)
    head, rows = collect_rows(folder)
    path = os.path.join(folder, "results.csv")
    with open(path + ".tmp", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(head)
        for r in rows:
            w.writerow([_fmt(r.get(h)) for h in head])
    os.replace(path + ".tmp", path)
    counts: Dict[str, int] = {}
    for r in rows:
        counts[r["outcome"]] = counts.get(r["outcome"], 0) + 1
    if not quiet:
        print(f"{path}: {len(rows)} cases: " + ", ".join(f"{v} {k}" for k, v in counts.items()))
    if manifest.get("factors"):
        ref = refinement(manifest, rows)
        rhead = [p for p in manifest["parameters"] if p != "refine"] + [
            "figure",
            "coarse",
            "medium",
            "fine",
            "ratio",
            "order",
            "richardson",
            "gci_fine",
            "note",
        ]
        rpath = os.path.join(folder, "refinement.csv")
        with open(rpath, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(rhead)
            for r in ref:
                w.writerow([_fmt(r.get(h)) for h in rhead])
        if not quiet:
            print(f"{rpath}: observed order, Richardson value and GCI of {len(ref)} figures")
            for r in ref:
                if r.get("order") is not None:
                    print(
                        f"  {r['figure']:<18} order {r['order']:.3g}  Richardson "
                        f"{_fmt(r['richardson'])}  GCI {100 * r['gci_fine']:.3g} %"
                    )
    return path


def plot(folder: str, figure: str, against: str, out: Optional[str] = None) -> str:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    manifest = read_manifest(folder)
    head, rows = collect_rows(folder)
    if against not in manifest["parameters"]:
        raise StudyError(
            "--against",
            f"{against!r} is not a varied parameter (the study "
            "varies " + ", ".join(manifest["parameters"] or ["nothing"]) + ")",
        )
    if figure not in FIGURES:
        raise StudyError("--figure", f"{figure!r} is not a figure (" + ", ".join(FIGURES) + ")")
    others = [p for p in manifest["parameters"] if p != against]
    groups: Dict[Tuple, List[Dict[str, Any]]] = {}
    for r in rows:
        if r.get(figure) is not None and r["outcome"] in (CONVERGED, NOT_CONVERGED):
            groups.setdefault(tuple(r.get(p) for p in others), []).append(r)
    if not groups:
        raise StudyError("--figure", f"no finished case has {figure}")
    fig, ax = plt.subplots(figsize=(6.5, 4.5), constrained_layout=True)
    for key, members in groups.items():
        members.sort(key=lambda r: r[against])
        label = ", ".join(f"{p.split('.')[-1]}={v}" for p, v in zip(others, key)) or "ductflow"
        ax.plot([m[against] for m in members], [m[figure] for m in members], "o-", label=label)
        nc = [m for m in members if m["outcome"] == NOT_CONVERGED]
        if nc:
            ax.plot(
                [m[against] for m in nc],
                [m[figure] for m in nc],
                "x",
                color="red",
                label="not converged",
            )
    if figure == "f_re":
        members = sorted(
            (r for r in rows if r.get("f_re_developed") is not None), key=lambda r: r[against]
        )
        if members:
            ax.plot(
                [m[against] for m in members],
                [m["f_re_developed"] for m in members],
                "k--",
                lw=1,
                label="developed laminar flow (96, 64, Lamb's annulus)",
            )
    if against == "refine":
        # Refinement factors double: a log axis spaces the grids evenly, and
        # the Richardson value shows where the sequence heads.
        ax.set_xscale("log", base=2)
        ax.set_xticks(manifest["factors"], [str(f) for f in manifest["factors"]])
        for r in refinement(manifest, rows):
            if r["figure"] == figure and r.get("richardson") is not None:
                ax.axhline(
                    r["richardson"],
                    color="k",
                    ls="--",
                    lw=1,
                    label=f"Richardson value {r['richardson']:.7g}",
                )
        against_label = "refinement factor of the base grid"
    else:
        against_label = against
    ax.set_xlabel(against_label)
    ax.set_ylabel(figure)
    ax.grid(True, alpha=0.3)
    ax.legend()
    ax.set_title(f"{manifest['study']}: {figure} against {against}")
    out = out or os.path.join(folder, f"{figure}-{against.split('.')[-1]}.png")
    fig.savefig(out, dpi=110)
    plt.close(fig)
    return out


# ---------------------------------------------------------------------------
# Command line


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


def main(argv: Optional[Sequence[str]] = None) -> int:
    import argparse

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
    p.add_argument("-j", "--parallel", type=int, help="cases at once (default: the cores)")
    p.add_argument(
        "--solver", help="ductflow binary (default: beside this tool, the build " "folder, or PATH)"
    )
    p.add_argument("--force", action="store_true", help="run finished cases again too")
    p.add_argument("--timeout", type=float, help="seconds per case")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    p = common(sub.add_parser("submit", help="run the unfinished cases as a Slurm job array"))
    p.add_argument("--partition")
    p.add_argument("--time", help="time limit per task (Slurm's format, e.g. 00:30:00)")
    p.add_argument("--mem", help="memory per task (e.g. 1G)")
    p.add_argument("--max-parallel", type=int, help="tasks at once (the array's %% limit)")
    p.add_argument("--solver")
    p.add_argument("--sbatch", default="sbatch", help="the sbatch command")
    p.add_argument("--force", action="store_true")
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
        tp.add_argument("--solver")
        t = tp.parse_args(args[1:])
        try:
            return task(t.study, t.index, find_solver(t.solver))
        except (StudyError, OSError) as e:
            print(f"ductflow-study: {t.study}: {e}", file=sys.stderr)
            return 1
    a = ap.parse_args(args)
    try:
        folder, study = _folder_of(a.study, getattr(a, "dir", None))
        if study is not None:
            make(study, folder, quiet=a.command != "make")
        elif a.command == "make":
            raise StudyError(a.study, "make needs the study file")
        if a.command == "run":
            manifest = read_manifest(folder)
            solver = find_solver(a.solver or manifest["run"].get("solver"))
            counts = run_local(folder, solver, a.parallel, a.force, a.quiet, a.timeout)
            ran = sum(counts.values())
            if ran:
                print(
                    f"{folder}: ran {ran} cases: "
                    + ", ".join(f"{v} {k}" for k, v in counts.items() if v)
                )
            collect(folder, quiet=a.quiet)
        elif a.command == "submit":
            manifest = read_manifest(folder)
            solver = find_solver(a.solver or manifest["run"].get("solver"))
            submit(
                folder,
                solver,
                {
                    "partition": a.partition,
                    "time": a.time,
                    "mem": a.mem,
                    "max_parallel": a.max_parallel,
                },
                a.force,
                a.sbatch,
            )
        elif a.command == "status":
            counts = status(folder)
            total = sum(counts.values())
            print(
                f"{folder}: {total} cases: " + ", ".join(f"{v} {k}" for k, v in counts.items() if v)
            )
            slurm = _slurm_states(folder)
            if slurm:
                print("  Slurm: " + ", ".join(f"{v} {k}" for k, v in slurm.items()))
            elif (
                counts["running"]
                and os.path.exists(os.path.join(folder, "slurm", "jobs.json"))
                and shutil.which("squeue")
            ):
                # Marked running, but no task of the study's jobs is left: a
                # task that ended without a result (a time limit, a lost node).
                print(
                    f"  {counts['running']} marked running have no task left in Slurm: they "
                    "ended without a result and run again with the next run or submit"
                )
        elif a.command == "collect":
            collect(folder)
        elif a.command == "plot":
            manifest = read_manifest(folder)
            against = a.against or (manifest["parameters"] or [None])[0]
            if against is None:
                raise StudyError("--against", "the study varies nothing")
            print(plot(folder, a.figure, against, a.output))
    except StudyError as e:
        print(f"ductflow-study: {a.study}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"ductflow-study: {e.filename or a.study}: {e.strerror}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(
            "ductflow-study: interrupted; a second run continues where this one stopped",
            file=sys.stderr,
        )
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
