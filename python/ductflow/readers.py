"""The one reader of each file format of a ductflow run, for every Python tool.

A run folder holds the control file DCPIPEC, the grid file GRID.INP and the
files the program writes: the listing OUTC.TXT, the plot file OUTPUTC.PLT
(node values x, y, u, v, p, t of every node, i fastest), the restart file
OUTRESC.TXT (one binary sequential record with the grid, the face mass fluxes
and the fields in single precision) and, in unsteady runs, the unsteady
results file (one such record per output step).

Every reader raises FormatError (a ValueError) with a message that starts
with the file's path when the file is not of its kind; OSError passes through.
Arrays are numpy float64 arrays holding exactly the values of the file.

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

if TYPE_CHECKING:
    import numpy as np


class FormatError(ValueError):
    """A file that is not of the format its reader expects."""


# ---------------------------------------------------------------------------
# Control file (free-format records, one read per record)


_REPEAT = re.compile(r"(\d+)\*(.*)")
_BARE_EXPONENT = re.compile(r"([+-]?[0-9.]+)([+-]\d+)")


def _tokens(line: str) -> List[str]:
    out: List[str] = []
    # Blanks and commas separate values: the pieces str.split leaves are
    # those of splitting at runs of [\s,] (the same blanks).
    for tok in line.replace(",", " ").split():
        if tok.startswith("/"):
            break
        m = _REPEAT.fullmatch(tok) if "*" in tok else None
        if m:
            out.extend([m.group(2)] * int(m.group(1)))
        else:
            out.append(tok)
    return out


def _real(text: str) -> float:
    t = text.upper().replace("D", "E")
    m = _BARE_EXPONENT.fullmatch(t)
    if m:  # 1.5-3 means 1.5E-3
        t = m.group(1) + "E" + m.group(2)
    return float(t)


def _flag(text: str) -> bool:
    c = text[1] if text.startswith(".") and len(text) > 1 else text[0]
    return c in "Tt"


@dataclass
class Control:
    """Every value of the control file DCPIPEC, by record: the title (record
    1), the run switches (2), the outer iterations (3), the fluid (4), the
    initial values (5), the time steps (6), the per-variable values of U, V,
    P and T (7 to 11) and, in an unsteady run, the results file (12). The
    defaults are the values a null value leaves in the solver."""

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


# Records 2 to 11 of the control file, one line each: the kind of each value
# (f flag, i integer, r real; a count after it for a field of several
# values) and its field of Control.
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
        if line.startswith(" "):  # a record continued on the next line
            records[-1].extend(fields)
        else:
            records.append(fields)
    return tuple(tuple(r) for r in records)


# Each record: (kind, field, count) of its values in order.
CONTROL_RECORDS = _layout(_CONTROL_LAYOUT)


_CONTROL_COUNTS = [sum(c for _, _, c in r) for r in CONTROL_RECORDS]


def read_control(path: str) -> Control:
    with open(path, "r", errors="replace") as f:
        lines = f.read().splitlines()
    c = Control(title=lines[0][:80].rstrip() if lines else "")
    pos = 1
    recs: List[List[str]] = []
    try:
        for n in _CONTROL_COUNTS:
            vals: List[str] = []
            while len(vals) < n and pos < len(lines):
                vals.extend(_tokens(lines[pos]))
                pos += 1
            if len(vals) < n:
                raise FormatError(f"{path}: record {len(recs) + 2}: {len(vals)} of {n} values")
            recs.append(vals[:n])
        flags, r3, r4, r5, r6, r7 = recs[0], recs[1], recs[2], recs[3], recs[4], recs[5]
        c.axisymmetric = _flag(flags[3])
        c.unsteady = _flag(flags[6])
        c.max_outer = int(r3[0])
        c.monitor = (int(r3[1]), int(r3[2]))
        c.convergence = _real(r3[5])
        c.density, c.viscosity, c.prandtl = (_real(v) for v in r4[:3])
        c.u_init, c.t_init = _real(r5[0]), _real(r5[3])
        c.num_time_steps = int(r6[0])
        c.dt, c.time_blend = _real(r6[2]), _real(r6[3])
        c.solve = tuple(_flag(v) for v in r7)  # type: ignore[assignment]
        c.blend = tuple(_real(v) for v in recs[9])
    except (IndexError, ValueError) as e:
        if isinstance(e, FormatError):
            raise
        raise FormatError(f"{path}: not a control file ({e})") from None
    if c.unsteady and pos < len(lines):
        c.unsteady_file = lines[pos].strip()
    return c


# ---------------------------------------------------------------------------
# Wall file (optional): two wall records, south then north, each
# "kind value xStart xEnd nStations" and nStations records "x value"


WALL_KINDS = {0: "as without the file", 1: "temperature", 2: "heat flux", 3: "adiabatic"}


@dataclass
class Wall:
    """One wall record of WALLS.INP and its stations (x, value)."""

    kind: int = 0
    value: float = 0.0
    x_start: float = 0.0
    x_end: float = 0.0
    stations: List[Tuple[float, float]] = field(default_factory=list)


@dataclass
class Walls:
    south: Wall
    north: Wall


def read_walls(path: str) -> Walls:
    """The wall file: each record starts on a new line and takes as many
    lines as its values need; what is left on its last line is ignored."""
    with open(path, "r", errors="replace") as f:
        lines = f.read().splitlines()
    pos = 0

    def record(n: int, what: str) -> List[str]:
        nonlocal pos
        vals: List[str] = []
        while len(vals) < n and pos < len(lines):
            vals.extend(_tokens(lines[pos]))
            pos += 1
        if len(vals) < n:
            raise FormatError(f"{path}: {what}: {len(vals)} of {n} values")
        return vals[:n]

    walls = []
    for name in ("south", "north"):
        try:
            r = record(5, f"{name} wall")
            w = Wall(int(r[0]), _real(r[1]), _real(r[2]), _real(r[3]))
            for k in range(int(r[4])):
                sx, sv = record(2, f"{name} wall station {k + 1}")
                w.stations.append((_real(sx), _real(sv)))
        except ValueError as e:
            if isinstance(e, FormatError):
                raise
            raise FormatError(f"{path}: {name} wall: not a wall record ({e})") from None
        if w.kind not in WALL_KINDS:
            raise FormatError(f"{path}: {name} wall: unknown kind {w.kind}")
        walls.append(w)
    return Walls(*walls)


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
    with open(path, "rb") as f:
        data = f.read()
    if not data or data[0] != FILE_MARK:
        raise FormatError(f"{path}: no file mark")
    pos = 1
    records: List[bytes] = []
    while pos < len(data):
        if data[pos] == END_MARK:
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
    if len(rec) < 28:
        raise FormatError(f"{path}: record of {len(rec)} bytes, too short for its header")
    time_step, _, ni, nj, _, _, count = struct.unpack_from("<7i", rec)
    time = struct.unpack_from("<f", rec, 4)[0]
    n = ni * nj
    if ni < 1 or nj < 1 or count < 0 or len(rec) < 4 * (7 + 4 * n + nfields * count):
        raise FormatError(f"{path}: record of {len(rec)} bytes does not hold {ni} x {nj} nodes")
    if plain:
        base = 28 + 16 * n
        return Record(
            time_step,
            time,
            ni,
            nj,
            _singles(rec, 28, n, nj, ni),
            _singles(rec, 28 + 4 * n, nj),
            _singles(rec, 28 + 8 * n, n, nj, ni),
            _singles(rec, 28 + 12 * n, nj),
            {
                name: _singles(rec, base + 4 * k * count, count)
                for k, name in enumerate(RESTART_FIELDS[:nfields])
            },
        )
    import numpy as np

    # Single precision in the record; each array is widened as it is copied
    # out, and of the node coordinates only the lines that are kept.
    reals = np.frombuffer(rec, dtype="<f4", count=4 * n + nfields * count, offset=28)
    xs, ys, xn, yn = (reals[k * n : (k + 1) * n] for k in range(4))
    x = _one_based(xs[::nj][:ni])
    x_node = _one_based(xn[::nj][:ni])
    y = _one_based(ys[:nj])
    y_node = _one_based(yn[:nj])
    fields = {}
    for k, name in enumerate(RESTART_FIELDS[:nfields]):
        fields[name] = _one_based(reals[4 * n + k * count : 4 * n + (k + 1) * count])
    return Record(time_step, time, ni, nj, x, y, x_node, y_node, fields)


def read_restart(path: str, plain: bool = False) -> Record:
    """The restart record of OUTRESC.TXT (items 1 to 20)."""
    recs = read_binary_records(path)
    if not recs:
        raise FormatError(f"{path}: no record")
    return parse_record(recs[0], path=path, plain=plain)


def read_unsteady(path: str) -> List[Record]:
    """Every record of an unsteady results file (items 1 to 17)."""
    return [parse_record(r, nfields=6, path=path) for r in read_binary_records(path)]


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


_ZONE = re.compile(r"\s*ZONE\s*I=\s*(\d+)\s*,?\s*J=\s*(\d+)\s*,?\s*F=POINT\s*")


def read_plot(path: str) -> PlotFile:
    with open(path, encoding="ascii", errors="replace") as f:
        lines = f.read().splitlines()
    if not lines or lines[0].replace(" ", "") != "VARIABLES=X,Y,U,V,P,T":
        raise FormatError(f"{path}: line 1: not a plot file (expected VARIABLES=X,Y,U,V,P,T)")
    m = _ZONE.fullmatch(lines[1] if len(lines) > 1 else "")
    if not m:
        raise FormatError(f"{path}: line 2: not a zone record ZONE I=<ni>J=<nj>F=POINT")
    ni, nj = int(m.group(1)), int(m.group(2))
    import numpy as np

    tokens = " ".join(lines[2:]).split()
    if len(tokens) < 6 * ni * nj:
        raise FormatError(
            f"{path}: {len(tokens) // 6} of {ni * nj} nodes: " "the plot file is cut short"
        )
    try:
        values = np.array(tokens[: 6 * ni * nj], dtype=np.float64)
    except ValueError:
        raise FormatError(f"{path}: a node value is not a number") from None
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
