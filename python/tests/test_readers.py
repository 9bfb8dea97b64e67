"""The readers on the program's own files and on hand-made broken ones."""
import os
import re
import shutil
import struct

import numpy as np
import pytest

from conftest import binary_file, run_solver
from ductflow import figures, readers


@pytest.fixture(scope="module")
def startup_run(solver, root, tmp_path_factory):
    """The unsteady start-up example, cut to four time steps on its grid:
    a listing of several steps, a plot file, a restart record and an
    unsteady results file of one record per step."""
    d = tmp_path_factory.mktemp("startup")
    src = os.path.join(root, "examples", "unsteady-startup")
    shutil.copy(os.path.join(src, "GRID.INP"), d)
    lines = open(os.path.join(src, "DCPIPEC")).read().splitlines()
    lines[5] = "4 1 0.25 1.0"
    (d / "DCPIPEC").write_text("\n".join(lines) + "\n")
    p = run_solver(solver, d, b"STARTUP.RES\n")
    assert p.returncode == 0, p.stderr
    return str(d)


def test_every_format_of_one_run_agrees(startup_run):
    d = startup_run
    control = readers.read_control(os.path.join(d, "DCPIPEC"))
    assert control.unsteady and control.num_time_steps == 4 and control.max_outer == 50
    assert control.unsteady_file == "STARTUP.RES"
    plot = readers.read_plot(os.path.join(d, "OUTPUTC.PLT"))
    restart = readers.read_restart(os.path.join(d, "OUTRESC.TXT"))
    records = readers.read_unsteady(os.path.join(d, "STARTUP.RES"))
    listing = readers.read_listing(os.path.join(d, "OUTC.TXT"))
    assert (plot.ni, plot.nj) == (restart.ni, restart.nj) == (42, 22)
    assert [r.time_step for r in records] == [1, 2, 3, 4]
    assert restart.time_step == 5
    assert list(listing.times) == [0.25, 0.5, 0.75, 1.0]
    assert sorted(set(listing.step.tolist())) == [1, 2, 3, 4]
    assert listing.residuals.shape == (len(listing), 4)
    assert len(listing.outer_iterations()) == 4
    # The study's quick reading of the steps' ends gives the same rows.
    end = readers.read_listing_end(os.path.join(d, "OUTC.TXT"))
    assert end.outer_iterations == listing.outer_iterations()
    assert end.last_iteration == listing.iteration[-1]
    assert end.last_residuals == tuple(listing.residuals[-1])
    # The plot file holds the last step's fields, rounded to 7 digits.
    u_plot = plot.u.T.ravel()  # ij order
    assert np.allclose(u_plot, restart.fields["u"][1:], rtol=1e-6, atol=1e-12)
    assert np.array_equal(records[-1].fields["u"], restart.fields["u"])
    assert restart.x[1] == 0.0 and restart.x[restart.ni] == 10.0
    # Figures from the plot file alone and from the restart record agree.
    a = figures.load_run(d)
    b = figures.load_run(d, use_restart=False)
    c = figures.load_run(d, plot_file=False)
    i = a.column_at(9.0)
    assert figures.mean_velocity(a, i) == pytest.approx(figures.mean_velocity(b, i), rel=1e-6)
    assert figures.mean_velocity(a, i) == figures.mean_velocity(c, i)
    # Read plain, without numpy, the record holds the same values, and a run
    # loaded so gives the same figures to the bit.
    plain = readers.read_restart(os.path.join(d, "OUTRESC.TXT"), plain=True)
    for name in ("x", "y", "x_node", "y_node"):
        assert list(getattr(plain, name)) == getattr(restart, name).tolist()
    assert {k: list(v) for k, v in plain.fields.items()} == {
        k: v.tolist() for k, v in restart.fields.items()
    }
    p = figures.load_run(d, plot_file=False, plain=True)
    for figure in (figures.mean_velocity, figures.peak_velocity, figures.bulk_temperature):
        assert figure(p, i) == figure(c, i)
    assert figures.darcy_f_re(p, i, 2.0) == figures.darcy_f_re(c, i, 2.0)
    assert figures.entrance_length(p) == figures.entrance_length(c)
    assert figures.energy_balance(p) == figures.energy_balance(c)
    assert figures.largest_cell_imbalance(p) == figures.largest_cell_imbalance(c)


def test_binary_format_constants_are_the_solvers(root):
    """Every constant of the C++ header of the binary format has its twin of
    the same value in the readers (kFileMark as FILE_MARK)."""
    with open(os.path.join(root, "src", "records", "binary_format.h")) as f:
        header = f.read()
    found = re.findall(r"inline constexpr [\w:]+(?: \w+)? k(\w+) = ([0-9']+);", header)
    assert found, "no constants found in the header"
    cpp = {
        re.sub(r"(?<!^)(?=[A-Z])", "_", name).upper(): int(v.replace("'", "")) for name, v in found
    }
    py = {name: getattr(readers, name) for name in cpp if hasattr(readers, name)}
    assert py == cpp


def test_binary_records_split_into_segments(tmp_path):
    p = tmp_path / "f.bin"
    a, b = bytes(range(256)) + b"xyz", b""
    p.write_bytes(binary_file(a, b, bytes(128)))
    assert readers.read_binary_records(str(p)) == [a, b, bytes(128)]


@pytest.mark.parametrize(
    "name,content,message",
    [
        ("OUTPUTC.PLT", "VARIABLES=X,Y\n", "line 1: not a plot file"),
        ("OUTPUTC.PLT", " VARIABLES=X,Y,U,V,P,T\n ZONE I= 3\n", "line 2: not a zone record"),
        (
            "OUTPUTC.PLT",
            " VARIABLES=X,Y,U,V,P,T\n ZONE I=  2J=  2F=POINT\n 1 2 3 4\n",
            "0 of 4 nodes: the plot file is cut short",
        ),
        ("OUTRESC.TXT", b"X\x82", "no file mark"),
        ("OUTRESC.TXT", b"K\x05abc", "broken segment at byte 1"),
        # cut off right after a full segment that the record continues after
        ("OUTRESC.TXT", b"K\x81" + bytes(128) + b"\x81", "broken segment at byte 131"),
        (
            "OUTRESC.TXT",
            binary_file(struct.pack("<ifiiiii", 1, 0.0, 3, 3, 2, 2, 9)),
            "no restart record of 3 x 3 nodes",
        ),
        ("OUTRESC.TXT", b"K\x82", "no record"),
    ],
)
def test_broken_files_are_refused_naming_the_file(tmp_path, name, content, message):
    p = tmp_path / name
    (p.write_bytes if isinstance(content, bytes) else p.write_text)(content)
    read = readers.read_plot if name.endswith("PLT") else readers.read_restart
    with pytest.raises(readers.FormatError, match=message) as e:
        read(str(p))
    assert str(e.value).startswith(str(p))


def test_solver_trace_groups_sweeps_by_solve_and_outer_iteration(solver, root, tmp_path):
    """The trace case of three outer iterations: one solve per solved
    variable each, the first sum of a solve is the listing's residual."""
    src = os.path.join(root, "examples", "heated-channel")
    shutil.copy(os.path.join(src, "GRID.INP"), tmp_path)
    lines = open(os.path.join(src, "DCPIPEC")).read().splitlines()
    flags = lines[1].split()
    flags[2] = "T"
    lines[1] = " ".join(flags[:7])
    record3 = lines[2].split()
    record3[0] = "3"
    lines[2] = " ".join(record3)
    (tmp_path / "DCPIPEC").write_text("\n".join(lines) + "\n")
    p = run_solver(solver, tmp_path, b"")
    assert p.returncode == 0, p.stderr
    path = str(tmp_path / "OUTC.TXT")
    trace = readers.read_solver_trace(path)
    listing = readers.read_listing(path)
    assert len(trace) == 3
    for solves, residuals in zip(trace, listing.residuals):
        assert len(solves) == 4
        assert all(len(sweeps) >= 1 for sweeps in solves)
        firsts = np.array([sweeps[0] for sweeps in solves])
        np.testing.assert_allclose(firsts, residuals, rtol=1e-4)
