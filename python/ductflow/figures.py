"""Figures of a finished ductflow run, computed from its output files only.

Geometry. Boundary nodes lie on the boundary grid lines and interior nodes
at the cell centres, so the grid lines follow from the node coordinates:
x(1) = xNode(1), x(i) = 2 xNode(i) - x(i-1). When the restart record is
present its exact grid lines and fields are used instead of the rounded
text of the plot file.

The fields are arrays on the solver's 1-based node indexing (element 0
unused): numpy arrays, or array.array("f") of a run loaded plain (the
restart record's single-precision values, read out as Python floats). The
figures take them element by element and sum them in a fixed order, so a
figure does not hang on how numpy would group a sum, and a run gives the
same figures, to the bit, loaded either way.

Command line:

    python3 -m ductflow.figures RUNDIR --x 9 [--axisymmetric] [--length 2] [--along]
                               [--nusselt-png FILE]

prints u_max/u_mean, dp/dx, Darcy f Re, and for each wall that exchanges
heat at the station x the bulk temperature, the wall temperature, the wall
heat flux and the local Nusselt number, then the inflow and outflow, the
energy balance and the entrance length. The station is by default the
column nearest 0.9 of the duct's length, clear of the outlet; beside f Re
and each Nusselt number stand the developed laminar values of the
classical cases. --along adds, per heated wall, the
heat transfer figures of every heated cell along x, --nusselt-png a picture
of the local Nusselt numbers and the bulk temperature along x.

Walls. Without a wall file WALLS.INP the south wall conducts to the
temperatures stored at its nodes and the north wall is adiabatic; with it,
each wall's record says where a temperature or a heat flux acts. A wall of
no area (the axis of a pipe) and an adiabatic wall have no Nusselt number.
Nusselt numbers are formed on the hydraulic diameter unless a length is
given.
"""

from __future__ import annotations

import argparse
import math
import os
import sys
from array import array
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Iterable, List, Optional, Sequence, Tuple

from .blocks import BLOCK_FILE, read_blocks, solid_extents
from .readers import (
    Control,
    STRETCHES_KIND,
    FormatError,
    Record,
    Wall,
    Walls,
    read_control,
    read_listing,
    read_plot,
    read_restart,
    read_unsteady,
    read_walls,
)
from .outcome import SUMMARY, read_summary, summary_counts
from .version import project_version

if TYPE_CHECKING:
    import numpy as np

__all__ = [
    "Control",
    "FormatError",
    "Record",
    "Run",
    "Wall",
    "Walls",
    "load_run",
    "read_listing",
    "read_unsteady",
    "outer_iterations",
]


# ---------------------------------------------------------------------------
# The run


@dataclass
class Run:
    """Fields of one run on the solver's 1-based node indexing."""

    folder: str
    control: Control
    ni: int
    nj: int
    x: np.ndarray
    y: np.ndarray
    x_node: np.ndarray
    y_node: np.ndarray
    u: np.ndarray
    v: np.ndarray
    p: np.ndarray
    t: np.ndarray
    flux_e: Optional[np.ndarray] = None
    flux_n: Optional[np.ndarray] = None
    axisymmetric: bool = False
    r: Any = field(default_factory=list)
    walls: Optional[Walls] = None  # the wall file, when the run had one

    @property
    def i_end(self) -> int:
        return self.ni - 1

    @property
    def j_end(self) -> int:
        return self.nj - 1

    def ij(self, i: int, j: int) -> int:
        return (i - 1) * self.nj + j

    # -- geometry ---------------------------------------------------------
    def face_area_e(self, j: int) -> float:
        """Area of the east face of a cell in row j (per radian when axisymmetric)."""
        if 1 <= j <= self.nj:
            return self._face_areas()[0][j]
        return (self.y[j] - self.y[j - 1]) * (self.r[j - 1] + self.r[j]) * 0.5

    def section_area(self) -> float:
        return self._face_areas()[1]

    def _face_areas(self) -> Tuple[List[float], float]:
        """The east-face area of every row and the section's area. They hang
        on the grid alone and every sum over a column asks for them, so a
        run keeps them once found (as _centre_weights does)."""
        y, r = self.y, self.r
        cached = self.__dict__.get("_areas")
        if cached is not None and cached[0] is y and cached[1] is r:
            return cached[2]
        rows = range(1, self.nj + 1)
        areas = [0.0] + [(y[j] - y[j - 1]) * (r[j - 1] + r[j]) * 0.5 for j in rows]
        found = (areas, _sum(areas[j] for j in range(2, self.j_end + 1)))
        self.__dict__["_areas"] = (y, r, found)
        return found

    def column_at(self, x: float) -> int:
        """Interior column whose node lies nearest the station x (the first
        of equally near ones)."""
        if self.i_end < 2:
            return 2
        xn = self.x_node
        return min(range(2, self.i_end + 1), key=lambda i: abs(xn[i] - x))

    def column(self, f: np.ndarray, i: int) -> np.ndarray:
        return f[self.ij(i, 1) : self.ij(i, self.nj) + 1]


def _sum(values: Iterable[Any]) -> Any:
    """The values added one after the other from the first: the order the
    figures rely on, which the built-in sum of plain floats need not keep."""
    total: Any = 0
    for v in values:
        total = total + v
    return total


def _radii(run: Run) -> Any:
    """The radius of each grid line of an axisymmetric run, else ones."""
    if run.axisymmetric:
        return run.y[:] if isinstance(run.y, array) else run.y.copy()
    if isinstance(run.y, array):
        return [1.0] * (run.nj + 1)
    import numpy as np

    return np.ones(run.nj + 1)


def _grid_lines(nodes: "np.ndarray") -> "np.ndarray":
    """Grid lines 1..n (1-based) from the node coordinates 1..n."""
    import numpy as np

    n = len(nodes) - 1
    lines = np.zeros(n + 1)
    lines[1] = nodes[1]
    for k in range(2, n):
        lines[k] = 2.0 * nodes[k] - lines[k - 1]
    lines[n - 1] = nodes[n]
    lines[n] = lines[n - 1]
    return lines


def load_run(
    folder: str,
    axisymmetric: Optional[bool] = None,
    use_restart: bool = True,
    plot_file: bool = True,
    control: Optional[Control] = None,
    plain: bool = False,
) -> Run:
    """The run in `folder`: the control file (unless the caller has read it
    already) and the fields of the restart record, or of the plot file where
    there is no restart record (or use_restart is off). With plot_file off a
    present restart record alone is read, which is quicker and gives the
    same run; plain, too, that record's fields are kept as the
    single-precision arrays they are, and numpy is not needed."""
    if control is None:
        control = read_control(os.path.join(folder, "DCPIPEC"))
    rpath = os.path.join(folder, "OUTRESC.TXT")
    has_restart = use_restart and os.path.exists(rpath) and os.path.getsize(rpath) > 2
    run: Optional[Run] = None
    ni = nj = 0
    if plot_file or not has_restart:
        import numpy as np

        plot = read_plot(os.path.join(folder, "OUTPUTC.PLT"))
        ni, nj = plot.ni, plot.nj

        def one_based(a: np.ndarray) -> np.ndarray:
            # [j, i] in the file, ij = (i - 1) nj + j in the solver
            return np.concatenate(([0.0], a.T.ravel()))

        x_node = np.concatenate(([0.0], plot.x[nj - 1, :]))
        y_node = np.concatenate(([0.0], plot.y[:, ni - 1]))
        run = Run(
            folder,
            control,
            ni,
            nj,
            _grid_lines(x_node),
            _grid_lines(y_node),
            x_node,
            y_node,
            one_based(plot.u),
            one_based(plot.v),
            one_based(plot.p),
            one_based(plot.t),
        )
    if has_restart:
        rs = read_restart(rpath, plain=plain and run is None)
        if run is None or (rs.ni == ni and rs.nj == nj):
            run = _run_of_fields(folder, control, rs)
    assert run is not None
    run.axisymmetric = control.axisymmetric if axisymmetric is None else axisymmetric
    run.r = _radii(run)
    wpath = os.path.join(folder, "WALLS.INP")
    if os.path.exists(wpath):
        run.walls = read_walls(wpath)
    return run


def _run_of_fields(folder: str, control, rec, **kw) -> Run:
    """A run of the grid and fields of a restart record or an unsteady results record."""
    f = rec.fields
    return Run(
        folder,
        control,
        rec.ni,
        rec.nj,
        rec.x,
        rec.y,
        rec.x_node,
        rec.y_node,
        f["u"],
        f["v"],
        f["p"],
        f["t"],
        f["massFluxE"],
        f["massFluxN"],
        **kw,
    )


def run_of_record(run: Run, rec: Record) -> Run:
    """The fields of one unsteady results record on the grid and control of `run`."""
    sub = _run_of_fields(run.folder, run.control, rec, axisymmetric=run.axisymmetric)
    sub.r = _radii(sub)
    sub.walls = run.walls
    return sub


# ---------------------------------------------------------------------------
# Figures at a station


def _column_sum(run: Run, f: np.ndarray, i: int) -> float:
    """Sum of f times the face area over the interior rows of column i,
    row by row from the south."""
    areas, base = run._face_areas()[0], run.ij(i, 0)
    total: Any = 0
    for j in range(2, run.j_end + 1):
        total = total + f[base + j] * areas[j]
    return total


def mean_velocity(run: Run, i: int) -> float:
    return _column_sum(run, run.u, i) / run.section_area()


def quad_peak(ys: Sequence[float], us: Sequence[float]) -> float:
    """Vertex value of the parabola through three points (or the middle value)."""
    (y0, y1, y2), (u0, u1, u2) = ys, us
    d01, d12 = (u1 - u0) / (y1 - y0), (u2 - u1) / (y2 - y1)
    a = (d12 - d01) / (y2 - y0)
    if a >= 0.0:
        return u1
    b = d01 - a * (y0 + y1)
    yv = -b / (2.0 * a)
    return a * yv * yv + b * yv + (u0 - a * y0 * y0 - b * y0)


def on_axis(run: Run) -> bool:
    return run.axisymmetric and run.y[1] == 0.0


def peak_velocity(run: Run, i: int) -> float:
    """Largest u of the column, from the parabola through the largest node
    value and its neighbours; on the axis from u = a + b r^2 through the two
    nodes next to it."""
    js = range(2, run.j_end + 1)
    u, base = run.u, run.ij(i, 0)
    jm = max(js, key=lambda j: u[base + j])
    if jm == 2 and on_axis(run):
        r2, r3 = run.y_node[2], run.y_node[3]
        u2, u3 = run.u[run.ij(i, 2)], run.u[run.ij(i, 3)]
        return u2 - (u3 - u2) / (r3 * r3 - r2 * r2) * r2 * r2
    jm = min(max(jm, 3), run.j_end - 1)
    ys = [run.y_node[j] for j in (jm - 1, jm, jm + 1)]
    us = [run.u[run.ij(i, j)] for j in (jm - 1, jm, jm + 1)]
    return max(quad_peak(ys, us), max(us))


def centreline_velocity(run: Run, i: int) -> float:
    """u on the centre line: the axis of a pipe, mid-height otherwise."""
    if on_axis(run):
        r2, r3 = run.y_node[2], run.y_node[3]
        u2, u3 = run.u[run.ij(i, 2)], run.u[run.ij(i, 3)]
        return u2 - (u3 - u2) / (r3 * r3 - r2 * r2) * r2 * r2
    yc, weights = _centre_weights(run)
    u, base = run.u, run.ij(i, 0)
    total = 0.0
    for a, w in weights:
        total += w * u[base + a]
    return total


def _centre_weights(run: Run) -> Tuple[float, List[Tuple[int, float]]]:
    """The three rows nearest mid-height and their Lagrange weights there;
    they hang on the grid alone, so a run keeps them once found (the
    entrance length asks for every column)."""
    cached = getattr(run, "_centre", None)
    if cached is not None and cached[0] is run.y and cached[1] is run.y_node:
        return cached[2]
    yc = 0.5 * (run.y[1] + run.y[run.j_end])
    js = sorted(range(2, run.j_end + 1), key=lambda j: abs(run.y_node[j] - yc))[:3]
    js.sort()
    weights = []
    for a in js:
        w = 1.0
        for b in js:
            if b != a:
                w *= (yc - run.y_node[b]) / (run.y_node[a] - run.y_node[b])
        weights.append((a, w))
    run._centre = (run.y, run.y_node, (yc, weights))  # type: ignore[attr-defined]
    return yc, weights


def mean_pressure(run: Run, i: int) -> float:
    return _column_sum(run, run.p, i) / run.section_area()


def pressure_gradient(run: Run, i: int) -> float:
    """dp/dx of the section-mean pressure by central difference about column i."""
    i0, i1 = max(i - 1, 2), min(i + 1, run.i_end)
    return (mean_pressure(run, i1) - mean_pressure(run, i0)) / (run.x_node[i1] - run.x_node[i0])


def reynolds(run: Run, length: float, i: int = 0) -> float:
    um = mean_velocity(run, i if i else run.i_end)
    return run.control.density * um * length / run.control.viscosity


def darcy_f_re(run: Run, i: int, length: float) -> float:
    """Darcy friction factor times Reynolds number, both on the length scale:
    f = -dp/dx L / (rho U^2 / 2), Re = rho U L / mu."""
    um = mean_velocity(run, i)
    dpdx = pressure_gradient(run, i)
    return 2.0 * (-dpdx) * length * length / (run.control.viscosity * um)


def bulk_temperature(run: Run, i: int) -> float:
    num = den = 0.0
    for j in range(2, run.j_end + 1):
        w = run.u[run.ij(i, j)] * run.face_area_e(j)
        num += w * run.t[run.ij(i, j)]
        den += w
    return num / den


# ---------------------------------------------------------------------------
# Walls: the south wall (boundary row 1) and the north wall (row nj)

WALLS = ("south", "north")


def hydraulic_diameter(run: Run) -> float:
    """4 x cross-section / wetted perimeter, with both walls wetted whether
    heated or not: 2 H for plates a distance H apart, the diameter of a pipe
    (the axis wets nothing), twice the gap of an annulus."""
    return 2.0 * (run.y[run.j_end] - run.y[1])


def _wall_rows(run: Run, wall: str) -> Tuple[int, int, int]:
    """Boundary row, adjacent cell row and the row of the wall face's radius."""
    if wall == "south":
        return 1, 2, 1
    if wall == "north":
        return run.nj, run.j_end, run.j_end
    raise ValueError(f"no wall {wall!r} (south or north)")


def wall_record(run: Run, wall: str) -> Optional[Wall]:
    """The wall file's record of the wall, None without a wall file."""
    return None if run.walls is None else getattr(run.walls, wall)


def wall_at(run: Run, wall: str, i: int) -> Optional[Wall]:
    """The record or the stretch of the wall file acting on column i: the
    wall's record, or for a wall of stretches the stretch whose range holds
    the cell centre (compared in single precision, as the solver does), an
    adiabatic one where none does; None without a wall file."""
    w = wall_record(run, wall)
    if w is None or w.kind != STRETCHES_KIND:
        return w
    xc = array("f", [run.x_node[i]])[0]
    for s in w.stretches:
        lo, hi = array("f", [s.x_start, s.x_end])
        if lo <= xc <= hi:
            return s
    return Wall(3)


def _heats(run: Run, wall: str, i: int) -> bool:
    """Whether the wall exchanges heat with the cell of column i."""
    w = wall_at(run, wall, i)
    kind = 0 if w is None else w.kind
    if kind == 0:
        return wall == "south"
    if kind == 3:
        return False
    if wall_record(run, wall).kind == STRETCHES_KIND:
        return True
    # Each value rounded to single precision as it is stored, and compared so.
    lo, hi, xc = array("f", [w.x_start, w.x_end, run.x_node[i]])
    return lo <= xc <= hi


def wall_value_at(w: Wall, x: float) -> float:
    """The wall record's value at x: constant, or interpolated linearly
    between its stations and held beyond the first and the last."""
    if not w.stations:
        return w.value
    import numpy as np

    xs = [sx for sx, _ in w.stations]
    vs = [sv for _, sv in w.stations]
    return float(np.interp(x, xs, vs))


def heated_columns(run: Run, wall: str) -> List[int]:
    """Interior columns whose cell exchanges heat with the wall. Without a
    wall file the south wall conducts to its stored temperatures along its
    whole length and the north wall is adiabatic; with it, a temperature or
    a heat flux acts on the cells whose centre lies in [xStart, xEnd]
    (compared in single precision, as the solver does). A wall of no area
    (the axis) exchanges nothing."""
    _, _, jf = _wall_rows(run, wall)
    if run.r[jf] == 0.0:
        return []
    return [i for i in range(2, run.i_end + 1) if _heats(run, wall, i)]


def wall_temperature(run: Run, i: int, wall: str = "south") -> float:
    """The wall node's temperature: the wall temperature, for a heat flux
    wall the temperature the flux implies."""
    return float(run.t[run.ij(i, _wall_rows(run, wall)[0])])


def wall_heat_flux(run: Run, i: int, wall: str = "south") -> float:
    """Heat flux density into the fluid through the wall at column i,
    divided by the specific heat: the wall file's flux on a heat flux wall,
    else the conduction (k/cp) (t_wall - t_cell) / (distance node to wall)."""
    w = wall_at(run, wall, i)
    if w is not None and w.kind == 2:
        return wall_value_at(w, run.x_node[i])
    jw, jc, _ = _wall_rows(run, wall)
    k = run.control.viscosity / run.control.prandtl
    tw, tc = run.t[run.ij(i, jw)], run.t[run.ij(i, jc)]
    return k * (tw - tc) / abs(run.y_node[jw] - run.y_node[jc])


def nusselt(run: Run, i: int, length: float, wall: str = "south") -> float:
    """Local Nusselt number q L / (k (t_wall - t_bulk)) of the wall at column
    i, with the mass-weighted bulk temperature."""
    k = run.control.viscosity / run.control.prandtl
    tw = wall_temperature(run, i, wall)
    return wall_heat_flux(run, i, wall) * length / (k * (tw - bulk_temperature(run, i)))


# ---------------------------------------------------------------------------
# Developed laminar values of the classical cases, on the hydraulic diameter
# (Shah and London 1978; docs/validation.md compares the program with each)

# Parallel plates by the conditions of the wall and of the other wall: "T" a
# constant temperature, "H" a constant heat flux, "A" insulated.
PLATES_NU = {("T", "T"): 7.541, ("H", "H"): 8.235, ("T", "A"): 4.861, ("H", "A"): 5.385}
PIPE_NU = {"T": 3.657, "H": 4.364}

PLATES_CASES = {
    ("T", "T"): "parallel plates, both walls at one temperature",
    ("H", "H"): "parallel plates, the same heat flux through both walls",
    ("T", "A"): "parallel plates, one wall at a temperature, the other insulated",
    ("H", "A"): "parallel plates, a heat flux through one wall, the other insulated",
}
PIPE_CASES = {"T": "pipe, wall at a temperature", "H": "pipe, wall heat flux"}


def duct_shape(run: Run) -> Tuple[str, float]:
    """'channel', 'pipe' (axisymmetric from the axis) or 'annulus', and the
    ratio of the inner to the outer radius (0 but for the annulus)."""
    if not run.axisymmetric:
        return "channel", 0.0
    if on_axis(run):
        return "pipe", 0.0
    return "annulus", float(run.y[1]) / float(run.y[run.j_end])


def laminar_f_re(shape: str, ratio: float = 0.0) -> float:
    """Darcy f Re of developed laminar flow on the hydraulic diameter: 96
    between plates, 64 in a pipe, Lamb's value in an annulus of the radius
    ratio."""
    if shape == "channel":
        return 96.0
    if shape == "pipe":
        return 64.0
    ln = math.log(ratio)
    return 64.0 * (1.0 - ratio) ** 2 / (1.0 + ratio * ratio + (1.0 - ratio * ratio) / ln)


def developed_f_re(run: Run, length: Optional[float] = None) -> float:
    """laminar_f_re of the run's duct on `length` (default the hydraulic
    diameter): f Re grows with the square of the length scale."""
    dh = hydraulic_diameter(run)
    length = dh if length is None else length
    return laminar_f_re(*duct_shape(run)) * (length / dh) ** 2


def wall_condition(run: Run, wall: str, i: int) -> Optional[Tuple[str, float]]:
    """The wall's condition at column i when it is one of the classical ones,
    held from the start of its stretch: ("T", temperature), ("H", heat flux)
    or ("A", 0) for an insulated wall; None for a value that varies along the
    wall, stored temperatures that differ, and the axis."""
    _, _, jf = _wall_rows(run, wall)
    if run.r[jf] == 0.0:
        return None
    if i not in heated_columns(run, wall):
        return "A", 0.0
    record = wall_record(run, wall)
    if record is not None and record.kind == STRETCHES_KIND:
        # Heated in more than one stretch, the wall is none of the classical
        # cases.
        heating = [
            s for s in record.stretches if s.kind in (1, 2) or (s.kind, wall) == (0, "south")
        ]
        if len(heating) > 1:
            return None
    w = wall_at(run, wall, i)
    if w is None or w.kind == 0:
        # The south wall at the temperatures stored at its nodes.
        jw = _wall_rows(run, wall)[0]
        temps = {float(run.t[run.ij(k, jw)]) for k in heated_columns(run, wall)}
        return ("T", temps.pop()) if len(temps) == 1 else None
    if w.stations:
        return None
    return ("T" if w.kind == 1 else "H"), float(w.value)


def has_blocks(run: Run) -> bool:
    """Whether the run's block file places solid blocks in the duct: then
    it is none of the classical cases."""
    try:
        with open(os.path.join(run.folder, BLOCK_FILE), errors="replace") as f:
            first = f.read(256).split()
    except OSError:
        return False
    try:
        return bool(first) and int(first[0]) > 0
    except ValueError:
        return False


def wall_crossings(run: Run, j: int, start: float) -> List[Tuple[float, int]]:
    """Where u along row j changes sign beyond x = start, linearly
    interpolated between the nodes: (x, +1) where it turns positive (a
    reattachment), (x, -1) where it turns negative (a separation)."""
    out = []
    for i in range(3, run.ni - 1):
        a, b = float(run.u[run.ij(i - 1, j)]), float(run.u[run.ij(i, j)])
        xa, xb = float(run.x_node[i - 1]), float(run.x_node[i])
        if a * b < 0 and xa > start:
            out.append((xa - a * (xb - xa) / (b - a), 1 if b > 0 else -1))
    return out


def step_lengths(run: Run, step_x: float, height: float) -> Tuple[float, float, float]:
    """Behind a step whose face lies at x = step_x: the lower wall's
    reattachment and the upper wall's separation and reattachment, in step
    heights from the face (NaN where u does not change sign), from the rows
    of nodes next to each wall. The corner eddy at the step's foot is passed
    over: the primary reattachment is the last turn to positive of the row
    next to the lower wall."""
    lower = [x for x, d in wall_crossings(run, 2, step_x) if d > 0]
    upper = wall_crossings(run, run.j_end, step_x)
    sep = [x for x, d in upper if d < 0]
    att = [x for x, d in upper if d > 0]
    return (
        (lower[-1] - step_x) / height if lower else math.nan,
        (sep[0] - step_x) / height if sep else math.nan,
        (att[-1] - step_x) / height if att else math.nan,
    )


def inlet_step(run: Run) -> Optional[Tuple[float, float]]:
    """The step of the run's block file, as (x of its face, its height): the
    first block whose solid cells reach the inlet and lie on the south wall
    (not the axis of a pipe). None without such a block."""
    path = os.path.join(run.folder, BLOCK_FILE)
    if not has_blocks(run) or on_axis(run):
        return None
    xn = [float(run.x_node[i]) for i in range(1, run.ni + 1)]
    yn = [float(run.y_node[j]) for j in range(1, run.nj + 1)]
    for x0, x1, y0, y1 in solid_extents(read_blocks(path), xn, yn):
        if x0 == xn[0] and y0 == yn[0] and y1 < yn[-1]:
            return x1, y1 - y0
    return None


def reattachment_length(run: Run) -> Optional[float]:
    """The primary reattachment length behind the run's inlet step, in step
    heights from its face (step_lengths); None without a step or without a
    reattachment on the lower wall."""
    step = inlet_step(run)
    if step is None:
        return None
    x1 = step_lengths(run, *step)[0]
    return None if math.isnan(x1) else x1


def developed_nusselt(
    run: Run, i: int, wall: str, length: Optional[float] = None
) -> Optional[Tuple[float, str]]:
    """The thermally developed Nusselt number of the wall at column i, and
    the case it is the value of, when the duct and both walls' conditions
    make one of the classical cases; on `length` (default the hydraulic
    diameter), the Nusselt number growing with the length scale."""
    shape, _ = duct_shape(run)
    mine = wall_condition(run, wall, i)
    if mine is None or mine[0] == "A" or has_blocks(run):
        return None
    found: Optional[Tuple[float, str]] = None
    if shape == "pipe":
        found = PIPE_NU[mine[0]], PIPE_CASES[mine[0]]
    elif shape == "channel":
        other = wall_condition(run, "north" if wall == "south" else "south", i)
        if other is not None:
            # Both walls alike only when they hold the same value.
            key = (mine[0], "A") if other[0] == "A" else (mine[0], other[0])
            if key in PLATES_NU and (other[0] == "A" or other[1] == mine[1]):
                found = PLATES_NU[key], PLATES_CASES[key]
    if found is None:
        return None
    dh = hydraulic_diameter(run)
    return found[0] * ((dh if length is None else length) / dh), found[1]


def heating_start(run: Run, wall: str) -> float:
    """x of the west face of the wall's first heated cell: where the
    thermal entry begins."""
    cols = heated_columns(run, wall)
    return float(run.x[cols[0] - 1]) if cols else float("nan")


def thermal_entry_coordinate(run: Run, i: int, wall: str) -> float:
    """x* = (x - x_heating) / (Dh Re Pr) at column i, with Re on the
    hydraulic diameter: the thermal entry's coordinate, about 0.05 where a
    pipe's Nusselt number has developed to 1.5 % and less between plates."""
    dh = hydraulic_diameter(run)
    c = run.control
    re = c.density * mean_velocity(run, i) * dh / c.viscosity
    return (float(run.x_node[i]) - heating_start(run, wall)) / (dh * re * c.prandtl)


DEFAULT_STATION_FRACTION = 0.9


def default_column(run: Run) -> int:
    """The column nearest 0.9 of the duct's length from the inlet, as the
    study tool takes by default: the last columns feel the outlet, where
    the gradients along x are set to zero and a local Nusselt number rises
    by a percent or two."""
    x0, x1 = float(run.x[1]), float(run.x[run.i_end])
    return run.column_at(x0 + DEFAULT_STATION_FRACTION * (x1 - x0))


@dataclass
class WallStation:
    """The heat transfer figures of one heated wall cell."""

    x: float
    heat_flux: float
    t_wall: float
    t_bulk: float
    nusselt: float


def wall_stations(run: Run, wall: str, length: Optional[float] = None) -> List[WallStation]:
    """Along the heated cells of the wall: heat flux, wall and bulk
    temperature and the local Nusselt number on `length` (default the
    hydraulic diameter). Cells whose wall and bulk temperature agree have
    no Nusselt number and are left out; a wall that exchanges no heat has
    no stations."""
    length = hydraulic_diameter(run) if length is None else length
    k = run.control.viscosity / run.control.prandtl
    out = []
    for i in heated_columns(run, wall):
        tw, tb = wall_temperature(run, i, wall), bulk_temperature(run, i)
        if tw != tb:
            q = wall_heat_flux(run, i, wall)
            out.append(WallStation(float(run.x_node[i]), q, tw, tb, q * length / (k * (tw - tb))))
    return out


def nusselt_along(run: Run, length: float, wall: str = "south") -> List[Tuple[float, float]]:
    return [(st.x, st.nusselt) for st in wall_stations(run, wall, length)]


def entrance_length(run: Run, fraction: float = 0.99) -> float:
    """Distance from the inlet at which the centre-line velocity first reaches
    `fraction` of its developed value (that of the last interior column),
    interpolated linearly between nodes."""
    uc = _centreline_velocities(run)
    xs = [run.x_node[i] for i in range(2, run.i_end + 1)]
    target = fraction * uc[-1]
    prev_x, prev_u = run.x_node[1], centreline_velocity_inlet(run)
    for xk, uk in zip(xs, uc):
        if uk >= target:
            if uk == prev_u:
                return xk - run.x[1]
            return prev_x + (target - prev_u) * (xk - prev_x) / (uk - prev_u) - run.x[1]
        prev_x, prev_u = xk, uk
    return float("nan")


def _centreline_velocities(run: Run) -> List[float]:
    """centreline_velocity of every interior column, in order: off the axis
    the weights are found once and each column's sum formed in the same
    order as there, so the same values."""
    columns = range(2, run.i_end + 1)
    if on_axis(run):
        return [centreline_velocity(run, i) for i in columns]
    weights = _centre_weights(run)[1]
    u, nj = run.u, run.nj
    out = []
    for i in columns:
        base = (i - 1) * nj
        total = 0.0
        for a, w in weights:
            total += w * u[base + a]
        out.append(total)
    return out


def centreline_velocity_inlet(run: Run) -> float:
    js = range(2, run.j_end + 1)
    return _sum(run.u[run.ij(1, j)] for j in js) / len(js)


# ---------------------------------------------------------------------------
# Balances (need the face mass fluxes of the restart record)


def _need_fluxes(run: Run) -> None:
    if run.flux_e is None or run.flux_n is None:
        raise ValueError(f"{run.folder}: no restart record with the face mass fluxes")


def inflow(run: Run) -> float:
    _need_fluxes(run)
    return _sum(run.flux_e[run.ij(1, j)] for j in range(2, run.j_end + 1))


def outflow(run: Run) -> float:
    """Mass flow through the outlet faces, the east faces of the last interior column."""
    _need_fluxes(run)
    return _sum(run.flux_e[run.ij(run.i_end, j)] for j in range(2, run.j_end + 1))


def wall_mass_flow(run: Run) -> float:
    """Mass flow out through the south and north walls."""
    _need_fluxes(run)
    south = _sum(run.flux_n[run.ij(i, 1)] for i in range(2, run.i_end + 1))
    north = _sum(run.flux_n[run.ij(i, run.j_end)] for i in range(2, run.i_end + 1))
    return north - south


def largest_cell_imbalance(run: Run) -> float:
    """Largest |mass out - mass in| of an interior cell."""
    _need_fluxes(run)
    import numpy as np

    fe = np.asarray(run.flux_e, dtype=np.float64)
    fn = np.asarray(run.flux_n, dtype=np.float64)
    nj = run.nj
    # Interior cells i = 2..iEnd, j = 2..jEnd as a [i, j] view of the 1-based arrays;
    # each cell's sum is formed in the same order as written, and a largest
    # value does not depend on the order it is sought in.
    k = (np.arange(2, run.i_end + 1)[:, None] - 1) * nj + np.arange(2, run.j_end + 1)[None, :]
    cell = np.abs(((fe[k] - fe[k - nj]) + fn[k]) - fn[k - 1])
    return float(cell.max()) if cell.size else 0.0


@dataclass
class EnergyBalance:
    enthalpy_in: float  # convected and conducted through the inlet
    enthalpy_out: float  # convected through the outlet
    wall_heat: float  # into the fluid through both walls
    imbalance: float  # in + wall - out
    south_heat: float = 0.0
    north_heat: float = 0.0


def wall_heat_flow(run: Run, wall: str) -> float:
    """Heat flow into the fluid through the heated cells of the wall: heat
    flux density times face area (x(i) - x(i-1)) r."""
    _, _, jf = _wall_rows(run, wall)
    return _sum(
        wall_heat_flux(run, i, wall) * (run.x[i] - run.x[i - 1]) * run.r[jf]
        for i in heated_columns(run, wall)
    )


def energy_balance(run: Run) -> EnergyBalance:
    """Energy balance of the domain, divided by the specific heat, with the
    boundary conductances of the energy equation: inlet convection plus
    conduction over xNode(2) - xNode(1), the walls' heat flows (conduction
    over the distance from the wall node, or the wall file's flux), outlet
    convection at the last interior temperature."""
    _need_fluxes(run)
    k = run.control.viscosity / run.control.prandtl
    t = run.t
    e_in = 0.0
    e_out = 0.0
    for j in range(2, run.j_end + 1):
        b, pnode = run.ij(1, j), run.ij(2, j)
        cond = k * run.face_area_e(j) / (run.x_node[2] - run.x_node[1])
        e_in += run.flux_e[b] * t[b] + cond * (t[b] - t[pnode])
        last = run.ij(run.i_end, j)
        e_out += run.flux_e[last] * t[last]
    south, north = wall_heat_flow(run, "south"), wall_heat_flow(run, "north")
    wall = south + north
    return EnergyBalance(e_in, e_out, wall, e_in + wall - e_out, south, north)


# ---------------------------------------------------------------------------
# Listing


def outer_iterations(folder: str) -> List[int]:
    """Number of outer iterations of every time step: from the run summary,
    without a cap; from the listing where the run wrote no summary (its
    iteration numbers stop at 9999)."""
    summary = read_summary(folder)
    if summary is not None and summary_counts(summary)[0] is not None:
        return list(summary["outer_iterations"])
    return read_listing(os.path.join(folder, "OUTC.TXT")).outer_iterations()


def run_outcome_line(folder: str) -> Optional[str]:
    """How the run ended and what it took, from its run summary; None
    without one."""
    summary = read_summary(folder)
    if summary is None:
        return None
    outer, steps = summary_counts(summary)
    line = summary["outcome"].replace("_", " ")
    if outer is not None and steps is not None:
        line += f", {outer} outer iterations in {steps} time step" + ("s" if steps != 1 else "")
    return line + f" ({SUMMARY})"


# ---------------------------------------------------------------------------
# Picture


def nusselt_picture(run: Run, length: float, path: str) -> None:
    """nusselt_figure written as a PNG."""
    import matplotlib.pyplot as plt

    fig = nusselt_figure(run, length)
    fig.savefig(path)
    plt.close(fig)


def nusselt_figure(run: Run, length: float) -> Any:
    """Along x: above, the local Nusselt number of each heated wall with its
    developed value where the case is a classical one; below, the bulk
    temperature and the temperature of each heated wall."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (ax, temps) = plt.subplots(
        2,
        1,
        figsize=(7.2, 6.0),
        dpi=110,
        sharex=True,
        gridspec_kw={"height_ratios": [3, 2]},
        constrained_layout=True,
    )
    columns = range(2, run.i_end + 1)
    xs = [float(run.x_node[i]) for i in columns]
    station = default_column(run)
    tops = []
    for wall in WALLS:
        stations = wall_stations(run, wall, length)
        if not stations:
            continue
        (line,) = ax.plot(
            [st.x for st in stations],
            [st.nusselt for st in stations],
            "-",
            label=f"local Nu, {wall} wall",
        )
        # The first cells after the start of heating reach far above the
        # rest; the axis shows the approach to the developed value.
        tops.append(4.0 * min(abs(st.nusselt) for st in stations))
        # The case as it stands at the default station, or at the end of
        # a heated section that stops short of it.
        heated = heated_columns(run, wall)
        at = station if station in heated else heated[-1]
        dev = developed_nusselt(run, at, wall, length)
        if dev is not None:
            ax.axhline(
                dev[0],
                color=line.get_color(),
                linestyle="--",
                linewidth=1,
                label=f"developed {dev[0]:.4g} ({dev[1]})",
            )
            tops.append(2.0 * dev[0])
        jw = _wall_rows(run, wall)[0]
        temps.plot(
            xs,
            [float(run.t[run.ij(i, jw)]) for i in columns],
            "-",
            color=line.get_color(),
            label=f"{wall} wall temperature",
        )
    temps.plot(
        xs,
        [bulk_temperature(run, i) for i in columns],
        "k--",
        lw=1,
        label="bulk temperature",
    )
    if tops:
        ax.set_ylim(0.0, max(tops))
    ax.axvline(
        float(run.x_node[station]),
        color="grey",
        linestyle=":",
        linewidth=1,
        label="default station of the figures",
    )
    ax.set_ylabel(f"Nu (on L = {length:g}, input units)")
    ax.legend(loc="upper right", fontsize=8)
    ax.grid(True, alpha=0.3)
    temps.set_ylabel("t (input units)")
    temps.set_xlabel("x (input units)")
    temps.set_xlim(xs[0], xs[-1])
    temps.legend(loc="best", fontsize=8)
    temps.grid(True, alpha=0.3)
    title = run.control.title.strip()
    fig.suptitle(
        (title + "\n" if title else "")
        + "local Nusselt number q L / (k (t_wall - t_bulk)) and temperatures along x",
        fontsize=10,
    )
    return fig


# ---------------------------------------------------------------------------
# Command line


def _percent(value: float, reference: float) -> str:
    return f"{100.0 * (value / reference - 1.0):+.2f} % from it"


def main(argv: Optional[Sequence[str]] = None, prog: str = "python3 -m ductflow.figures") -> int:
    ap = argparse.ArgumentParser(prog=prog, description=__doc__.split("\n\n")[0])
    ap.add_argument("--version", action="version", version=f"%(prog)s {project_version()}")
    ap.add_argument("rundir")
    ap.add_argument(
        "--x",
        type=float,
        help="station x (default: the column nearest 0.9 of the length, clear of the outlet)",
    )
    ap.add_argument(
        "--axisymmetric",
        action="store_true",
        default=None,
        help="axisymmetric geometry (default: from the control file)",
    )
    ap.add_argument(
        "--length",
        type=float,
        default=None,
        help="length scale of f Re and Nu (default: the hydraulic diameter, " "2 (y(jEnd) - y(1)))",
    )
    ap.add_argument(
        "--along",
        action="store_true",
        help="per heated wall: heat flux, wall and bulk temperature and local Nu "
        "at every heated cell",
    )
    ap.add_argument(
        "--nusselt-png",
        metavar="FILE",
        help="picture of the local Nusselt number and the bulk temperature along "
        "x for each heated wall (needs matplotlib)",
    )
    ap.add_argument(
        "--plot-only",
        action="store_true",
        help="ignore the restart record and use the plot file alone",
    )
    args = ap.parse_args(argv)
    try:
        run = load_run(args.rundir, args.axisymmetric, use_restart=not args.plot_only)
    except OSError as e:
        print(f"{prog}: {e.filename}: {e.strerror}", file=sys.stderr)
        return 1
    except ValueError as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 1
    length = args.length if args.length else hydraulic_diameter(run)
    i = run.column_at(args.x) if args.x is not None else default_column(run)
    um = mean_velocity(run, i)
    chosen = "" if args.x is not None else "; by default 0.9 of the length, clear of the outlet"
    print(f"station x            {run.x_node[i]:.6g} (column i = {i}{chosen})")
    print(f"u_mean               {um:.7g}")
    print(f"u_max                {peak_velocity(run, i):.7g}")
    print(f"u_max/u_mean         {peak_velocity(run, i) / um:.7g}")
    print(f"dp/dx                {pressure_gradient(run, i):.7g}")
    print(f"Re                   {run.control.density * um * length / run.control.viscosity:.7g}")
    f_re = darcy_f_re(run, i, length)
    print(f"f Re (Darcy)         {f_re:.7g}")
    if not has_blocks(run):
        f_re_dev = developed_f_re(run, length)
        print(
            f"f Re developed       {f_re_dev:.7g} (laminar, {duct_shape(run)[0]}; "
            f"{_percent(f_re, f_re_dev)})"
        )
    # A Nusselt number only for a wall that exchanges heat at the station.
    for wall in WALLS:
        if i not in heated_columns(run, wall):
            continue
        tb, tw = bulk_temperature(run, i), wall_temperature(run, i, wall)
        if tb != tw:
            print(f"t_bulk               {tb:.7g}")
            print(f"{wall} wall t         {tw:.7g}")
            print(f"{wall} wall heat flux {wall_heat_flux(run, i, wall):.7g}")
            nu = nusselt(run, i, length, wall)
            print(f"Nu ({wall} wall)      {nu:.7g}")
            start = heating_start(run, wall)
            print(
                f"x* ({wall} wall)      {thermal_entry_coordinate(run, i, wall):.4g} "
                f"= (x - {start:.6g}) / (Dh Re Pr), from the start of heating"
            )
            dev = developed_nusselt(run, i, wall, length)
            if dev is not None:
                print(f"Nu developed         {dev[0]:.7g} ({dev[1]}; {_percent(nu, dev[0])})")
    try:
        x1 = reattachment_length(run)
    except ValueError as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 1
    if x1 is not None:
        print(f"reattachment x1/S    {x1:.7g} (lower wall, in step heights from the step face)")
    entrance = entrance_length(run)
    print(f"entrance length 99%  {entrance:.7g}")
    if not entrance <= run.x_node[i] - run.x[1]:
        print(
            "note: the velocity profile has not developed at the station "
            "(it reaches 99 % of its last value further downstream)"
        )
    if run.flux_e is not None:
        fin, fout = inflow(run), outflow(run)
        print(f"inflow               {fin:.9g}")
        print(f"outflow              {fout:.9g}")
        print(f"outflow/inflow - 1   {fout / fin - 1.0:.3g}")
        print(f"largest cell imbalance {largest_cell_imbalance(run):.3g}")
        eb = energy_balance(run)
        if eb.wall_heat != 0.0 or eb.enthalpy_in != 0.0:
            print(f"enthalpy in          {eb.enthalpy_in:.9g}")
            print(f"enthalpy out         {eb.enthalpy_out:.9g}")
            print(f"south wall heat      {eb.south_heat:.9g}")
            if eb.north_heat != 0.0:
                print(f"north wall heat      {eb.north_heat:.9g}")
            print(f"energy imbalance     {eb.imbalance:.3g}")
    ended = run_outcome_line(args.rundir)
    if ended is not None:
        print(f"run                  {ended}")
    if args.nusselt_png:
        try:
            nusselt_picture(run, length, args.nusselt_png)
        except ImportError as e:
            print(f"{prog}: --nusselt-png needs matplotlib ({e})", file=sys.stderr)
            return 1
    if args.along:
        for wall in WALLS:
            stations = wall_stations(run, wall, length)
            if not stations:
                continue
            print(f"\n{wall} wall: x, heat flux, t_wall, t_bulk, Nu (on L = {length:.6g})")
            for st in stations:
                print(
                    f"{st.x:.6g} {st.heat_flux:.7g} {st.t_wall:.7g} {st.t_bulk:.7g} "
                    f"{st.nusselt:.7g}"
                )
    return 0


if __name__ == "__main__":
    sys.exit(main())
