"""The study file: its keys checked, its values expanded into one row of
parameter values per case, and the case table of each row."""

from __future__ import annotations

import hashlib
import itertools
import math
import os
import tomllib
from dataclasses import dataclass
from typing import Any, Dict, List, Tuple

from ..folders import name_fault

# The case writer (and numpy) load on first use: collect and status need neither.
_casemod: Any = None


def case_module() -> Any:
    """The case module (ductflow.case), loaded on first use."""
    global _casemod
    if _casemod is None:
        from .. import case

        _casemod = case
    return _casemod


class StudyError(ValueError):
    """What is wrong with a study: the key, file or folder it concerns, and
    the reason."""

    def __init__(self, key: str, reason: str):
        super().__init__(f"{key}: {reason}")
        self.key = key


_STUDY_KEYS = ("name", "base", "combine", "vary", "refine", "figures", "run", "slurm")
_SECTION_KEYS = {
    "refine": ("factors",),
    "figures": ("x", "x_fraction", "length"),
    "run": ("parallel", "timeout", "solver"),
    "slurm": (
        "partition",
        "account",
        "time",
        "mem",
        "cpus_per_task",
        "max_parallel",
        "chunk",
        "extra",
    ),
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
    casemod = case_module()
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
    if "solver" in run and (not isinstance(run["solver"], str) or not run["solver"]):
        raise StudyError("run.solver", f"must be the path of a ductflow, not {run['solver']!r}")
    slurm = data.get("slurm", {})
    for k in ("partition", "account", "time", "mem"):
        if k in slurm and (not isinstance(slurm[k], str) or not slurm[k]):
            raise StudyError(f"slurm.{k}", f"must be a string, not {slurm[k]!r}")
    for k in ("max_parallel", "cpus_per_task"):
        m = slurm.get(k, 1)
        if isinstance(m, bool) or not isinstance(m, int) or m < 1:
            raise StudyError(f"slurm.{k}", f"must be a whole number >= 1, not {m!r}")
    chunk = slurm.get("chunk", "auto")
    if chunk != "auto" and (isinstance(chunk, bool) or not isinstance(chunk, int) or chunk < 1):
        raise StudyError("slurm.chunk", f'must be a whole number >= 1 or "auto", not {chunk!r}')
    extra = slurm.get("extra", [])
    if not isinstance(extra, list) or not all(isinstance(x, str) for x in extra):
        raise StudyError("slurm.extra", f"must be a list of sbatch options, not {extra!r}")
    name = data.get("name", os.path.splitext(os.path.basename(path))[0])
    fault = name_fault(name)
    if fault is not None:
        raise StudyError("name", f"{fault} (the study's folder name)")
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


def label(row: Dict[str, Any]) -> str:
    parts = []
    for k, v in row.items():
        short = k.split(".")[-1]
        parts.append(f"{short}={v:g}" if isinstance(v, float) else f"{short}={v}")
    return " ".join(parts)
