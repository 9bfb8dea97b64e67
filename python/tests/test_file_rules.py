"""The Python readers hold to the program's file rules. Every stored fuzz
corpus input and a table of control, grid and wall files go both through the
program's own readers (input files: the test program input_files_json, which
reads them with the program's set-up; result files: ductflow-export) and
through the Python readers; both must accept the same files, end on the same
run-time error number or both refuse, and read the same values, bit for bit."""

import csv
import glob
import json
import math
import os
import struct
import subprocess
from dataclasses import asdict

import pytest

from conftest import ROOT, binary_file
from ductflow import case, readers
from ductflow.free_format import FormatError, Records, f32, read_statement, read_text
from ductflow.writers import control_text

CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def bits(v: float) -> int:
    return struct.unpack("<I", struct.pack("<f", v))[0]


def _outcome(e: FormatError) -> dict:
    return {"error": e.number} if e.number else {"refused": True}


def _program(cmd) -> dict:
    p = subprocess.run(cmd, capture_output=True, timeout=60)
    assert p.returncode == 0, p.stderr
    out = json.loads(p.stdout)
    if "refused" in out:
        out["refused"] = True
    return out


# ---------------------------------------------------------------------------
# Input files: values as input_files_json prints them


def _text(hex_bytes: str, strip) -> str:
    return strip(bytes.fromhex(hex_bytes).decode("utf-8", errors="replace"))


def _as_program_prints(inputs: readers.Inputs) -> dict:
    """The Python reader's values in the shape the test program prints them
    (reals as bit patterns), texts as the Python reader keeps them."""
    c = asdict(inputs.control)
    control = {"title": c.pop("title"), "unsteady_file": c.pop("unsteady_file")}
    for record in readers.CONTROL_RECORDS:
        for kind, name, count in record:
            values = c[name] if count > 1 else [c[name]]
            shown = [bits(v) if kind == "r" else v for v in values]
            control[name] = shown if count > 1 else shown[0]
    g = inputs.grid
    out = {
        "control": control,
        "grid": {"ni": g.ni, "nj": g.nj, "x": [bits(v) for v in g.x], "y": [bits(v) for v in g.y]},
    }
    if inputs.walls is not None:

        def shown(w: readers.Wall) -> dict:
            if w.kind == readers.STRETCHES_KIND:
                return {"kind": w.kind, "stretches": [shown(s) for s in w.stretches]}
            return {
                "kind": w.kind,
                "value": bits(w.value),
                "x_start": bits(w.x_start),
                "x_end": bits(w.x_end),
                "stations": [[bits(x), bits(v)] for x, v in w.stations],
            }

        out["walls"] = {"south": shown(inputs.walls.south), "north": shown(inputs.walls.north)}
    return out


def _program_inputs(input_reader, files) -> dict:
    out = _program([input_reader, "inputs", *files])
    if "control" in out:
        c = out["control"]
        # The program holds the title blank-padded to 80 characters and uses
        # the results file's name without its blanks.
        c["title"] = _text(c["title"], lambda t: t.rstrip(" "))
        c["unsteady_file"] = _text(c["unsteady_file"], lambda t: t.strip(" "))
    return out


def _python_inputs(files) -> dict:
    try:
        return _as_program_prints(readers.read_inputs(*files))
    except FormatError as e:
        return _outcome(e)


def _write_inputs(folder, control: bytes, grid: bytes, walls=None):
    files = []
    for name, data in (("DCPIPEC", control), ("GRID.INP", grid), ("WALLS.INP", walls)):
        if data is not None:
            (folder / name).write_bytes(data)
            files.append(str(folder / name))
    return files


def _agree_on_inputs(input_reader, folder, control: bytes, grid: bytes, walls=None) -> dict:
    files = _write_inputs(folder, control, grid, walls)
    program = _program_inputs(input_reader, files)
    assert _python_inputs(files) == program
    return program


# A steady heated channel of 4 x 3 cells as the case tool writes it; each
# case of the tables changes one file.
BASE = case.derive(
    {
        "title": "A SMALL CHANNEL",
        "geometry": {"shape": "channel", "length": 4.0, "height": 1.0},
        "grid": {"nx": 4, "ny": 3},
        "flow": {"reynolds": 100},
        "heat": {"solve": True},
    }
)
CONTROL = BASE.control_text().encode()
GRID = BASE.grid_text().encode()
WALLS = b"0 0 0 0 0\n3 0 0 0 0\n"
UNSTEADY = CONTROL.replace(b"F F F F F F F", b"F T F F F F T") + b"  RESULTS.BIN  \n"


def _line(text: bytes, k: int, new: bytes) -> bytes:
    """text with its line k (from 1) replaced."""
    lines = text.split(b"\n")
    lines[k - 1] = new
    return b"\n".join(lines)


CONTROL_CASES = [
    # An empty value keeps the default; a comma after a blank only ends it.
    ("empty value", _line(CONTROL, 5, b"1.0,,0.0,0.5,0.0,0.0")),
    ("comma after blanks", _line(CONTROL, 5, b"1.0 , 0.0 ,, 0.5,0.0 , 0.0")),
    ("leading comma", _line(CONTROL, 5, b",0.0 0.0 1.0 0.0 0.0")),
    ("comma closing a line", _line(CONTROL, 4, b"1.0,0.01,1.0,\n,0.0 0.0 0.0 1.0 0.0 0.0")),
    ("repeat counts", _line(_line(CONTROL, 8, b"4*0.8"), 9, b"3*0.2,0.1")),
    ("repeated null values", _line(CONTROL, 4, b"1.0 0.01 1.0 6*")),
    ("repeat across lines", _line(CONTROL, 4, b"1.0 2*0.01\n6*0")),
    ("slash ends a record", _line(CONTROL, 4, b"1.0 0.01 1.0/ 9 9 9 9 9 9")),
    ("slash alone", _line(CONTROL, 5, b"/")),
    ("slash after a repeat", _line(CONTROL, 9, b"2*0.5/ 0.9 0.9")),
    ("values over lines", _line(CONTROL, 3, b"20\n3 2\n\n2 2 1.0E-5\n1.0E10 0.92")),
    ("notes after the values", _line(CONTROL, 6, b"1 1 1.0 0.0 9 time steps, dt")),
    ("tabs", _line(CONTROL, 11, b"\t1.0\t1.0 \t 1.0\t1.0\t")),
    ("exponents", _line(CONTROL, 9, b"2.0D-1 1.0-3 +.5E+1 7")),
    ("many digits", _line(CONTROL, 9, b"0." + b"3" * 900 + b" 1e-50 1e-40 -0")),
    ("largest single", _line(CONTROL, 9, b"340282346638528859811704183484516925440 1.4e-45 0 0")),
    ("just above the largest single", _line(CONTROL, 9, b"3.4028235E38 0.2 0.2 0.2")),
    ("flags", _line(CONTROL, 7, b".TRUE. true .t Tx")),
    (
        "base-r integers",
        _line(_line(CONTROL, 3, b"36#z 3 2 2 2 1.0E-5 1.0E10 0.92"), 6, b"16#1F -2#101 1.0 0.0"),
    ),
    ("smallest integer", _line(CONTROL, 6, b"-2147483648 1 1.0 0.0")),
    ("carriage returns", CONTROL.replace(b"\n", b"\r\n")),
    ("lone carriage return", _line(CONTROL, 6, b"1 1 1.0 0.0\r9 9 9")),
    ("no last line end", CONTROL.rstrip(b"\n")),
    ("text after the last record", CONTROL + b"what follows the records\n1 2 3\n"),
    ("form feed in the title", _line(CONTROL, 1, b"A\x0cB\x0bC, 'quoted'")),
    ("long title", _line(CONTROL, 1, b"T" * 100)),
    ("empty title", _line(CONTROL, 1, b"")),
    ("unsteady", UNSTEADY),
    ("unsteady, long name", UNSTEADY.replace(b"  RESULTS.BIN  ", b"R" * 30)),
    ("unsteady without record 12", UNSTEADY.replace(b"  RESULTS.BIN  \n", b"")),
    ("empty file", b""),
    ("missing record", b"\n".join(CONTROL.split(b"\n")[:10])),
    ("too few values", _line(CONTROL, 11, b"1.0 1.0 1.0")),
    ("real for an integer", _line(CONTROL, 3, b"20.0 3 2 2 2 1.0E-5 1.0E10 0.92")),
    ("integer out of range", _line(CONTROL, 3, b"2147483648 3 2 2 2 1.0E-5 1.0E10 0.92")),
    ("bad flag", _line(CONTROL, 2, b"F F X F F F F")),
    ("repeat count zero", _line(CONTROL, 8, b"0*0.8 0.8 0.2 1.0")),
    ("asterisk in a repeated value", _line(CONTROL, 8, b"2*3*1 0.2 1.0")),
    ("quoted value", _line(CONTROL, 8, b"'0.8' 0.8 0.2 1.0")),
    ("real beyond single", _line(CONTROL, 9, b"1e39 0.2 0.2 0.2")),
    ("real beyond double", _line(CONTROL, 9, b"1e400 0.2 0.2 0.2")),
    ("trailing characters", _line(CONTROL, 9, b"0.2; 0.2 0.2 0.2")),
    ("a word for a number", _line(CONTROL, 9, b"ratios 0.2 0.2 0.2 0.2")),
    ("base out of range", _line(CONTROL, 10, b"37#1 5 20 5")),
    ("malformed base-r", _line(CONTROL, 10, b"2#2 5 20 5")),
    ("longest line", _line(CONTROL, 11, b"1 1 1 1" + b" " * ((1 << 20) - 7))),
    ("line too long", _line(CONTROL, 11, b"1 1 1 1" + b" " * ((1 << 20) - 6))),
    ("longest value", _line(CONTROL, 9, b"0" * 4093 + b"0.2 0.2 0.2 0.2")),
    ("value too long", _line(CONTROL, 9, b"0" * 4094 + b"0.2 0.2 0.2 0.2")),
    ("largest value", _line(CONTROL, 5, b"1e20 -1e20 0 0 0 0")),
    ("value too large", _line(CONTROL, 5, b"1.0000001e20 0 0 0 0 0")),
    ("weight beyond 1", _line(CONTROL, 11, b"1 1 1 1.5")),
    ("alpha of 1", _line(CONTROL, 3, b"20 3 2 2 2 1.0E-5 1.0E10 1")),
    ("time blending beyond 1", _line(UNSTEADY, 6, b"1 1 1.0 2")),
    ("monitor outside the grid", _line(CONTROL, 3, b"20 7 2 2 2 1.0E-5 1.0E10 0.92")),
    ("pressure without momentum", _line(CONTROL, 7, b"F T T T")),
    ("no under-relaxation", _line(CONTROL, 8, b"0.8 0.0 0.2 1.0")),
    ("no sweeps", _line(CONTROL, 10, b"5 5 0 5")),
    ("no time step", _line(UNSTEADY, 6, b"1 1 0.0 0.0")),
    ("no output interval", _line(UNSTEADY, 6, b"1 0 1.0 0.0")),
]

GRID_CASES = [
    ("one value a line", b"0\n0\n6\n5\n0\n" + b"\n".join(b"0 1 2 3 4 4 0 0.5 1 1.5 1.5".split())),
    ("line beyond the last one", b"0\n0\n6\n5\n0\n0 1 2 3 4 99\n0 0.5 1 1.5 -7\n"),
    ("values left on a line", b"1 2 3\n0\n6 x\n5\n0\n0 1 2 3 4 4 5 6\n0 0.5 1 1.5 1.5\n"),
    ("too few nodes", b"0\n0\n2\n5\n0\n0 1\n0 0.5 1 1.5 1.5\n"),
    ("too many nodes", b"0\n0\n2001\n2001\n0\n"),
    ("lines that fall", b"0\n0\n6\n5\n0\n0 1 3 2 4 4\n0 0.5 1 1.5 1.5\n"),
    ("slash leaves zeros", b"0\n0\n6\n5\n0\n0 1 2 /\n0 0.5 1 1.5 1.5\n"),
    ("lines close in single precision", b"0\n0\n6\n5\n0\n0 1 1.00000012 3 4 4\n0 0.5 1 1.5 1.5\n"),
    (
        "lines too close",
        b"0\n0\n6\n5\n0\n0 1 1.0000001192 1.0000002384 1.0000003576 2\n0 0.5 1 1.5 1.5\n",
    ),
    ("missing record", b"0\n0\n6\n5\n0\n0 1 2 3 4 4\n"),
    ("below the axis of a planar run", b"0\n0\n6\n5\n0\n0 1 2 3 4 4\n-1 0.5 1 1.5 1.5\n"),
    ("real for a count", b"0\n0\n6.0\n5\n0\n"),
]

WALL_CASES = [
    ("stations", b"1 0 0 5 2   south, two stations\n0 1\n4,\n 3\n0 0 0 0 0\n"),
    ("heat flux", b"2 0.5 1 3 0\n1 2 0 9 0\n"),
    ("unknown kind", b"5 0 0 0 0\n0 0 0 0 0\n"),
    ("range backwards", b"1 0 3 1 0\n0 0 0 0 0\n"),
    ("negative station count", b"1 0 0 5 -1\n0 0 0 0 0\n"),
    ("too many stations", b"1 0 0 5 100001\n0 0 0 0 0\n"),
    ("stations out of order", b"1 0 0 5 2\n4 1\n2 3\n0 0 0 0 0\n"),
    ("no north wall", b"1 0 0 5 0\n"),
    ("largest wall value", b"1 1e20 0 5 0\n2 0 0 9 1\n1 -1e20\n"),
    ("wall value too large", b"1 0 0 5 0\n2 0 0 9 1\n1 -2e20\n"),
    ("range without a cell centre", b"1 1 0.1 0.2 0\n0 0 0 0 0\n"),
    ("stretches", b"3 0 0 0 0\n4 0 0 0 3\n3 0 0 1 0\n2 0.5 1 3 1\n2 0.7\n1 1 3 9 0\n"),
    ("no stretches", b"4 0 0 0 0\n0 0 0 0 0\n"),
    ("a stretch of stretches", b"3 0 0 0 0\n4 0 0 0 1\n4 0 0 0 1\n"),
    ("fewer stretches than counted", b"3 0 0 0 0\n4 0 0 0 2\n1 0 0 9 0\n"),
    ("stretches overlapping", b"4 0 0 0 2\n1 1 0 2 0\n2 1 1.5 3 0\n3 0 0 0 0\n"),
    ("stretches out of order", b"4 0 0 0 2\n1 1 2 3 0\n2 1 0 1 0\n3 0 0 0 0\n"),
    ("stretches meeting at a cell centre", b"4 0 0 0 2\n1 1 0 1.5 0\n2 1 1.5 3 0\n3 0 0 0 0\n"),
    ("stretch without a cell centre", b"4 0 0 0 2\n3 0 0 1 0\n1 1 20 30 0\n3 0 0 0 0\n"),
    ("stretch value too large", b"3 0 0 0 0\n4 0 0 0 1\n2 0 0 9 1\n1 -2e20\n"),
]


@pytest.mark.parametrize("name,control", CONTROL_CASES, ids=[c[0] for c in CONTROL_CASES])
def test_control_files(input_reader, tmp_path, name, control):
    _agree_on_inputs(input_reader, tmp_path, control, GRID)


@pytest.mark.parametrize("name,grid", GRID_CASES, ids=[c[0] for c in GRID_CASES])
def test_grid_files(input_reader, tmp_path, name, grid):
    _agree_on_inputs(input_reader, tmp_path, CONTROL, grid)


@pytest.mark.parametrize("name,walls", WALL_CASES, ids=[c[0] for c in WALL_CASES])
def test_wall_files(input_reader, tmp_path, name, walls):
    _agree_on_inputs(input_reader, tmp_path, CONTROL, GRID, walls)


def test_the_writers_control_file_reads_back(tmp_path):
    """The writer's layout is the reader's: a control file written from
    values all different reads back as those values in single precision."""
    c = readers.Control(title="ALL VALUES", unsteady_file="R.BIN")
    for k, (kind, name, count) in enumerate(v for r in readers.CONTROL_RECORDS for v in r):
        value = {"f": k % 2 == 0, "i": k + 1, "r": 0.1 * (k + 1)}[kind]
        setattr(c, name, (value,) * count if count > 1 else value)
    c.unsteady = True
    (tmp_path / "DCPIPEC").write_text(control_text(c))
    back = readers.read_control(str(tmp_path / "DCPIPEC"))
    expected = {k: v for k, v in asdict(c).items()}
    for kind, name, count in (v for r in readers.CONTROL_RECORDS for v in r):
        if kind == "r":
            value = expected[name]
            expected[name] = tuple(map(f32, value)) if count > 1 else f32(value)
    assert asdict(back) == expected


def test_a_heated_axis_and_a_radius_below_it_are_refused(input_reader, tmp_path):
    pipe = CONTROL.replace(b"F F F F F F F", b"F F F T F F F")
    out = _agree_on_inputs(input_reader, tmp_path, pipe, GRID, b"1 0 0 5 0\n0 0 0 0 0\n")
    assert out == {"refused": True}
    below = dict(GRID_CASES)["below the axis of a planar run"]
    assert _agree_on_inputs(input_reader, tmp_path, pipe, below) == {"refused": True}


def test_the_issues_record_keeps_its_default(input_reader, tmp_path):
    """The record of the report: the empty value keeps v's default, and the
    initial t is the 0.5 that follows it, not the 0.0 after it."""
    out = _agree_on_inputs(input_reader, tmp_path, CONTROL_CASES[0][1], GRID)
    assert out["control"]["v_init"] == bits(0.0) and out["control"]["t_init"] == bits(0.5)


# ---------------------------------------------------------------------------
# The stored fuzz corpus


def _python_statements(data: bytes, lists) -> dict:
    """The fuzz target's statements, read by the Python rules."""
    src = Records(data[1:], "FUZZ", limit=None)  # the target reads from memory
    start = {"i": 0, "r": 0.0, "f": False}
    held = {kind: [v] * 8 for kind, v in start.items()}
    done = []
    for kinds in lists:
        try:
            if kinds == "e":
                shown = [read_text(src, 20).hex()]
            else:
                values = [held[kind][k] for k, kind in enumerate(kinds)]
                read_statement(src, kinds, values)
                for k, kind in enumerate(kinds):
                    held[kind][k] = values[k]
                shown = [bits(v) if kind == "r" else v for kind, v in zip(kinds, values)]
        except FormatError as e:
            done.append({"kinds": kinds})
            return {"statements": done, **_outcome(e)}
        done.append({"kinds": kinds, "values": shown})
    return {"statements": done}


@pytest.mark.parametrize(
    "path", sorted(glob.glob(os.path.join(CORPUS, "free_format", "*"))), ids=os.path.basename
)
def test_free_format_corpus(input_reader, path):
    program = _program([input_reader, "statements", path])
    with open(path, "rb") as f:
        data = f.read()
    lists = [s["kinds"] for s in program["statements"]]
    assert _python_statements(data, lists) == program


def _export(export_tool, path, folder) -> dict:
    """What ductflow-export reads of a result file: its CSV rows, or None
    where it refuses the file."""
    p = subprocess.run(
        [export_tool, "--csv", "-o", str(folder / "out"), path],
        capture_output=True,
        timeout=60,
    )
    if p.returncode != 0:
        assert p.stderr.startswith(b"ductflow-export: ") and p.stderr.count(b"\n") == 1
        return None
    with open(folder / "out.csv", newline="") as f:
        return list(csv.DictReader(f))


def _same(text: str, value: float) -> bool:
    v = float(text)
    return (math.isnan(v) and math.isnan(value)) or bits(v) == bits(value)


def _python_result_rows(path):
    """The Python reader's result file as export's rows would hold it: the
    binary records read as restart or as unsteady results records, or the
    plot file. None where the reader refuses the file."""
    with open(path, "rb") as f:
        plot = f.read().lstrip(b" \t").startswith(b"VARIABLES")
    if plot:
        try:
            return [readers.read_plot(path)], True
        except FormatError:
            return None, True
    for read in (lambda p: [readers.read_restart(p)], readers.read_unsteady):
        try:
            return read(path), False
        except FormatError:
            pass
    return None, False


def _agree_on_result_file(export_tool, path, folder):
    rows = _export(export_tool, path, folder)
    records, plot = _python_result_rows(path)
    assert (records is None) == (rows is None), f"{path}: one reader refuses, one reads"
    if rows is None:
        return
    if plot:
        (p,) = records
        assert len(rows) == p.ni * p.nj
        for row in rows:
            i, j = int(row["i"]) - 1, int(row["j"]) - 1
            for name in "xyuvpt":
                assert _same(row[name], p[name][j, i]), (row, name)
        return
    n = records[0].ni * records[0].nj
    assert len(rows) == n * len(records)
    for k, rec in enumerate(records):
        for row in rows[k * n : (k + 1) * n]:
            i, j = int(row["i"]), int(row["j"])
            ij = (i - 1) * rec.nj + j
            assert int(row["step"]) == rec.time_step and _same(row["time"], rec.time)
            # Export shows each node's copy of the coordinates; the reader
            # keeps the copy the solver keeps, the last of each line.
            if j == rec.nj:
                assert _same(row["x"], rec.x_node[i])
            if i == rec.ni:
                assert _same(row["y"], rec.y_node[j])
            for name in ("u", "v", "p", "t", "massFluxE", "massFluxN"):
                assert _same(row[name], rec.fields[name][ij]), (row, name)


def _record(ni=3, nj=2, arrays=13, step=1, i_end=None, extra=b""):
    """A record of an ni x nj grid with `arrays` arrays of distinct values."""
    n = ni * nj
    head = struct.pack(
        "<ifiiiii", step, 0.5 * step, ni, nj, ni - 1 if i_end is None else i_end, nj - 1, n
    )
    return head + struct.pack(f"<{arrays * n}f", *(0.25 * k - 3 for k in range(arrays * n))) + extra


def _plot(nodes=4, after=b""):
    rows = b"".join(b" %d 0.5 1.5E+00 -2 3.25 1e-3\n" % k for k in range(nodes))
    return b" VARIABLES=X,Y,U,V,P,T\n ZONE I=  2J=  2F=POINT\n" + rows + after


RESULT_FILES = [
    ("restart", binary_file(_record())),
    ("results", binary_file(_record(arrays=10), _record(arrays=10, step=2))),
    ("no end mark", binary_file(_record(), end=False)),
    ("bytes after the end mark", binary_file(_record()) + b"\0"),
    ("record too long", binary_file(_record(extra=b"\0\0\0\0"))),
    ("record too short", binary_file(_record()[:-4])),
    ("sizes that disagree", binary_file(_record(i_end=1))),
    ("restart, then results", binary_file(_record(), _record(arrays=10))),
    ("no record", binary_file()),
    ("empty file", b""),
    ("no file mark", b"X" + binary_file(_record())[1:]),
    ("plot", _plot()),
    ("plot, blank lines after", _plot(after=b" \t\r\n\n")),
    ("plot with commas in the zone", _plot().replace(b"I=  2J", b"I=2, J")),
    ("plot with carriage returns", _plot().replace(b"\n", b"\r\n")),
    ("plot, text after", _plot(after=b" 7\n")),
    ("plot, form feed after", _plot(after=b"\x0c\n")),
    ("plot cut short", _plot(nodes=3)),
    ("plot, infinite value", _plot().replace(b"-2", b"1e39", 1)),
    ("plot, hexadecimal value", _plot().replace(b"-2", b"0x1.8p1", 1)),
    ("plot, no number", _plot().replace(b"-2", b"1_0", 1)),
    ("plot, no grid", _plot().replace(b"I=  2", b"I=  0")),
]


@pytest.mark.parametrize("name,data", RESULT_FILES, ids=[c[0] for c in RESULT_FILES])
def test_result_files(export_tool, tmp_path, name, data):
    (tmp_path / "FILE").write_bytes(data)
    _agree_on_result_file(export_tool, str(tmp_path / "FILE"), tmp_path)


@pytest.mark.parametrize(
    "path",
    sorted(
        glob.glob(os.path.join(CORPUS, "binary_record", "*"))
        + glob.glob(os.path.join(CORPUS, "export_readers", "*"))
    ),
    ids=lambda p: os.path.relpath(p, CORPUS),
)
def test_result_file_corpus(export_tool, tmp_path, path):
    _agree_on_result_file(export_tool, path, tmp_path)


@pytest.mark.parametrize(
    "path", sorted(glob.glob(os.path.join(CORPUS, "run_setup", "*"))), ids=os.path.basename
)
def test_run_setup_corpus(input_reader, export_tool, tmp_path, path):
    """A run's control file, grid file and restart record, split at their
    zero bytes as the fuzz target splits them."""
    with open(path, "rb") as f:
        control, grid, restart = f.read().split(b"\0", 2)
    _agree_on_inputs(input_reader, tmp_path, control, grid)
    (tmp_path / "OUTRESC.TXT").write_bytes(restart)
    _agree_on_result_file(export_tool, str(tmp_path / "OUTRESC.TXT"), tmp_path)
