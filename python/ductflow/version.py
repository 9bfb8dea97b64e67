"""The project's version, for every Python tool's --version and a study's
manifest: the one place that yields it.

An installed package carries the version it was installed with in
_installed_version.py (written by the install rules). In the source tree it
is what tools/version.sh says: git's word from a clone, or else the version
of the CMake project.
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


@functools.lru_cache(maxsize=None)
def project_version() -> str:
    try:
        from ._installed_version import VERSION  # type: ignore[import-not-found]

        return str(VERSION)
    except ImportError:
        pass
    # In the source tree, the same script that gives the C++ programs and the
    # shell scripts their version, so that every tool says the same.
    script = os.path.join(_SOURCE_ROOT, "tools", "version.sh")
    try:
        out = subprocess.run(["bash", script], capture_output=True, text=True, timeout=10)
        if out.returncode == 0 and out.stdout.strip():
            return out.stdout.strip()
    except (OSError, subprocess.SubprocessError):
        pass
    return _cmake_version()
