"""The lock on a study folder: one make, run or submit at a time.

The lock is the file study.lock in the study folder, held with flock for as
long as the command runs and naming its holder (command, pid, host, since
when). The system lets go of a flock when its holder ends however it ends,
so a lock file left by a killed command is stale and simply taken over; a
lock held by a live command is refused, naming the holder."""

from __future__ import annotations

import fcntl
import os
import socket
import time
from typing import Optional

from ..folders import inside
from .files import StudyError

LOCK = "study.lock"


class StudyLock:
    """Held from `with StudyLock(folder, "run"):` to the end of the block."""

    def __init__(self, folder: str, command: str):
        self.folder, self.command = folder, command
        self.fd: Optional[int] = None

    def __enter__(self) -> "StudyLock":
        path = inside(self.folder, LOCK)
        while True:
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                holder = os.read(fd, 4096).decode("utf-8", "replace").strip()
                os.close(fd)
                raise StudyError(
                    self.folder,
                    f"in use by {holder or 'another ductflow-study'} "
                    f"({path}): wait until it has ended",
                ) from None
            except BaseException:
                os.close(fd)
                raise
            # The holder before may have removed the file between the open
            # and the flock: the lock then holds a file nobody else sees.
            try:
                same = os.stat(path).st_ino == os.fstat(fd).st_ino
            except FileNotFoundError:
                same = False
            if same:
                break
            os.close(fd)
        os.ftruncate(fd, 0)
        since = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime())
        os.write(
            fd,
            f"ductflow-study {self.command} (pid {os.getpid()} on {socket.gethostname()}, "
            f"since {since})\n".encode(),
        )
        self.fd = fd
        return self

    def __exit__(self, *exc: object) -> None:
        if self.fd is not None:
            # Removed while still held, so that no one takes the file that
            # is about to go.
            try:
                os.remove(inside(self.folder, LOCK))
            except FileNotFoundError:
                pass
            os.close(self.fd)
            self.fd = None
