"""Names of the folders and files the tools make, and the one check that a
path lies inside its folder.

Every file the case and study tools create, replace or delete is named by
`inside(folder, name, ...)` first: the path is resolved (links followed, `..`
taken back) and must lie in the resolved folder. A name from a study or a
case file is also a plain name (`name_fault`), so that it cannot lead out of
its folder however it is joined."""

from __future__ import annotations

import errno
import os
from typing import Dict, Optional


def name_fault(name: object) -> Optional[str]:
    """What keeps `name` from being a plain name of a file or folder in its
    folder, or None when it is one."""
    if not isinstance(name, str):
        return f"must be a string, not {name!r}"
    if not name:
        return "must not be empty"
    if name in (".", ".."):
        return f"{name!r} is a folder of its own, not a name in the folder"
    if "/" in name:
        return f"{name!r} holds '/': give a plain name in the folder"
    if any(ord(c) < 32 or ord(c) == 127 for c in name):
        return f"{name!r} holds a control character"
    return None


class OutsideFolder(OSError):
    """A path that would lead out of its folder; raised before any file is
    touched."""

    def __init__(self, path: str, folder: str, real: str):
        super().__init__(
            errno.EPERM, f"leads out of the folder {folder} (to {real}): not touched", path
        )


_tops: Dict[str, str] = {}


def _resolved(path: str) -> str:
    """The path with every link followed and every `..` taken back: asked
    of the system (one open and one readlink) where it can tell, else
    worked out name by name."""
    if _O_PATH is not None:
        try:
            fd = os.open(path, _O_PATH | os.O_CLOEXEC)
        except FileNotFoundError:
            # A name not made yet lies where its folder does; a link to
            # nothing leads where the link says.
            parent, name = os.path.split(path)
            if parent and parent != path and not os.path.islink(path):
                return os.path.join(_resolved(parent), name)
        except OSError:
            pass
        else:
            try:
                return os.readlink(f"/proc/self/fd/{fd}")
            except OSError:
                pass
            finally:
                os.close(fd)
    return os.path.realpath(path)


_O_PATH = getattr(os, "O_PATH", None) if os.path.isdir("/proc/self/fd") else None


def inside(folder: str, *names: str) -> str:
    """The path of `names` in `folder`, once its resolved path is known to
    lie in the resolved folder (a link in it that leads elsewhere, an
    absolute name or a `..` is refused with OutsideFolder)."""
    path = os.path.join(folder, *names)
    # The folder's own resolved path is asked once: were the folder made a
    # link later, its files would resolve elsewhere and be refused.
    key = os.path.abspath(folder)
    top = _tops.get(key)
    if top is None:
        top = _tops[key] = _resolved(key)
    real = _resolved(path)
    if real != top and not real.startswith(top.rstrip("/") + "/"):
        raise OutsideFolder(path, folder, real)
    return path
