"""ductflow's Python package: a run folder as numpy arrays, the readers of
the program's files, the figures of a run, and the case and study tools.

    import ductflow
    res = ductflow.load("build/runs/channel")      # grid, fields, summary, listing
    from ductflow import figures
    run = figures.load_run("build/runs/channel")
    figures.darcy_f_re(run, run.column_at(9.0), 2.0)

docs/python.md describes them.
"""

from .results import RunResults, load
from .version import project_version

__all__ = ["RunResults", "load", "project_version", "__version__"]


def __getattr__(name):
    # The version is found on first use: finding it may run git.
    if name == "__version__":
        return project_version()
    raise AttributeError(f"module 'ductflow' has no attribute {name!r}")
