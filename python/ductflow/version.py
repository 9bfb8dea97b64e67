"""The project's version, for every Python tool's --version and a study's
manifest: the one place that yields it.

An installed package carries the version it was installed with in
_installed_version.py (written by the install rules). In the source tree it
is `git describe` of the work tree, or else the version of the CMake
project.
"""

from __future__ import annotations

import functools
import os
import re
import subprocess

_SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _cmake_version() -> str:
    try:
        with open(os.path.join(_SOURCE_ROOT, "CMakeLists.txt")) as f:
            m = re.search(r"project\(\s*ductflow\s+VERSION\s+([0-9.]+)", f.read())
        return m.group(1) if m else "unknown"
    except OSError:
        return "unknown"


def _git(*args: str) -> str:
    try:
        out = subprocess.run(["git", "-C", _SOURCE_ROOT, *args], capture_output=True, text=True,
                             timeout=10)
    except (OSError, subprocess.SubprocessError):
        return ""
    return out.stdout.strip() if out.returncode == 0 else ""


@functools.lru_cache(maxsize=None)
def project_version() -> str:
    try:
        from ._installed_version import VERSION  # type: ignore[import-not-found]

        return str(VERSION)
    except ImportError:
        pass
    base = _cmake_version()
    if os.path.exists(os.path.join(_SOURCE_ROOT, ".git")):
        tagged = _git("describe", "--tags", "--dirty")
        if tagged:
            return tagged
        # No tag yet: the CMake version with the commit it was built from.
        commit = _git("describe", "--always", "--dirty")
        if commit:
            return f"{base}-g{commit}"
    return base
