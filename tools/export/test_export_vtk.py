#!/usr/bin/python3
"""ductflow-export output opened with VTK's own XML readers (the ones
ParaView uses for .vts files) and the CSV read back with the csv module.

usage: test_export_vtk.py PATH-TO-ductflow-export
Exits with 77 (skipped) when the vtk module cannot be imported.
"""
import csv
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

try:
    from vtkmodules.vtkIOXML import vtkXMLStructuredGridReader
except ImportError:
    try:
        from vtk import vtkXMLStructuredGridReader
    except ImportError:
        print("vtk not available: skipped")
        sys.exit(77)

EXPORT = os.path.abspath(sys.argv[1])
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def frame(data):
    out = b""
    while len(data) > 128:
        out += b"\x81" + data[:128] + b"\x81"
        data = data[128:]
    return out + bytes([len(data)]) + data + bytes([len(data)])


def value(field, ij):
    return f32(field * 100.0 + 0.25 * ij + 0.1)


def record(step, time, ni, nj, restart):
    """Payload with x(i) = i-1, y(j) = 2(j-1), xNode = x + 0.5,
    yNode = y + 1 and distinct node values."""
    n = ni * nj
    b = struct.pack("<if5i", step, time, ni, nj, ni - 1, nj - 1, n)
    nodes = [(i, j) for i in range(1, ni + 1) for j in range(1, nj + 1)]
    b += b"".join(struct.pack("<f", i - 1) for i, j in nodes)
    b += b"".join(struct.pack("<f", 2 * (j - 1)) for i, j in nodes)
    b += b"".join(struct.pack("<f", i - 0.5) for i, j in nodes)
    b += b"".join(struct.pack("<f", 2 * j - 1) for i, j in nodes)
    for a in range(1, (9 if restart else 6) + 1):
        b += b"".join(struct.pack("<f", value(a + step, ij)) for ij in range(1, n + 1))
    return b


FIELDS = {"massFluxE": 1, "massFluxN": 2, "u": 3, "v": 4, "p": 5, "t": 6}


def load_vts(path):
    r = vtkXMLStructuredGridReader()
    r.SetFileName(path)
    r.Update()
    return r.GetOutput()


def check_grid(path, ni, nj, step, time):
    g = load_vts(path)
    check(g.GetDimensions() == (ni, nj, 1), f"{path}: dimensions {g.GetDimensions()}")
    check(g.GetNumberOfPoints() == ni * nj, f"{path}: {g.GetNumberOfPoints()} points")
    pd = g.GetPointData()
    names = sorted(pd.GetArrayName(k) for k in range(pd.GetNumberOfArrays()))
    check(names == sorted(list(FIELDS) + ["velocity"]), f"{path}: arrays {names}")
    check(pd.GetVectors().GetName() == "velocity", f"{path}: no velocity vectors")
    tv = g.GetFieldData().GetArray("TimeValue")
    check(tv is not None and tv.GetValue(0) == f32(time), f"{path}: TimeValue")
    for i in range(1, ni + 1):
        for j in range(1, nj + 1):
            pid = (j - 1) * ni + (i - 1)  # VTK: i fastest
            ij = (i - 1) * nj + j  # solver: j fastest
            x, y, z = g.GetPoint(pid)
            check((x, y, z) == (i - 0.5, 2 * j - 1, 0), f"{path}: point {i},{j} = {x},{y}")
            for name, a in FIELDS.items():
                got = pd.GetArray(name).GetValue(pid)
                check(got == value(a + step, ij), f"{path}: {name}({i},{j}) = {got}")
            vel = pd.GetArray("velocity").GetTuple3(pid)
            check(
                vel == (value(3 + step, ij), value(4 + step, ij), 0.0),
                f"{path}: velocity({i},{j}) = {vel}",
            )


def run(args, cwd):
    p = subprocess.run([EXPORT] + args, cwd=cwd, capture_output=True, text=True)
    check(p.returncode == 0, f"ductflow-export {args}: {p.stderr}")


with tempfile.TemporaryDirectory() as d:
    # Restart file: one record of a 5 x 4 grid.
    with open(os.path.join(d, "OUTRESC.TXT"), "wb") as f:
        f.write(b"K" + frame(record(2, 1.0, 5, 4, True)) + b"\x82")
    run(["--vts", "--csv", "OUTRESC.TXT"], d)
    check_grid(os.path.join(d, "OUTRESC.vts"), 5, 4, 2, 1.0)
    with open(os.path.join(d, "OUTRESC.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    check(len(rows) == 20, f"CSV rows: {len(rows)}")
    for r in rows:
        i, j = int(r["i"]), int(r["j"])
        ij = (i - 1) * 4 + j
        check(float(r["x"]) == i - 0.5 and float(r["y"]) == 2 * j - 1, f"CSV x, y at {i},{j}")
        for name, a in FIELDS.items():
            check(f32(float(r[name])) == value(a + 2, ij), f"CSV {name}({i},{j}) = {r[name]}")

    # Unsteady results file: three records, a .vts each and the collection.
    times = [0.1, 0.2, 0.30000001]
    with open(os.path.join(d, "RUN.RES"), "wb") as f:
        f.write(
            b"K"
            + b"".join(frame(record(s + 1, t, 3, 6, False)) for s, t in enumerate(times))
            + b"\x82"
        )
    run(["-o", "run", "RUN.RES"], d)
    coll = ET.parse(os.path.join(d, "run.pvd")).getroot()
    check(coll.get("type") == "Collection", "pvd type")
    sets = coll.findall("./Collection/DataSet")
    check(
        [f32(float(s.get("timestep"))) for s in sets] == [f32(t) for t in times],
        f"pvd times {[s.get('timestep') for s in sets]}",
    )
    for k, s in enumerate(sets):
        check(s.get("file") == f"run_{k + 1:04d}.vts", f"pvd file {s.get('file')}")
        check_grid(os.path.join(d, s.get("file")), 3, 6, k + 1, times[k])

    # Plot file in the program's layout.
    lines = [" VARIABLES=X,Y,U,V,P,T", " ZONE I=          2J=          3F=POINT"]
    for j in range(1, 4):
        for i in range(1, 3):
            lines.append(f"{i:16.6f}{j:16.6f}{0.5:16.6f}{-0.25:16.6f}")
            lines.append(f"{10 * i + j:16.6f}{300.0:16.6f}")
    with open(os.path.join(d, "OUTPUTC.PLT"), "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    run(["OUTPUTC.PLT"], d)
    g = load_vts(os.path.join(d, "OUTPUTC.vts"))
    check(g.GetDimensions() == (2, 3, 1), f"plot: dimensions {g.GetDimensions()}")
    pd = g.GetPointData()
    check(pd.GetArray("massFluxE") is None, "plot file has no mass fluxes")
    check(
        [pd.GetArray("p").GetValue(k) for k in range(6)] == [11, 21, 12, 22, 13, 23],
        "plot: p in VTK point order",
    )
    check(g.GetPoint(5) == (2.0, 3.0, 0.0), f"plot: last point {g.GetPoint(5)}")

with tempfile.TemporaryDirectory() as d:
    # A run with solid blocks: the block file beside the restart file hides
    # the interior nodes whose cell centre lies in a block (here the nodes
    # (3, 2) and (4, 2), at x = 2.5 and 3.5, y = 3), blanking their cells.
    with open(os.path.join(d, "OUTRESC.TXT"), "wb") as f:
        f.write(b"K" + frame(record(2, 1.0, 6, 5, True)) + b"\x82")
    with open(os.path.join(d, "BLOCKS.INP"), "w") as f:
        f.write("1 0   one block\n2.5, 3.5 1*2\n4.5 0 0   x, y, insulated\n")
    run(["OUTRESC.TXT"], d)
    g = load_vts(os.path.join(d, "OUTRESC.vts"))
    ghost = g.GetPointData().GetArray("vtkGhostType")
    check(ghost is not None, "blocks: no vtkGhostType array")
    if ghost is not None:
        hidden = [(k % 6 + 1, k // 6 + 1) for k in range(30) if ghost.GetValue(k) == 2]
        check(hidden == [(3, 2), (4, 2)], f"blocks: hidden nodes {hidden}")
        blank = [c for c in range(g.GetNumberOfCells()) if not g.IsCellVisible(c)]
        check(len(blank) == 6, f"blocks: {len(blank)} cells blanked")

print("FAILED" if failures else "passed", len(failures), "failures")
sys.exit(1 if failures else 0)
