"""The study folder: one folder per case with the program's files and
case.json, the manifest study.json, what names a case (its parameter
values) and what tells whether a case's result may be kept (the hash of
its inputs).

    STUDY/study.json         the program's version, the cases and their parameters
    STUDY/cases/NAME/        the program's files, case.json and, once run,
                             result.json (and RUNNING while a batch task runs it)

A case's NAME comes from its parameter values alone: the varied values in
a readable form and a hash of them, `reynolds=100,nx=40,3f2a9c01b7de`. A
case keeps its folder, and so its result, however the study's values are
added to, taken from or reordered.
"""

from __future__ import annotations

import hashlib
import json
import os
import shutil
import sys
import threading
from typing import Any, Dict, List, Optional, Sequence, Set, Tuple

from ..folders import inside, name_fault
from ..outcome import INTERRUPTED, OUTCOMES, SCHEDULER_OUTCOMES, TIMEOUT
from ..version import project_version
from .files import Study, StudyError, case_module, case_table, label

MANIFEST = "study.json"
RESULT = "result.json"
CASE_INFO = "case.json"
RUNNING = "RUNNING"
RESTART = "OUTRESC.TXT"  # the program's restart record
OUTPUTS = (
    "OUTC.TXT",
    "OUTPUTC.PLT",
    "OUTRESC.TXT",
    "ductflow-run.json",
    "console.txt",
    "stderr.txt",
    RESULT,
    RUNNING,
)
# The files of a case that the study tool keeps: no output of the program
# may take their names.
BOOKKEEPING = (CASE_INFO, RESULT, RUNNING, "console.txt", "stderr.txt")
# The form of the study folder: 2 names each case by its values; a folder
# without it names its cases by their place (001, 002, ...) and is moved
# to names by values when it is laid out again.
LAYOUT = 2
SLURM = "slurm"  # the folder of the batch jobs' records
JOBS = "jobs.json"  # in slurm/: the submitted arrays


def array_map(seq: int) -> str:
    """The name, in slurm/, of the map of the submitted array `seq`: the
    cases each of its tasks runs, by task index."""
    return f"array-{seq}.json"


def _value_key(v: Any) -> Any:
    """A value as it takes part in a case's identity: a whole float is the
    whole number it equals, so that 100 and 100.0 name one case."""
    if isinstance(v, float) and v.is_integer() and abs(v) < 2.0**53:
        return int(v)
    if isinstance(v, list):
        return [_value_key(x) for x in v]
    if isinstance(v, dict):
        return {k: _value_key(x) for k, x in v.items()}
    return v


def _value_text(v: Any) -> str:
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float, str)):
        return str(v) if not isinstance(v, float) else repr(v)
    return json.dumps(v, separators=(",", ":"), default=str)


# Characters a value keeps in a case's name; any other becomes '-', so
# that the name is plain (no '/', ',', '=', blank or control character).
_PLAIN = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-")
_READABLE = 120  # the readable part of a name at most, well within a name's limit


def short_names(names: List[str]) -> Dict[str, str]:
    """Each parameter by the shortest end of its dotted name that no other
    parameter of the study shares: reynolds, south.value, north.value."""
    out = {}
    for n in names:
        parts = n.split(".")
        for k in range(1, len(parts) + 1):
            tail = ".".join(parts[-k:])
            if not any(m != n and (m == tail or m.endswith("." + tail)) for m in names):
                break
        out[n] = tail
    return out


def case_name(row: Dict[str, Any], short: Dict[str, str]) -> str:
    """The name of the case of these parameter values: the values in a
    readable form, then 12 hex digits of the hash of them all (names sorted,
    so that neither the order of the values nor of the parameters counts)."""
    keyed = sorted((k, _value_key(v)) for k, v in row.items())
    digest = hashlib.sha256(
        json.dumps(keyed, separators=(",", ":"), default=str).encode()
    ).hexdigest()[:12]
    parts = []
    for k, v in keyed:
        text = "".join(c if c in _PLAIN else "-" for c in _value_text(v))
        parts.append(f"{short.get(k, k)}={text}")
    readable = ",".join(parts)
    if len(readable) > _READABLE:
        readable = readable[:_READABLE]
    return f"{readable},{digest}" if readable else digest


def inputs_hash(files: Dict[str, str], stdin: bytes) -> str:
    """The identity of a case's inputs: its console input and its files,
    names and contents, the settings file among them, so that a change of
    setting runs the cases it changes again and no other."""
    h = hashlib.sha256(stdin)
    for n in sorted(files):
        h.update(n.encode() + b"\0" + files[n].encode() + b"\0")
    return h.hexdigest()


def make(study: Study, folder: str, quiet: bool = False) -> Dict[str, Any]:
    """Lays out the study folder; a case whose inputs are unchanged keeps
    its results, one whose inputs changed loses them."""
    # The project's version, for the manifest, may take git a while to
    # tell: it is asked while the cases are laid out.
    asking = threading.Thread(target=project_version, daemon=True)
    asking.start()
    casemod = case_module()
    short = short_names(study.names)
    names = [case_name(row, short) for row in study.rows]
    _refuse_twice(study, names)
    cases_dir = inside(folder, "cases")
    os.makedirs(cases_dir, exist_ok=True)
    earlier, _ = read_record(os.path.join(folder, MANIFEST), MANIFEST_FIELDS)
    moved = _move_to_names(cases_dir, dict(zip(names, study.rows)), short)
    entries = []
    derived = []
    for k, row in enumerate(study.rows):
        name = names[k]
        table, factor = case_table(study, row)
        try:
            c = casemod.derive(table, grid_factor=factor)
        except casemod.CaseError as e:
            where = f" ({label(row)})" if row else ""
            raise StudyError(f"case {k + 1}{where}: {e.key}", e.reason) from None
        if "threads" in c.given_settings:
            where = f" ({label(row)})" if row else ""
            raise StudyError(
                f"case {k + 1}{where}: numerics.threads",
                "the study gives each case its share of the CPUs (run.parallel, "
                "slurm.cpus_per_task): leave threads out",
            )
        if c.results_file in BOOKKEEPING:
            where = f" ({label(row)})" if row else ""
            raise StudyError(
                f"case {k + 1}{where}: time.results_file",
                f"{c.results_file!r} is a file of the study's own: give another name",
            )
        files = c.files()
        stdin = c.stdin_text()
        inputs = inputs_hash(files, stdin)
        cdir = inside(cases_dir, name)
        info_path = inside(cdir, CASE_INFO)
        old, fault = read_record(info_path, CASE_FIELDS)
        if fault is not None:
            warn(info_path, f"{fault}; laid out anew, the case runs again")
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
            # The most outer iterations the run may take, for an estimate
            # of its cost.
            "outer_limit": c.max_outer * max(1, c.steps if c.unsteady else 1),
        }
        if old is None or old.get("inputs") != inputs:
            if os.path.isdir(cdir):
                # Plain names in the checked case folder: removing one
                # removes its entry there, never what a link leads to.
                for n in OUTPUTS + ("WALLS.INP", c.results_file):
                    p = os.path.join(cdir, n)
                    if os.path.lexists(p):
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
        "layout": LAYOUT,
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
    if earlier is not None and earlier.get("layout") != LAYOUT:
        _map_earlier_arrays(folder, earlier, short)
    write_replacing(folder, MANIFEST, json.dumps(manifest))
    # Folders of cases that the study no longer has go, so that collect
    # does not report them; only folders this tool laid out (holding a
    # case.json) and never through a link.
    keep = {e["name"] for e in entries}
    for n in os.listdir(cases_dir):
        gone = os.path.join(cases_dir, n)
        if n in keep or os.path.islink(gone) or not os.path.isdir(gone):
            continue
        if os.path.isfile(os.path.join(gone, CASE_INFO)):
            shutil.rmtree(inside(cases_dir, n))
    if moved:
        # Said whatever the command: the folders have new names from now on.
        print(
            f"{folder}: {moved} case folders named by their values (kept with their results)",
            file=sys.stderr,
        )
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


def _refuse_twice(study: Study, names: List[str]) -> None:
    """A study whose values give one case twice is refused: both would run
    in one folder."""
    seen: Dict[str, int] = {}
    for k, name in enumerate(names):
        if name in seen:
            first = study.rows[seen[name]]
            raise StudyError(
                "vary",
                f"cases {seen[name] + 1} and {k + 1} are one case ({label(first)}): "
                "give each combination of values once",
            )
        seen[name] = k


def _move_to_names(cases_dir: str, wanted: Dict[str, Dict[str, Any]], short: Dict[str, str]) -> int:
    """Moves each case folder laid out under another name (by its place, as
    an earlier version named them) to the name its values give, with its
    results; the count moved. Only folders this tool laid out (holding a
    case.json), never through a link, and never onto a folder that is there."""
    missing = {n for n in wanted if not os.path.lexists(os.path.join(cases_dir, n))}
    if not missing:
        return 0
    moved = 0
    for n in sorted(os.listdir(cases_dir)):
        here = os.path.join(cases_dir, n)
        if n in wanted or os.path.islink(here) or not os.path.isdir(here):
            continue
        info, _ = read_record(os.path.join(here, CASE_INFO), CASE_FIELDS)
        params = info.get("params") if info is not None else None
        if not isinstance(params, dict):
            continue
        to = case_name(params, short)
        if to in missing and wanted[to] == params:
            os.rename(inside(cases_dir, n), inside(cases_dir, to))
            missing.discard(to)
            moved += 1
    return moved


def _map_earlier_arrays(folder: str, earlier: Dict[str, Any], short: Dict[str, str]) -> None:
    """The arrays submitted under an earlier layout ran the case at their
    task's place in the manifest: each gets the map of its tasks to the
    cases' names by values, so that status still finds their tasks."""
    jobs = read_json(os.path.join(folder, SLURM, JOBS))
    if not isinstance(jobs, list) or not any(isinstance(j, dict) and "map" not in j for j in jobs):
        return
    sdir = inside(folder, SLURM)
    tasks = []
    for e in earlier.get("cases", []):
        params = e.get("params") if isinstance(e, dict) else None
        tasks.append([case_name(params, short)] if isinstance(params, dict) else [])
    seq = 1 + max((j.get("map", 0) for j in jobs if isinstance(j, dict)), default=0)
    write_replacing(sdir, array_map(seq), json.dumps({"tasks": tasks}))
    for j in jobs:
        if isinstance(j, dict) and "map" not in j:
            j["map"] = seq
    write_replacing(sdir, JOBS, json.dumps(jobs, indent=1))


def write_replacing(folder: str, name: str, text: str) -> str:
    """Writes `text` as the file `name` of `folder`, replacing it whole:
    a reader sees the old file or the new one, never a part."""
    path = inside(folder, name)
    tmp = inside(folder, name + ".tmp")
    with open(tmp, "w", newline="") as f:
        f.write(text)
    os.replace(tmp, path)
    return path


_warned: Set[str] = set()


def warn(path: str, fault: str) -> None:
    """One line on standard error for a damaged record of the study, once
    however often the record is read."""
    if path not in _warned:
        _warned.add(path)
        print(f"ductflow-study: {path}: {fault}", file=sys.stderr)


# What each record of the study holds: key -> (the kinds its value may
# have, whether it must be there). A record that does not fit is damaged.
_NONE = type(None)
_NUMBER = (int, float)
MANIFEST_FIELDS = {
    "study": ((str,), True),
    "parameters": ((list,), True),
    "cases": ((list,), True),
    "run": ((dict,), True),
    "slurm": ((dict,), True),
    "figures": ((dict,), False),
    "factors": ((list, _NONE), False),
}
CASE_FIELDS = {
    "inputs": ((str,), True),
    "stdin": ((str,), True),
    "shape": ((str,), True),
    "x_station": (_NUMBER, True),
    "length_scale": (_NUMBER, True),
    "hydraulic_diameter": (_NUMBER, True),
    "y_south": (_NUMBER, True),
    "y_north": (_NUMBER, True),
}
RESULT_FIELDS = {
    "outcome": ((str,), True),
    "message": ((str,), False),
    "inputs": ((str,), False),
    "program": ((str,), False),
    "outer_iterations": ((int, _NONE), False),
    "time_steps": ((int, _NONE), False),
    "wall_time": (_NUMBER + (_NONE,), False),
    "time_limit": (_NUMBER + (_NONE,), False),
    "figures": ((dict,), False),
}


def _fields_fault(value: Any, fields: Dict[str, Tuple[tuple, bool]]) -> Optional[str]:
    if not isinstance(value, dict):
        return f"a {type(value).__name__} where a table of keys is expected"
    for key, (kinds, needed) in fields.items():
        if key not in value:
            if needed:
                return f"no key {key!r}"
            continue
        v = value[key]
        if isinstance(v, bool) or not isinstance(v, kinds):
            return f"{key!r} is {v!r}, not a " + " or ".join(
                "null" if k is _NONE else k.__name__ for k in kinds
            )
    return None


def read_record(path: str, fields: Dict[str, Tuple[tuple, bool]]) -> Tuple[Any, Optional[str]]:
    """A JSON record of the study: (its value, None); (None, None) when
    there is none; (None, what is wrong) when it is damaged."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None, None
    except OSError as e:
        return None, f"cannot be read ({e.strerror})"
    try:
        value = json.loads(data)
    except ValueError as e:
        return None, f"not JSON ({e}; cut short?)"
    fault = _fields_fault(value, fields)
    return (None, fault) if fault else (value, None)


def _manifest_fault(manifest: Dict[str, Any]) -> Optional[str]:
    if not all(isinstance(p, str) for p in manifest["parameters"]):
        return "'parameters' must be a list of names"
    for k, e in enumerate(manifest["cases"]):
        fault = _fields_fault(e, {"name": ((str,), True), "params": ((dict,), True)})
        fault = fault or name_fault(e["name"])
        if fault:
            return f"case {k + 1} of 'cases': {fault}"
    return None


def read_manifest(folder: str) -> Dict[str, Any]:
    path = os.path.join(folder, MANIFEST)
    manifest, fault = read_record(path, MANIFEST_FIELDS)
    if manifest is None and fault is None:
        raise StudyError(
            folder, f"no {MANIFEST}: not a study folder (ductflow-study make " "lays one out)"
        )
    fault = fault or _manifest_fault(manifest)
    if fault:
        raise StudyError(path, f"{fault} (ductflow-study make STUDY.toml lays the study out again)")
    return manifest


def case_folder(folder: str, entry: Dict[str, Any]) -> str:
    """The folder of a case of the manifest."""
    return inside(folder, "cases", entry["name"])


def read_case_info(cdir: str) -> Dict[str, Any]:
    """The case's case.json; a missing or damaged one is refused."""
    path = os.path.join(cdir, CASE_INFO)
    info, fault = read_record(path, CASE_FIELDS)
    if info is None:
        raise StudyError(
            path,
            (fault or "missing")
            + " (ductflow-study run STUDY.toml lays the case out again and runs it)",
        )
    return info


def _figures_fault(res: Dict[str, Any]) -> Optional[str]:
    for k, v in (res.get("figures") or {}).items():
        if v is not None and (isinstance(v, bool) or not isinstance(v, _NUMBER)):
            return f"figure {k!r} is {v!r}, not a number"
    if res["outcome"] not in OUTCOMES:
        return f"outcome {res['outcome']!r} is not one of " + ", ".join(OUTCOMES)
    return None


def read_result(cdir: str) -> Tuple[Optional[Dict[str, Any]], Optional[str]]:
    """The case's result.json: (result, None); (None, None) when the case
    has none; (None, what is wrong) when it is damaged, said once on
    standard error: such a case counts as not run and runs again."""
    path = os.path.join(cdir, RESULT)
    res, fault = read_record(path, RESULT_FIELDS)
    fault = fault or (_figures_fault(res) if res is not None else None)
    if fault:
        warn(path, f"{fault}; counted as not run, the next run runs it again")
        return None, f"{RESULT}: {fault}"
    return res, None


# The outcomes that say nothing of the case itself: such a case is never
# finished, and runs again.
UNFINISHED = (INTERRUPTED,) + tuple(o for o in SCHEDULER_OUTCOMES if o != TIMEOUT)


def finished(
    cdir: str,
    info: Dict[str, Any],
    program: str,
    retry: Sequence[str] = (),
    limit: Optional[float] = None,
) -> Optional[Dict[str, Any]]:
    """The case's result when it may be kept: same inputs, the same program
    (its bytes, and so its version), an outcome that is neither one of
    UNFINISHED (interrupted, cancelled, ...) nor one of `retry`, and, for a
    case that reached its time limit, a limit now (`limit` seconds, None:
    none) no longer than the one it had."""
    res, _ = read_result(cdir)
    if res is None or res.get("inputs") != info.get("inputs") or res.get("program") != program:
        return None
    outcome = res.get("outcome")
    if outcome in UNFINISHED or outcome in retry:
        return None
    if outcome == TIMEOUT:
        had = res.get("time_limit")
        if not isinstance(had, _NUMBER) or limit is None or limit > had:
            return None
    return res


def continuation(cdir: str, info: Dict[str, Any], program: str) -> Optional[Dict[str, Any]]:
    """The result of the case's earlier run when the next run can go on
    from the restart record it left: a steady run of the same inputs and
    program that was stopped by a signal (interrupted, at its time limit,
    cancelled, ...) and wrote its restart record. An unsteady run starts
    again from its start: its continuation would need its remaining steps
    and results file given anew."""
    res, _ = read_result(cdir)
    if (
        res is None
        or res.get("inputs") != info.get("inputs")
        or res.get("program") != program
        or res.get("outcome") not in UNFINISHED + (TIMEOUT,)
        or "restart record written" not in str(res.get("message", ""))
        or info.get("stdin")
        or not os.path.isfile(os.path.join(cdir, RESTART))
    ):
        return None
    return res


def read_json(path: str) -> Optional[Dict[str, Any]]:
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None
