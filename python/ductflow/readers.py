"""The one reader of each file format of a ductflow run, for every Python tool.

A run folder holds the control file DCPIPEC, the grid file GRID.INP and the
files the program writes: the listing OUTC.TXT, the plot file OUTPUTC.PLT
(node values x, y, u, v, p, t of every node, i fastest), the restart file
OUTRESC.TXT (one binary sequential record with the grid, the face mass fluxes
and the fields in single precision) and, in unsteady runs, the unsteady
results file (one such record per output step).

Every reader accepts exactly what the program and ductflow-export accept
and reads the same values (a test holds them to it): the input files by the
solver's free-format rules (free_format.py), reals in single precision as
the solver holds them, the binary files only with their end mark, nothing
after it and records of exactly their grid's length, the plot file only
without text after its last node. Every reader raises FormatError (a
ValueError) with a message that starts with the file's path when the file
is not of its kind, its `number` the run-time error number with which the
solver ends on it; OSError passes through. Arrays are numpy float64 arrays
holding exactly the values of the file.

numpy is loaded by the readers that return its arrays, on their first
call: a study tool that runs hundreds of cases reads control files and
listings, and restart records as plain arrays, and need not pay for it.
"""

from __future__ import annotations

import re
import struct
import sys
from array import array
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Tuple

from .free_format import FormatError, Records, f32, read_statement, read_text, read_values

if TYPE_CHECKING:
    import numpy as np


# ---------------------------------------------------------------------------
# The input files: control, grid and wall file, read by the rules of
# free_format.py, the solver's own


@dataclass
class Control:
    """Every value of the control file DCPIPEC, by record: the title (record
    1, its trailing blanks dropped), the run switches (2), the outer
    iterations (3), the fluid (4), the initial values (5), the time steps
    (6), the per-variable values of U, V, P and T (7 to 11) and, in an
    unsteady run, the results file (12). The defaults are the values a null
    value leaves in the solver."""

    title: str = ""
    read_restart: bool = False
    write_unsteady: bool = False
    trace: bool = False
    axisymmetric: bool = False
    print_initial: bool = False
    print_final: bool = False
    unsteady: bool = False
    max_outer: int = 0
    monitor: Tuple[int, int] = (0, 0)
    reference: Tuple[int, int] = (0, 0)
    convergence: float = 0.0
    divergence: float = 0.0
    alpha: float = 0.0
    density: float = 0.0
    viscosity: float = 0.0
    prandtl: float = 0.0
    gravity_x: float = 0.0
    gravity_y: float = 0.0
    expansion: float = 0.0
    hot_wall: float = 0.0
    cold_wall: float = 0.0
    ref_temperature: float = 0.0
    u_init: float = 0.0
    v_init: float = 0.0
    p_init: float = 0.0
    t_init: float = 0.0
    lid_velocity: float = 0.0
    period: float = 0.0
    num_time_steps: int = 0
    output_every: int = 0
    dt: float = 0.0
    time_blend: float = 0.0
    solve: Tuple[bool, ...] = (False, False, False, False)
    relax: Tuple[float, ...] = (0.0, 0.0, 0.0, 0.0)
    inner_tol: Tuple[float, ...] = (0.0, 0.0, 0.0, 0.0)
    sweeps: Tuple[int, ...] = (0, 0, 0, 0)
    blend: Tuple[float, ...] = (0.0, 0.0, 0.0, 0.0)
    unsteady_file: str = ""


# Records 2 to 11 of the control file, one line each (a line that starts
# with a blank goes on with the record above): the kind of each value (f
# flag, i integer, r real; a count after it for a field of several values)
# and its field of Control.
_CONTROL_LAYOUT = """
f read_restart  f write_unsteady  f trace  f axisymmetric  f print_initial  f print_final
  f unsteady
i max_outer  i2 monitor  i2 reference  r convergence  r divergence  r alpha
r density  r viscosity  r prandtl  r gravity_x  r gravity_y  r expansion  r hot_wall  r cold_wall
  r ref_temperature
r u_init  r v_init  r p_init  r t_init  r lid_velocity  r period
i num_time_steps  i output_every  r dt  r time_blend
f4 solve
r4 relax
r4 inner_tol
i4 sweeps
r4 blend
"""


def _layout(text: str) -> Tuple[Tuple[Tuple[str, str, int], ...], ...]:
    records: List[List[Tuple[str, str, int]]] = []
    for line in text.strip("\n").splitlines():
        words = line.split()
        fields = [(k[0], name, int(k[1:] or 1)) for k, name in zip(words[::2], words[1::2])]
        if line.startswith(" "):
            records[-1].extend(fields)
        else:
            records.append(fields)
    return tuple(tuple(r) for r in records)


# Each record: (kind, field, count) of its values in order.
CONTROL_RECORDS = _layout(_CONTROL_LAYOUT)


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", errors="replace")


def _records_of(path: str) -> Records:
    with open(path, "rb") as f:
        return Records(f.read(), path)


def _read_control_records(src: Records, c: Control) -> None:
    """Records 1 to 11 into c."""
    c.title = _text(read_text(src, 80, "record 1, title")).rstrip(" ")
    for number, record in enumerate(CONTROL_RECORDS, start=2):
        kinds, values = "", []
        for kind, name, count in record:
            v = getattr(c, name)
            kinds += kind * count
            values.extend(v if count > 1 else [v])
        read_statement(src, kinds, values, f"record {number}")
        k = 0
        for _, name, count in record:
            setattr(c, name, tuple(values[k : k + count]) if count > 1 else values[k])
            k += count


def _read_unsteady_file(src: Records, c: Control) -> None:
    """Record 12, which an unsteady run reads once its set-up is done."""
    if c.unsteady:
        c.unsteady_file = _text(read_text(src, 20, "record 12, unsteadyFileName")).strip(" ")


def read_control(path: str) -> Control:
    """The control file as the solver reads it: records 1 to 11 and, in an
    unsteady run, record 12. What the program refuses of its values once
    the grid is known, read_inputs checks."""
    src = _records_of(path)
    c = Control()
    _read_control_records(src, c)
    _read_unsteady_file(src, c)
    return c


@dataclass
class Grid:
    """The grid file: ni x nj nodes and the grid lines x(1)..x(ni) and
    y(1)..y(nj) (x[0] is x(1))."""

    ni: int
    nj: int
    x: List[float]
    y: List[float]


def _refuse_unordered(path: str, axis: str, lines: List[float], last: int) -> None:
    for k in range(1, last):
        if not lines[k] > lines[k - 1]:
            raise FormatError(
                f"{path}: grid lines in {axis} must increase ({axis}({k + 1}) = "
                f"{lines[k]:.7g} after {axis}({k}) = {lines[k - 1]:.7g})"
            )


def _refuse_coincident(path: str, axis: str, lines: List[float], last: int) -> None:
    """Node coordinates, the midpoints of the grid lines in single
    precision, must increase too."""
    previous = lines[0]
    for k in range(2, last + 2):
        node = f32(f32(lines[k - 2] + lines[k - 1]) * 0.5) if k <= last else lines[last - 1]
        if not node > previous:
            line = min(k, last)
            raise FormatError(
                f"{path}: grid lines in {axis} too close for single precision ({axis}"
                f"({line - 1}) = {lines[line - 2]:.9g}, {axis}({line}) = {lines[line - 1]:.9g}): "
                "node coordinates coincide"
            )
        previous = node


def read_grid(path: str, axisymmetric: bool = False) -> Grid:
    """The grid file as the solver reads it, refused where the solver
    refuses it: fewer than 3 nodes in a direction, more than MAX_GRID_NODES
    nodes, grid lines that do not increase up to x(iEnd) and y(jEnd), node
    coordinates that coincide in single precision, and in an axisymmetric
    run (where y is the radius) y(1) below 0."""
    src = _records_of(path)
    sizes = [0, 0, 0, 0, 0]
    for k, name in enumerate(("unused integer", "unused integer", "ni", "nj", "unused integer")):
        sizes[k] = read_values(src, "i", [0], f"record {k + 1}, {name}")[0]
    ni, nj = sizes[2], sizes[3]
    if ni < 3 or nj < 3:
        raise FormatError(
            f"{path}: the grid needs at least 3 nodes in each direction (ni = {ni}, nj = {nj})"
        )
    if ni * nj > MAX_GRID_NODES:
        raise FormatError(
            f"{path}: the grid has {ni * nj} nodes, more than the {MAX_GRID_NODES} allowed"
        )
    x = read_values(src, "r" * ni, [0.0] * ni, "record 6, x")
    y = read_values(src, "r" * nj, [0.0] * nj, "record 7, y")
    _refuse_unordered(path, "x", x, ni - 1)
    _refuse_unordered(path, "y", y, nj - 1)
    _refuse_coincident(path, "x", x, ni - 1)
    _refuse_coincident(path, "y", y, nj - 1)
    if axisymmetric and y[0] < 0.0:
        raise FormatError(
            f"{path}: y(1) = {y[0]:.7g} lies below the axis: in an axisymmetric run y is the "
            "radius, 0 or above"
        )
    return Grid(ni, nj, x, y)


# Wall file (optional): two wall records, south then north, each
# "kind value xStart xEnd nStations" and nStations records "x value"; a
# record of kind 4 is followed by nStations stretches, each a record of the
# same form with its stations.


WALL_KINDS = {0: "as without the file", 1: "temperature", 2: "heat flux", 3: "adiabatic"}
STRETCHES_KIND = 4
MAX_WALL_STATIONS = 100_000  # more are taken for a mistyped count
MAX_WALL_STRETCHES = 100_000
# The largest size of a value that enters the equations.
LARGEST_INPUT_VALUE = f32(1.0e20)


@dataclass
class Wall:
    """One wall record of WALLS.INP and its stations (x, value); for kind 4
    the wall's stretches, each a Wall of kind 0 to 3 acting on its range
    (`line` the line of its record, for the refusals)."""

    kind: int = 0
    value: float = 0.0
    x_start: float = 0.0
    x_end: float = 0.0
    stations: List[Tuple[float, float]] = field(default_factory=list)
    stretches: List["Wall"] = field(default_factory=list)
    line: int = 0


@dataclass
class Walls:
    south: Wall
    north: Wall


def _read_record(path: str, src: Records, name: str, stretch: int = 0) -> Tuple[Wall, int]:
    """A wall record, or with `stretch` the record of that stretch, with its
    stations, and its count: of stations, or for a wall record of kind 4 of
    the stretches that follow it (not read here)."""
    label = f"{name} wall" if stretch == 0 else f"{name} wall, stretch {stretch}"
    names = name if stretch == 0 else f"{name} stretch {stretch}"
    kind, value, x_start, x_end, count = read_values(
        src, "irrri", [0, 0.0, 0.0, 0.0, 0], f"record {src.count + 1}, {label}"
    )
    line = src.count

    def where(at: int, with_line: bool = False) -> str:
        shown = f" (line {at})" if with_line or stretch else ""
        return f"{path}: {label}{shown}: "

    if stretch == 0 and kind == STRETCHES_KIND:
        if not 1 <= count <= MAX_WALL_STRETCHES:
            raise FormatError(
                where(line) + f"the number of stretches must lie between 1 and "
                f"{MAX_WALL_STRETCHES} (got {count})"
            )
        return Wall(kind, value, x_start, x_end, line=line), count
    if kind not in WALL_KINDS:
        raise FormatError(
            where(line) + f"unknown kind {kind}" + (" for a stretch" if stretch else "") + " (0 "
            "as without the file, 1 temperature, 2 heat flux, 3 adiabatic"
            + (")" if stretch else ", 4 stretches)")
        )
    if x_start > x_end:
        raise FormatError(
            where(line)
            + f"the heated range starts at x = {x_start:.7g} beyond its end x = {x_end:.7g}"
        )
    if not 0 <= count <= MAX_WALL_STATIONS:
        raise FormatError(
            where(line) + f"the number of stations must lie between 0 and {MAX_WALL_STATIONS} "
            f"(got {count})"
        )
    # A temperature or heat flux too large for the equation's sums.
    quantity = {1: "temperature", 2: "heat flux"}.get(kind)

    def refuse_too_large(what: str, v: float) -> None:
        if quantity and not abs(v) <= LARGEST_INPUT_VALUE:
            raise FormatError(
                where(src.count, True) + f"{what} must not exceed "
                f"{LARGEST_INPUT_VALUE:.7g} in size (got {v:.7g})"
            )

    if count == 0:
        refuse_too_large(f"the {quantity}", value)
    w = Wall(kind, value, x_start, x_end, line=line)
    for k in range(count):
        what = f"record {src.count + 1}, {names} station {k + 1}"
        sx, sv = read_values(src, "rr", [0.0, 0.0], what)
        refuse_too_large(f"the {quantity} of station {k + 1}", sv)
        if k > 0 and not sx > w.stations[-1][0]:
            raise FormatError(
                where(src.count) + f"station x must increase (station {k + 1} at x = {sx:.7g} "
                f"after x = {w.stations[-1][0]:.7g})"
            )
        w.stations.append((sx, sv))
    return w, count


def _read_wall(path: str, src: Records, name: str) -> Wall:
    """A wall: its record, and the stretches that follow a record of kind 4,
    which follow one another along x and may meet at an end but not
    overlap."""
    w, count = _read_record(path, src, name)
    if w.kind != STRETCHES_KIND:
        return w
    for k in range(1, count + 1):
        b, _ = _read_record(path, src, name, k)
        if w.stretches and b.x_start < w.stretches[-1].x_end:
            a = w.stretches[-1]
            overlaps = b.x_end > a.x_start
            raise FormatError(
                f"{path}: {name} wall, stretch {k} (line {b.line}): stretch {k} from "
                f"x = {b.x_start:.7g} to {b.x_end:.7g} "
                + ("overlaps" if overlaps else "lies before")
                + f" stretch {k - 1} from x = {a.x_start:.7g} to {a.x_end:.7g} (line {a.line})"
                + ("" if overlaps else "; the stretches follow one another along x")
            )
        w.stretches.append(b)
    return w


def read_walls(path: str) -> Walls:
    """The wall file as the solver reads it, refused where the solver
    refuses it on its own (an unknown kind, a heated range that ends before
    it starts, a station count beyond 0 to MAX_WALL_STATIONS, stations out
    of order, a stretch count beyond 1 to MAX_WALL_STRETCHES, stretches that
    overlap or come out of order); what it refuses given the grid (ranges
    without a cell centre, stretches that meet at one), read_inputs
    checks."""
    src = _records_of(path)
    return Walls(_read_wall(path, src, "south"), _read_wall(path, src, "north"))


@dataclass
class Inputs:
    """The input files of a run as its set-up reads them."""

    control: Control
    grid: Grid
    walls: Optional[Walls] = None


def _refuse_unusable_control(path: str, c: Control, g: Grid) -> None:
    """The program's refusals of control values once the grid is known:
    nodes outside the grid, and values the equations cannot run with."""

    def inside(node: Tuple[int, int]) -> bool:
        return 1 <= node[0] <= g.ni and 1 <= node[1] <= g.nj

    grid = f"{g.ni} x {g.nj} grid"
    u, v, p, t = range(4)
    # Each variable and whether it is solved: the momentum step solves u and
    # v together whenever U is solved.
    solved = (
        (c.solve[u], u, "U"),
        (c.solve[u], v, "V"),
        (c.solve[p], p, "P"),
        (c.solve[t], t, "T"),
    )
    sized = {
        "density": c.density,
        "viscosity": c.viscosity,
        "prandtl": c.prandtl,
        "gravityX": c.gravity_x,
        "gravityY": c.gravity_y,
        "expansionCoef": c.expansion,
        "refTemperature": c.ref_temperature,
        "uInit": c.u_init,
        "vInit": c.v_init,
        "pInit": c.p_init,
        "tInit": c.t_init,
        "dt": c.dt if c.unsteady else 0.0,
    }
    refusals = [
        (not inside(c.monitor), f"monitoring node {c.monitor} lies outside the {grid}"),
        (not inside(c.reference), f"reference node {c.reference} lies outside the {grid}"),
        (
            c.unsteady and c.output_every < 1,
            "an unsteady run needs an output interval of 1 or more",
        ),
        (c.unsteady and not c.dt > 0.0, "an unsteady run needs a positive time step size"),
        (c.solve[t] and c.prandtl == 0.0, "the temperature equation needs a Prandtl number"),
        (c.solve[p] and not c.solve[u], "the pressure correction needs the momentum equations"),
    ]
    refusals += [
        (on and not c.relax[var] > 0.0, f"the under-relaxation factor of {name} must be above 0")
        for on, var, name in solved
    ]
    refusals += [
        (not abs(value) <= LARGEST_INPUT_VALUE, f"{name} must not exceed 1e+20 in size")
        for name, value in sized.items()
    ]
    refusals += [
        (not c.density > 0.0, "the density must be above 0"),
        (not c.viscosity > 0.0, "the viscosity must be above 0"),
        (c.solve[t] and c.prandtl < 0.0, "the Prandtl number must not be negative"),
        (
            c.unsteady and not 0.0 <= c.time_blend <= 1.0,
            "the time blending must lie from 0 to 1 in an unsteady run",
        ),
        (
            (c.solve[u] or c.solve[p] or c.solve[t]) and not c.alpha < 1.0,
            "the solver parameter alpha must lie below 1",
        ),
    ]
    # u's central-differencing weight serves both velocity components; p's
    # is not used.
    refusals += [
        (
            on and var in (u, t) and not 0.0 <= c.blend[var] <= 1.0,
            f"the weight of {name} lies " "outside 0 to 1",
        )
        for on, var, name in solved
    ]
    refusals += [
        (on and c.sweeps[var] <= 0, f"the solver needs at least one sweep for {name}")
        for on, var, name in solved
    ]
    for refused, why in refusals:
        if refused:
            raise FormatError(f"{path}: {why}")


def _refuse_idle_walls(path: str, walls: Walls, g: Grid) -> None:
    """A heated range must hold a cell centre, a node coordinate of
    i = 2..iEnd in single precision; so must every stretch, whatever its
    kind, and a centre where two stretches meet would belong to both."""
    centres = [f32(f32(a + b) * 0.5) for a, b in zip(g.x[: g.ni - 2], g.x[1 : g.ni - 1])]

    def idle(w: Wall) -> bool:
        return not any(w.x_start <= xc <= w.x_end for xc in centres)

    def no_cell(where: str, w: Wall) -> FormatError:
        return FormatError(
            f"{path}: {where}: the range from x = {w.x_start:.7g} to {w.x_end:.7g} "
            "holds no cell centre"
        )

    for name, w in (("south", walls.south), ("north", walls.north)):
        if w.kind in (1, 2) and idle(w):
            raise no_cell(f"{name} wall", w)
        for k, s in enumerate(w.stretches, 1):
            where = f"{name} wall, stretch {k} (line {s.line})"
            before = w.stretches[k - 2] if k > 1 else None
            shared = [xc for xc in centres if before and s.x_start <= xc <= before.x_end]
            if shared:
                raise FormatError(
                    f"{path}: {where}: the cell centre at x = {shared[0]:.7g} lies in stretch "
                    f"{k - 1} as well, where the two meet"
                )
            if idle(s):
                raise no_cell(where, s)


def read_inputs(control: str, grid: str, walls: Optional[str] = None) -> Inputs:
    """The control file, the grid file and the wall file (where there is
    one) in the order and by the rules of the program's set-up, with what
    it refuses of their values together: nodes outside the grid, settings
    that the equations cannot take, a heated south wall on the axis."""
    src = _records_of(control)
    c = Control()
    _read_control_records(src, c)
    g = read_grid(grid, c.axisymmetric)
    _refuse_unusable_control(control, c, g)
    w = None
    if walls is not None:
        w = read_walls(walls)
        on_axis = c.axisymmetric and g.y[0] == 0.0
        for k, s in enumerate(w.south.stretches or [w.south], 1):
            if on_axis and s.kind in (1, 2):
                where = f"stretch {k} (line {s.line})" if w.south.stretches else ""
                raise FormatError(
                    f"{walls}: south wall{', ' + where if where else ''}: the south boundary is "
                    f"the axis (r = 0) and takes kind 0 or 3 only (got {s.kind})"
                )
        _refuse_idle_walls(walls, w, g)
    _read_unsteady_file(src, c)
    return Inputs(c, g, w)


# ---------------------------------------------------------------------------
# Binary sequential records: the file mark, the records one after another and
# the end mark; a record is segments (L, L data bytes, L), L = CONTINUED for a
# full segment of SEGMENT_BYTES that the record goes on after, L up to
# SEGMENT_BYTES for its last. The constants are those of the solver's
# src/records/binary_format.h, which a test holds them to.

FILE_MARK = 75  # 'K'
END_MARK = 130
CONTINUED_SEGMENT = 129
SEGMENT_BYTES = 128
RECORD_HEADER_ITEMS = 7
RESULTS_RECORD_ARRAYS = 10
RESTART_RECORD_ARRAYS = 13
MAX_GRID_NODES = 4_000_000

_FULL = SEGMENT_BYTES + 2  # the bytes of a full segment in the file


def read_binary_records(path: str) -> List[bytes]:
    """The data of every record of a binary sequential file. The file must
    end with the end mark and hold nothing after it."""
    with open(path, "rb") as f:
        data = f.read()
    if not data or data[0] != FILE_MARK:
        raise FormatError(f"{path}: no file mark")
    pos = 1
    records: List[bytes] = []
    while True:
        if pos >= len(data):
            raise FormatError(f"{path}: byte {pos}: the file ends without the end mark")
        if data[pos] == END_MARK:
            if pos + 1 != len(data):
                raise FormatError(
                    f"{path}: byte {pos + 1}: {len(data) - pos - 1} bytes follow the end mark"
                )
            break
        parts: List[bytes] = []
        # A run of full segments at once: their length bytes stand _FULL
        # bytes apart; the loop below checks and takes the rest, the
        # record's last segment among it, one by one.
        full = (len(data) - pos) // _FULL - 1
        if full > 0:
            heads = data[pos : pos + _FULL * full : _FULL]
            tails = data[pos + _FULL - 1 : pos + _FULL * full : _FULL]
            mark = bytes([CONTINUED_SEGMENT])
            k = min(len(heads) - len(heads.lstrip(mark)), len(tails) - len(tails.lstrip(mark)))
            if k:
                first = pos + 1
                parts = [
                    data[p : p + SEGMENT_BYTES] for p in range(first, first + _FULL * k, _FULL)
                ]
                pos += _FULL * k
        while True:
            length = data[pos] if pos < len(data) else 0
            n = SEGMENT_BYTES if length == CONTINUED_SEGMENT else length
            if length > CONTINUED_SEGMENT or pos + n + 2 > len(data) or data[pos + 1 + n] != length:
                raise FormatError(f"{path}: broken segment at byte {pos}")
            parts.append(data[pos + 1 : pos + 1 + n])
            pos += n + 2
            if length != CONTINUED_SEGMENT:
                break
        records.append(b"".join(parts))
    return records


RESTART_FIELDS = ["massFluxE", "massFluxN", "u", "v", "p", "t", "uOld", "vOld", "tOld"]


@dataclass
class Record:
    """A restart or unsteady results record. Arrays are on the solver's
    1-based indexing: element 0 is unused, grid lines x[i], y[j], node
    fields by ij = (i - 1) nj + j. A record parsed plain holds
    array.array("f") instead of numpy arrays: the same values, each element
    read out as a Python float."""

    time_step: int
    time: float
    ni: int
    nj: int
    x: np.ndarray
    y: np.ndarray
    x_node: np.ndarray
    y_node: np.ndarray
    fields: Dict[str, np.ndarray]


def _one_based(values: Any) -> "np.ndarray":
    import numpy as np

    out = np.empty(len(values) + 1, dtype=np.float64)
    out[0] = 0.0
    out[1:] = values
    return out


def _singles(rec: bytes, offset: int, count: int, step: int = 1, keep: int = -1) -> array:
    """Every step-th of count single-precision values (little endian) of
    the record from offset, the first `keep` of them (all when -1), behind
    an unused element 0."""
    raw = array("f")
    raw.frombytes(rec[offset : offset + 4 * count])
    if sys.byteorder != "little":
        raw.byteswap()
    out = array("f", [0.0])
    out.extend(raw if step == 1 and keep < 0 else raw[::step][: keep if keep >= 0 else None])
    return out


def parse_record(rec: bytes, nfields: int = 9, path: str = "record", plain: bool = False) -> Record:
    """A restart record (nfields 9) or an unsteady results record (6): its
    header must describe a grid of at most MAX_GRID_NODES nodes and the
    record hold exactly the arrays of that grid."""
    header = 4 * RECORD_HEADER_ITEMS
    if len(rec) < header:
        raise FormatError(f"{path}: record of {len(rec)} bytes, too short for its header")
    time_step, _, ni, nj, i_end, j_end, count = struct.unpack_from("<7i", rec)
    time = struct.unpack_from("<f", rec, 4)[0]
    if ni < 1 or nj < 1 or ni * nj > MAX_GRID_NODES:
        raise FormatError(f"{path}: ni = {ni}, nj = {nj} is not a grid")
    n = ni * nj
    if i_end != ni - 1 or j_end != nj - 1 or count != n:
        raise FormatError(
            f"{path}: iEnd = {i_end}, jEnd = {j_end}, nodeCount = {count} do not match "
            f"ni = {ni}, nj = {nj}"
        )
    if len(rec) != header + 4 * (4 + nfields) * n:
        kind = "restart" if nfields == len(RESTART_FIELDS) else "unsteady results"
        raise FormatError(
            f"{path}: record of {len(rec)} bytes is no {kind} record of {ni} x {nj} nodes "
            f"({header + 4 * (4 + nfields) * n} bytes)"
        )
    # Each grid line stands in the record once per node; the copy read last
    # is the one the solver keeps: x(i) at j = nj, the y of the last column.
    last_row = (ni - 1) * nj
    if plain:
        base = header + 16 * n
        return Record(
            time_step,
            time,
            ni,
            nj,
            _singles(rec, header + 4 * (nj - 1), n - nj + 1, nj, ni),
            _singles(rec, header + 4 * (n + last_row), nj),
            _singles(rec, header + 4 * (2 * n + nj - 1), n - nj + 1, nj, ni),
            _singles(rec, header + 4 * (3 * n + last_row), nj),
            {
                name: _singles(rec, base + 4 * k * n, n)
                for k, name in enumerate(RESTART_FIELDS[:nfields])
            },
        )
    import numpy as np

    # Single precision in the record; each array is widened as it is copied
    # out, and of the grid lines and node coordinates only the kept copies.
    reals = np.frombuffer(rec, dtype="<f4", count=(4 + nfields) * n, offset=header)
    xs, ys, xn, yn = (reals[k * n : (k + 1) * n] for k in range(4))
    x = _one_based(xs[nj - 1 :: nj])
    x_node = _one_based(xn[nj - 1 :: nj])
    y = _one_based(ys[last_row:])
    y_node = _one_based(yn[last_row:])
    fields = {}
    for k, name in enumerate(RESTART_FIELDS[:nfields]):
        fields[name] = _one_based(reals[(4 + k) * n : (5 + k) * n])
    return Record(time_step, time, ni, nj, x, y, x_node, y_node, fields)


def _records_as(path: str, nfields: int, plain: bool = False) -> List[Record]:
    recs = read_binary_records(path)
    if not recs:
        raise FormatError(f"{path}: the file holds no records")
    return [
        parse_record(r, nfields=nfields, path=f"{path}: record {k + 1}", plain=plain)
        for k, r in enumerate(recs)
    ]


def read_restart(path: str, plain: bool = False) -> Record:
    """The restart record of OUTRESC.TXT (items 1 to 20); every record of
    the file must be one."""
    return _records_as(path, RESTART_RECORD_ARRAYS - 4, plain)[0]


def read_unsteady(path: str) -> List[Record]:
    """Every record of an unsteady results file (items 1 to 17)."""
    return _records_as(path, RESULTS_RECORD_ARRAYS - 4)


# ---------------------------------------------------------------------------
# Plot file


@dataclass
class PlotFile:
    """Node coordinates and fields of the plot file as arrays indexed [j, i]
    (0-based), i running along the duct."""

    ni: int
    nj: int
    x: np.ndarray
    y: np.ndarray
    u: np.ndarray
    v: np.ndarray
    p: np.ndarray
    t: np.ndarray

    def __getitem__(self, name: str) -> np.ndarray:
        return getattr(self, name)


_ZONE = re.compile(rb"ZONE,?I=(-?\d+),?J=(-?\d+),?F=POINT")
# The numbers a node value may be written as: decimal, or hexadecimal with a
# binary exponent.
_DECIMAL = rb"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?"
_HEX = rb"[+-]?0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?\d+)?"
_NUMBER = re.compile(rb"(%s)|(%s)" % (_DECIMAL, _HEX))
_PLAIN_NUMBER_BYTES = frozenset(b"0123456789.+-eE \t\r\n\v\f")
_SINGLE_OVERFLOW = 2.0**128 - 2.0**103  # from here on a value rounds to infinity


def _squeeze(line: bytes) -> bytes:
    return line.translate(None, b" \t\r")


def read_plot(path: str) -> PlotFile:
    """The plot file as ductflow-export reads it: the variables record, the
    zone record, then six finite single-precision values per node and
    nothing after the last node."""
    import numpy as np

    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    if lines and not lines[-1]:
        lines.pop()
    if not lines or _squeeze(lines[0]) != b"VARIABLES=X,Y,U,V,P,T":
        raise FormatError(f"{path}: line 1: not a plot file (expected VARIABLES=X,Y,U,V,P,T)")
    m = _ZONE.fullmatch(_squeeze(lines[1])) if len(lines) > 1 else None
    if m is None or not all(-(2**63) <= int(v) < 2**63 for v in m.groups()):
        raise FormatError(f"{path}: line 2: not a zone record ZONE I=<ni>J=<nj>F=POINT")
    ni, nj = int(m.group(1)), int(m.group(2))
    if ni < 1 or nj < 1 or ni * nj > MAX_GRID_NODES:
        raise FormatError(f"{path}: line 2: I = {ni}, J = {nj} is not a grid")
    count = 6 * ni * nj
    body = b"\n".join(lines[2:])
    tokens = body.split()
    if len(tokens) < count:
        raise FormatError(
            f"{path}: {len(tokens) // 6} of {ni * nj} nodes: the plot file is cut short"
        )
    if len(tokens) > count:
        raise FormatError(f"{path}: text after the last of the {ni * nj} nodes")
    # The line of the last value may end in any blanks; the lines after it
    # hold nothing but blanks, tabs and carriage returns.
    rest = body[len(body.rstrip()) :]
    if _squeeze(rest.partition(b"\n")[2].replace(b"\n", b"")):
        raise FormatError(f"{path}: text after the last of the {ni * nj} nodes")
    values = None
    if _PLAIN_NUMBER_BYTES.issuperset(body):
        try:
            values = np.array(tokens, dtype=np.float64)
        except ValueError:
            pass
    if values is None:
        values = np.empty(count, dtype=np.float64)
        for k, tok in enumerate(tokens):
            n = _NUMBER.fullmatch(tok)
            if n is None:
                raise FormatError(
                    f"{path}: '{_text(tok)}' is not a number (node {k // 6 + 1} of {ni * nj})"
                )
            values[k] = float(tok) if n.group(1) else float.fromhex(_text(tok))
    big = np.flatnonzero(np.abs(values) >= _SINGLE_OVERFLOW)
    if len(big):
        k = int(big[0])
        raise FormatError(
            f"{path}: '{_text(tokens[k])}' is not a number (node {k // 6 + 1} of {ni * nj})"
        )
    cols = values.reshape(nj, ni, 6)  # i runs fastest in the file
    return PlotFile(ni, nj, *(np.ascontiguousarray(cols[:, :, k]) for k in range(6)))


# ---------------------------------------------------------------------------
# Listing


_NUM = r"(-?\d\.\d{4}E[+-]\d{2})"
_ITER_LINE = re.compile(r"^\s*(\d+)\s+" + r"\s+".join([_NUM] * 8) + r"\s*$")
_TIME_LINE = re.compile(r"^\s*TIME\s*=\s*(\S+)")
_HEAT_LINE = re.compile(r"^\s*HEAT FLUX THROUGH (WEST|EAST|SOUTH|NORTH) WALL:\s*(\S+)\s*$")


@dataclass
class Listing:
    """The residual history of the listing: one row per outer iteration.

    step[k]        time step of the row (1 for the first, counted by the
                   listing's TIME = lines)
    iteration[k]   outer iteration within its time step
    residuals[k]   absolute residual sums of U, V, MASS, T
    monitor[k]     U, V, P, T at the monitoring node
    times          the time of each time step
    heat_flows     the heat flows of each output step by boundary
    """

    step: np.ndarray
    iteration: np.ndarray
    residuals: np.ndarray
    monitor: np.ndarray
    times: np.ndarray
    # per output step, the post-processing's heat flows by boundary name
    # (WEST, EAST, and SOUTH, NORTH in runs with a wall file)
    heat_flows: List[Dict[str, float]] = field(default_factory=list)

    def __len__(self) -> int:
        return len(self.step)

    def outer_iterations(self) -> List[int]:
        """Number of outer iterations of every time step that has any."""
        counts: List[int] = []
        for k in range(len(self.step)):
            if k + 1 == len(self.step) or self.step[k + 1] != self.step[k]:
                counts.append(int(self.iteration[k]))
        return counts


def read_listing(path: str) -> Listing:
    import numpy as np

    steps: List[int] = []
    iters: List[int] = []
    vals: List[Tuple[str, ...]] = []
    times: List[float] = []
    heat: List[Dict[str, float]] = []
    step = 0
    with open(path, encoding="ascii", errors="replace") as f:
        for line in f:
            # Residual lines are most of a listing: tried first, their values
            # kept as text and converted all at once below. The other kinds
            # are looked for only in lines that hold their words.
            m = _ITER_LINE.match(line)
            if m:
                steps.append(step)
                iters.append(int(m.group(1)))
                vals.append(m.groups()[1:])
                continue
            if "HEAT FLUX" in line:
                h = _HEAT_LINE.match(line)
                if h:
                    if h.group(1) == "WEST" or not heat:
                        heat.append({})
                    heat[-1][h.group(1)] = float(h.group(2))
                    continue
            if "TIME" in line:
                t = _TIME_LINE.match(line)
                if t:
                    step += 1
                    try:
                        times.append(float(t.group(1)))
                    except ValueError:
                        times.append(float("nan"))
    v = np.array(vals, dtype=np.float64).reshape(-1, 8)
    return Listing(
        np.array(steps, dtype=np.int64),
        np.array(iters, dtype=np.int64),
        v[:, :4].copy(),
        v[:, 4:].copy(),
        np.array(times, dtype=np.float64),
        heat,
    )


@dataclass
class ListingEnd:
    """What a study keeps of a listing: the outer iterations of every time
    step that has any (as Listing.outer_iterations), and the last residual
    line's iteration and residual sums of U, V, MASS, T (0 and () when the
    listing holds no residual line)."""

    outer_iterations: List[int]
    last_iteration: int
    last_residuals: Tuple[float, ...]


def read_listing_end(path: str) -> ListingEnd:
    """The end of each time step of the listing, without converting every
    residual line: the TIME = lines are found by their word, and each
    step's lines are searched from its end for its last residual
    line. The rows are those read_listing finds."""
    with open(path, encoding="ascii", errors="replace") as f:
        text = f.read()
    # Lines before the first TIME = line belong to a step too, as in
    # read_listing; a step's TIME = line is no residual line.
    starts = [0]
    at = text.find("TIME")
    while at >= 0:
        line_start = text.rfind("\n", 0, at) + 1
        line_end = text.find("\n", at)
        line_end = len(text) if line_end < 0 else line_end
        if _TIME_LINE.match(text[line_start:line_end]):
            starts.append(line_start)
        at = text.find("TIME", line_end)
    counts: List[int] = []
    last: Optional[re.Match] = None
    for a, b in zip(starts, starts[1:] + [len(text)]):
        # The step's lines from its last, each cut at its newlines.
        end = b
        while True:
            nl = text.rfind("\n", a, end)
            m = _ITER_LINE.match(text[nl + 1 if nl >= 0 else a : end])
            if m:
                counts.append(int(m.group(1)))
                last = m
                break
            if nl < 0:
                break
            end = nl
    if last is None:
        return ListingEnd(counts, 0, ())
    residuals = tuple(float(v) for v in last.groups()[1:5])
    return ListingEnd(counts, int(last.group(1)), residuals)


_TRACE_LINE = re.compile(r"^\s*(\d+)INNER ITER, RESL =\s*(\S+)\s*$")
_BARE_EXPONENT = re.compile(r"([+-]?[0-9.]+)([+-]\d+)")


def _real(text: str) -> float:
    """A real of the program's output records, whose exponent may stand
    without its letter (1.5-3 is 1.5E-3)."""
    t = text.upper().replace("D", "E")
    m = _BARE_EXPONENT.fullmatch(t)
    if m:
        t = m.group(1) + "E" + m.group(2)
    return float(t)


def read_solver_trace(path: str) -> List[List[List[float]]]:
    """The solver trace of a listing written with the trace flag set: for
    every outer iteration, its inner solves in the order they ran (u, v, p',
    t of the variables solved), each the residual sums of its sweeps (the
    sum before the sweep's correction; the first is the variable's
    residual). A new solve starts at sweep 1; a residual line ends the outer
    iteration."""
    iterations: List[List[List[float]]] = []
    solves: List[List[float]] = []
    with open(path, encoding="ascii", errors="replace") as f:
        for line in f:
            m = _TRACE_LINE.match(line)
            if m:
                if int(m.group(1)) == 1 or not solves:
                    solves.append([])
                solves[-1].append(_real(m.group(2)))
            elif _ITER_LINE.match(line):
                iterations.append(solves)
                solves = []
    return iterations
