"""A finished run folder as numpy arrays: ductflow.load(folder).

    import ductflow
    res = ductflow.load("build/runs/heated-channel")
    res.fields["u"][j, i]          # u at node (i, j), res.x_node[i], res.y_node[j]
    res.summary["outcome"]         # the run summary, when the run wrote one
    res.residuals[:, 2]            # the listing's mass residual of every outer iteration
    res.nodes()                    # a pandas DataFrame of the nodes, where pandas is installed

The fields are 2-D arrays indexed [j, i], j across the duct and i along it
(the layout matplotlib's contour functions take), all indices from 0: node
(i, j) of the solver's 1-based numbering is [j - 1, i - 1] here. They come
from the restart record where the folder holds one (the program's single
precision values, exactly), else from the plot file (its printed digits).
"""

from __future__ import annotations

import json
import os
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Dict, List, Optional

from .outcome import SUMMARY  # the run summary every run writes into its folder
from .readers import Control, read_control, read_listing, read_plot, read_restart

if TYPE_CHECKING:
    import numpy as np

__all__ = ["RunResults", "load", "SUMMARY"]

FIELDS = ("u", "v", "p", "t")
RESIDUALS = ("u", "v", "mass", "t")


@dataclass
class RunResults:
    """What a run folder holds, as numpy arrays (see the module's text)."""

    folder: str
    control: Control  # the control file, as ductflow.readers reads it
    title: str
    x: np.ndarray  # grid lines along the duct, x[0] the inlet, x[-1] the outlet
    y: np.ndarray  # grid lines across it, y[0] the south wall or the axis
    x_node: np.ndarray  # node x: the boundaries and the cell centres
    y_node: np.ndarray  # node y (the radius in an axisymmetric run)
    fields: Dict[str, np.ndarray]  # "u", "v", "p", "t": [j, i]
    source: str  # the file the fields came from: OUTRESC.TXT or OUTPUTC.PLT
    # The restart record's face mass fluxes, [j, i]: through the east face
    # and the north face of node (i, j); None from the plot file.
    mass_flux_e: Optional[np.ndarray] = None
    mass_flux_n: Optional[np.ndarray] = None
    summary: Optional[Dict[str, Any]] = None  # the run summary, None without one
    # The listing: one row per outer iteration, in order.
    time_step: Optional[np.ndarray] = None  # the row's time step, from 1
    iteration: Optional[np.ndarray] = None  # the outer iteration within its step
    residuals: Optional[np.ndarray] = None  # [row, k], k as RESIDUALS
    monitor: Optional[np.ndarray] = None  # u, v, p, t at the monitoring node
    times: Optional[np.ndarray] = None  # the time of each time step
    # The heat flows of each output step by boundary (WEST, EAST and, with a
    # wall file, SOUTH and NORTH), per unit depth or per radian.
    heat_flows: List[Dict[str, float]] = field(default_factory=list)

    @property
    def ni(self) -> int:
        return len(self.x_node)

    @property
    def nj(self) -> int:
        return len(self.y_node)

    @property
    def axisymmetric(self) -> bool:
        return self.control.axisymmetric

    def nodes(self) -> Any:
        """A pandas DataFrame with one row per node: i, j (from 0), x, y and
        the fields."""
        pd = _pandas()
        import numpy as np

        j, i = np.meshgrid(np.arange(self.nj), np.arange(self.ni), indexing="ij")
        table = {"i": i.ravel(), "j": j.ravel()}
        table["x"] = self.x_node[table["i"]]
        table["y"] = self.y_node[table["j"]]
        for name in FIELDS:
            table[name] = self.fields[name].ravel()
        return pd.DataFrame(table)

    def history(self) -> Any:
        """A pandas DataFrame of the listing's residual lines: time step,
        outer iteration, the four residual sums and the monitored values."""
        pd = _pandas()
        if self.residuals is None:
            raise ValueError(f"{self.folder}: no listing OUTC.TXT")
        table: Dict[str, Any] = {"time_step": self.time_step, "iteration": self.iteration}
        for k, name in enumerate(RESIDUALS):
            table[f"residual_{name}"] = self.residuals[:, k]
        for k, name in enumerate(FIELDS):
            table[f"monitor_{name}"] = self.monitor[:, k]
        return pd.DataFrame(table)


def _pandas() -> Any:
    try:
        import pandas
    except ImportError as e:
        raise ImportError(
            "the DataFrames need pandas (Debian: python3-pandas); "
            "the arrays of ductflow.load() do not"
        ) from e
    return pandas


def _grid_lines(nodes: "np.ndarray") -> "np.ndarray":
    """The grid lines from the node coordinates (see ductflow.figures)."""
    import numpy as np

    from .figures import _grid_lines as one_based_lines

    return one_based_lines(np.concatenate(([0.0], nodes)))[1:]


def load(folder: str) -> RunResults:
    """The run in `folder`: its control file, grid and fields, its run
    summary and listing where present. A missing control file or fields
    file raises OSError, a file that is not what its name says
    ductflow.readers.FormatError."""
    import numpy as np

    control = read_control(os.path.join(folder, "DCPIPEC"))
    restart = os.path.join(folder, "OUTRESC.TXT")
    flux_e = flux_n = None
    if os.path.exists(restart) and os.path.getsize(restart) > 2:
        rec = read_restart(restart)
        ni, nj = rec.ni, rec.nj

        def two_d(a: "np.ndarray") -> "np.ndarray":
            # 1-based ij = (i - 1) nj + j: i runs slowest.
            return np.asarray(a[1:], dtype=np.float64).reshape(ni, nj).T.copy()

        x, y = np.asarray(rec.x[1:], dtype=np.float64), np.asarray(rec.y[1:], dtype=np.float64)
        x_node = np.asarray(rec.x_node[1:], dtype=np.float64)
        y_node = np.asarray(rec.y_node[1:], dtype=np.float64)
        fields = {name: two_d(rec.fields[name]) for name in FIELDS}
        flux_e, flux_n = two_d(rec.fields["massFluxE"]), two_d(rec.fields["massFluxN"])
        source = "OUTRESC.TXT"
    else:
        plot = read_plot(os.path.join(folder, "OUTPUTC.PLT"))
        x_node, y_node = plot.x[0, :].copy(), plot.y[:, 0].copy()
        x, y = _grid_lines(x_node), _grid_lines(y_node)
        fields = {name: plot[name].copy() for name in FIELDS}
        source = "OUTPUTC.PLT"
    res = RunResults(
        folder,
        control,
        control.title.strip(),
        x,
        y,
        x_node,
        y_node,
        fields,
        source,
        flux_e,
        flux_n,
    )
    spath = os.path.join(folder, SUMMARY)
    if os.path.exists(spath):
        with open(spath, encoding="utf-8") as f:
            res.summary = json.load(f)
    lpath = os.path.join(folder, "OUTC.TXT")
    if os.path.exists(lpath):
        listing = read_listing(lpath)
        res.time_step, res.iteration = listing.step, listing.iteration
        res.residuals, res.monitor = listing.residuals, listing.monitor
        res.times, res.heat_flows = listing.times, listing.heat_flows
    return res
