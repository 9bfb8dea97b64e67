"""The study folder: one folder per case with the program's files and
case.json, the manifest study.json, and what tells whether a case's result
may be kept (the hash of its inputs).

    STUDY/study.json         the program's version, the cases and their parameters
    STUDY/cases/NAME/        the program's files, case.json and, once run,
                             result.json (and RUNNING while a batch task runs it)
"""

from __future__ import annotations

import hashlib
import json
import os
import shutil
import threading
from typing import Any, Dict, Optional

from ..outcome import INTERRUPTED
from ..version import project_version
from .files import Study, StudyError, case_module, case_table, label

MANIFEST = "study.json"
RESULT = "result.json"
CASE_INFO = "case.json"
RUNNING = "RUNNING"
OUTPUTS = ("OUTC.TXT", "OUTPUTC.PLT", "OUTRESC.TXT", "console.txt", "stderr.txt", RESULT, RUNNING)


def inputs_hash(files: Dict[str, str], stdin: bytes) -> str:
    """The identity of a case's inputs: its console input and its files,
    names and contents."""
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
            where = f" ({label(row)})" if row else ""
            raise StudyError(f"case {name}{where}: {e.key}", e.reason) from None
        files = c.files()
        stdin = c.stdin_text()
        inputs = inputs_hash(files, stdin)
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


def read_json(path: str) -> Optional[Dict[str, Any]]:
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None
