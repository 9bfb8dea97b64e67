"""The program a study runs: found, known by the hash of its bytes (a
result made by other bytes is not kept) and by what it says of its
version."""

from __future__ import annotations

import hashlib
import os
import re
import shutil
import subprocess
import sys
import threading
from typing import Dict, Optional

from .files import StudyError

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
        package = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        root = os.path.dirname(os.path.dirname(package))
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


def known_version(path: str, version: str) -> None:
    """Takes the program's version as told elsewhere (a batch task is told
    it by the submit), sparing the start of the program to ask it."""
    with _solver_lock:
        _solver_versions.setdefault(path, version)


def ductflow_program(path: str) -> str:
    """`path`, once it is known to be a ductflow: it answers --version as
    ductflow does. Any other program (a shell, say) would take the case's
    console input for its own commands, and is refused."""
    line = solver_version(path)
    if not re.fullmatch(r"ductflow \S+", line):
        said = f"answers --version with {line!r}" if line else "gives no version"
        raise StudyError(
            "run.solver", f"{path}: not a ductflow program (it {said}, not 'ductflow VERSION')"
        )
    return path
