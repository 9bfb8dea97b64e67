"""The heat transfer figures per wall, on small runs of the program with and
without a wall file."""

import os

import pytest

from conftest import ROOT, run_solver
from ductflow import figures, readers, writers

CONTROL = """{title}
F F F {axisym} F F F
600 5 5 2 2 1.0E-5 1.0E10 0.92
1.0 0.02 1.0 0.0 0.0 0.0 0.0 0.0 0.0
1.0 0.0 0.0 1.0 0.0 0.0
1 1 1.0 0.0
T T T T
0.8 0.8 0.2 1.0
0.2 0.2 0.2 0.2
5 5 20 5
1.0 1.0 1.0 1.0
"""


def grid(ni, nj, length):
    xs = [length * k / (ni - 2) for k in range(ni - 1)] + [length]
    ys = [k / (nj - 2) for k in range(nj - 1)] + [1.0]
    return "1\n1\n{}\n{}\n1\n{}\n{}\n".format(
        ni, nj, " ".join(map(repr, xs)), " ".join(map(repr, ys))
    )


def run_case(solver, folder, axisym, walls=None):
    (folder / "DCPIPEC").write_text(CONTROL.format(title="WALLS", axisym="T" if axisym else "F"))
    (folder / "GRID.INP").write_text(grid(32, 10, 12.0))
    if walls is not None:
        (folder / "WALLS.INP").write_text(walls)
    p = run_solver(solver, folder)
    assert p.returncode == 0, p.stderr
    return figures.load_run(str(folder))


def test_a_pipe_without_a_heated_wall_has_no_nusselt_number(solver, tmp_path, capsys):
    run = run_case(solver, tmp_path, axisym=True)
    assert figures.heated_columns(run, "south") == []  # the axis
    assert figures.heated_columns(run, "north") == []  # adiabatic
    assert figures.wall_stations(run, "south") == figures.wall_stations(run, "north") == []
    assert figures.main([str(tmp_path), "--x", "8", "--along"]) == 0
    assert "Nu" not in capsys.readouterr().out


def test_a_heated_section_of_a_pipe_wall(solver, tmp_path, capsys):
    run = run_case(solver, tmp_path, axisym=True, walls="3 0 0 0 0\n1 0 3 9 0\n")
    assert figures.hydraulic_diameter(run) == 2.0
    cols = figures.heated_columns(run, "north")
    # Cell centres on the ends of the range are inside it, here and in the solver.
    assert [run.x_node[i] for i in (cols[0], cols[-1])] == [3.0, 9.0]
    wall = [run.t[run.ij(i, run.nj)] for i in range(cols[0] - 1, cols[-1] + 2)]
    assert wall[0] > 0.9 and wall[-1] > 0.0 and set(wall[1:-1]) == {0.0}
    stations = figures.wall_stations(run, "north")
    assert [st.x for st in stations] == [run.x_node[i] for i in cols]
    assert all(st.t_wall == 0.0 and st.heat_flux < 0.0 and st.nusselt > 3.0 for st in stations)
    # Outside the section the wall is adiabatic: its nodes copy their cells'.
    for i in (2, cols[0] - 1, cols[-1] + 1, run.i_end):
        assert run.t[run.ij(i, run.nj)] == pytest.approx(run.t[run.ij(i, run.j_end)], abs=1e-5)
    eb = figures.energy_balance(run)
    assert eb.south_heat == 0.0 and eb.north_heat < 0.0
    assert abs(eb.imbalance) < 1e-4 * abs(eb.north_heat)
    assert figures.main([str(tmp_path), "--x", "6", "--along"]) == 0
    out = capsys.readouterr().out
    assert "Nu (north wall)" in out and "Nu (south wall)" not in out
    assert "north wall: x, heat flux, t_wall, t_bulk, Nu" in out


def test_a_flux_wall_holds_the_temperature_its_flux_implies(solver, tmp_path):
    run = run_case(solver, tmp_path, axisym=False, walls="2 0.25 0 99 0\n3 0 0 0 0\n")
    assert figures.wall_stations(run, "north") == []
    k = 0.02
    for i in figures.heated_columns(run, "south"):
        tw, tc = run.t[run.ij(i, 1)], run.t[run.ij(i, 2)]
        assert k * (tw - tc) / (run.y_node[2] - run.y_node[1]) == pytest.approx(0.25, rel=1e-5)
    eb = figures.energy_balance(run)
    assert eb.south_heat == pytest.approx(0.25 * 12.0, rel=1e-6)
    assert abs(eb.imbalance) < 1e-4 * eb.south_heat


def test_wall_file_with_stations(tmp_path):
    path = tmp_path / "WALLS.INP"
    path.write_text("1 0 0 5 2   south, two stations\n0 1\n4,\n 3\n0 0 0 0 0\n")
    walls = readers.read_walls(str(path))
    assert walls.south.kind == 1 and walls.south.stations == [(0.0, 1.0), (4.0, 3.0)]
    assert walls.north.kind == 0
    assert [figures.wall_value_at(walls.south, x) for x in (-1, 1, 9)] == [1.0, 1.5, 3.0]
    path.write_text("1 0 0 5 0\n")
    with pytest.raises(readers.FormatError, match="north wall: the file ends after line 1"):
        readers.read_walls(str(path))


def test_a_wall_of_stretches(solver, tmp_path):
    # North: insulated to x = 3.2, the flux 0.25 to x = 6, then at t = 0;
    # the stretches meet on grid lines.
    walls = "3 0 0 0 0\n4 0 0 0 3\n3 0 0 3.2 0\n2 0.25 3.2 6 1\n4 0.25\n1 0 6 99 0\n"
    run = run_case(solver, tmp_path, axisym=False, walls=walls)
    stretches = run.walls.north.stretches
    assert [w.kind for w in stretches] == [3, 2, 1] and stretches[1].stations == [(4.0, 0.25)]
    assert writers.walls_text([run.walls.south, run.walls.north]) == (
        "3 0 0 0 0\n4 0 0 0 3\n3 0 0 3.2 0\n2 0.25 3.2 6 1\n4 0.25\n1 0 6 99 0\n"
    )
    cols = figures.heated_columns(run, "north")
    assert cols == [i for i in range(2, run.i_end + 1) if run.x_node[i] >= 3.2]
    k = 0.02
    for i in range(2, run.i_end + 1):
        tw, tc = run.t[run.ij(i, run.nj)], run.t[run.ij(i, run.j_end)]
        if run.x_node[i] < 3.2:
            assert i not in cols and tw == pytest.approx(tc, abs=1e-5)
        elif run.x_node[i] < 6.0:
            assert figures.wall_heat_flux(run, i, "north") == 0.25
            assert k * (tw - tc) / (run.y_node[run.nj] - run.y_node[run.j_end]) == pytest.approx(
                0.25, rel=1e-4
            )
        else:
            assert tw == 0.0 and figures.wall_heat_flux(run, i, "north") < 0.0
    eb = figures.energy_balance(run)
    assert abs(eb.imbalance) < 1e-4 * abs(eb.north_heat)


def test_nusselt_picture(solver, tmp_path):
    pytest.importorskip("matplotlib", reason="the picture needs matplotlib")
    run_case(solver, tmp_path, axisym=True, walls="3 0 0 0 0\n1 0 3 9 0\n")
    png = tmp_path / "nu.png"
    assert figures.main([str(tmp_path), "--nusselt-png", str(png)]) == 0
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    import matplotlib.pyplot as plt

    run = figures.load_run(str(tmp_path))
    fig = figures.nusselt_figure(run, 2.0)
    try:
        nu, temps = fig.axes
        assert "WALLS" in fig._suptitle.get_text()
        assert nu.get_ylabel() == "Nu (on L = 2, input units)"
        assert temps.get_xlabel() == "x (input units)" and temps.get_ylabel() == "t (input units)"
        labels = [line.get_label() for line in nu.get_lines()]
        assert "developed 3.657 (pipe, wall at a temperature)" in labels
        labels = [line.get_label() for line in temps.get_lines()]
        assert labels == ["north wall temperature", "bulk temperature"]
    finally:
        plt.close(fig)


# The classical cases the figures know a developed Nusselt number for, and
# cases that are none of them: (walls file or None, axisymmetric, developed
# value expected on each wall).
DEVELOPED = [
    ("plates, both at one temperature", "1 0 0 99 0\n1 0 0 99 0\n", False, (7.541, 7.541)),
    ("plates, one flux through both", "2 -0.1 0 99 0\n2 -0.1 0 99 0\n", False, (8.235, 8.235)),
    ("plates, one at a temperature", None, False, (4.861, None)),
    ("plates, a flux through one", "3 0 0 0 0\n2 -0.1 0 99 0\n", False, (None, 5.385)),
    ("pipe, wall temperature", "3 0 0 0 0\n1 0 0 99 0\n", True, (None, 3.657)),
    ("pipe, wall heat flux", "3 0 0 0 0\n2 -0.1 0 99 0\n", True, (None, 4.364)),
    ("plates, two temperatures", "1 0 0 99 0\n1 0.5 0 99 0\n", False, (None, None)),
    ("plates, two fluxes", "2 -0.1 0 99 0\n2 -0.2 0 99 0\n", False, (None, None)),
    ("plates, a varying temperature", "1 0 0 99 2\n0 0\n12 0.5\n3 0 0 0 0\n", False, (None, None)),
    (
        "plates, a flux stretch after an insulated one",
        "3 0 0 0 0\n4 0 0 0 2\n3 0 0 2 0\n2 -0.1 2 99 0\n",
        False,
        (None, 5.385),
    ),
    (
        "plates, a flux stretch, then a temperature stretch",
        "3 0 0 0 0\n4 0 0 0 2\n2 -0.1 0 6 0\n1 0 6 99 0\n",
        False,
        (None, None),
    ),
]


@pytest.mark.parametrize(
    "walls, axisym, expected", [c[1:] for c in DEVELOPED], ids=[c[0] for c in DEVELOPED]
)
def test_developed_nusselt_numbers_of_the_classical_cases(
    solver, tmp_path, walls, axisym, expected
):
    run = run_case(solver, tmp_path, axisym=axisym, walls=walls)
    i = figures.default_column(run)
    for wall, want in zip(figures.WALLS, expected):
        dev = figures.developed_nusselt(run, i, wall)
        assert (dev and dev[0]) == want, wall
        if want is not None:
            # The coarse run at the default station is developed: its local
            # value lies near the table's, far nearer than any other case's.
            assert figures.nusselt(run, i, figures.hydraulic_diameter(run), wall) == pytest.approx(
                want, rel=0.06
            )
            # On another length scale the Nusselt number scales with it.
            assert figures.developed_nusselt(run, i, wall, 1.0)[0] == pytest.approx(
                want / figures.hydraulic_diameter(run)
            )


def test_the_default_station_is_clear_of_the_outlet_and_named(solver, tmp_path, capsys):
    run = run_case(solver, tmp_path, axisym=True, walls="3 0 0 0 0\n1 0 0 99 0\n")
    i = figures.default_column(run)
    assert abs(run.x_node[i] - 0.9 * 12.0) <= 0.5 * (run.x[i] - run.x[i - 1])
    assert figures.main([str(tmp_path)]) == 0
    out = capsys.readouterr().out
    assert f"station x            {run.x_node[i]:.6g} (column i = {i}; by default 0.9" in out
    assert "f Re developed       64 (laminar, pipe;" in out
    assert "Nu developed         3.657 (pipe, wall at a temperature;" in out
    assert "x* (north wall)" in out


def test_the_heat_flux_example_of_the_input_description(solver, tmp_path):
    # docs/input.md: plates 1 apart, Re = 100 on Dh = 2, Pr = 0.7, the flux
    # 0.1176 through both walls holds them 1 above the bulk temperature,
    # which rises by 0.235 per unit length.
    (tmp_path / "DCPIPEC").write_text(
        CONTROL.format(title="FLUX", axisym="F").replace("1.0 0.02 1.0 0.0", "1.0 0.02 0.7 0.0")
    )
    (tmp_path / "GRID.INP").write_text(grid(62, 20, 12.0))
    (tmp_path / "WALLS.INP").write_text("2 0.1176 0 1e6 0\n2 0.1176 0 1e6 0\n")
    p = run_solver(solver, tmp_path)
    assert p.returncode == 0, p.stderr
    run = figures.load_run(str(tmp_path))
    i = figures.default_column(run)
    i0 = run.column_at(6.0)
    rise = (figures.bulk_temperature(run, i) - figures.bulk_temperature(run, i0)) / (
        run.x_node[i] - run.x_node[i0]
    )
    assert rise == pytest.approx(2 * 0.1176, rel=2e-3)
    difference = figures.wall_temperature(run, i, "south") - figures.bulk_temperature(run, i)
    assert difference == pytest.approx(1.0, rel=0.01)


def test_a_duct_with_a_solid_block_is_no_classical_case(solver, tmp_path, capsys):
    # The heated plates of the table with a rib on the insulated wall.
    (tmp_path / "BLOCKS.INP").write_text("1 0\n4 5 0.8 2 0 0\n")
    run = run_case(solver, tmp_path, axisym=False)
    assert figures.developed_nusselt(run, figures.default_column(run), "south") is None
    assert figures.main([str(tmp_path)]) == 0
    out = capsys.readouterr().out
    assert "Nu (south wall)" in out and "developed" not in out


def test_the_tool_ends_quietly_when_its_reader_stops_early(solver, tmp_path):
    import subprocess
    import sys

    run_case(solver, tmp_path, axisym=True, walls="3 0 0 0 0\n1 0 3 9 0\n")
    tool = os.path.join(ROOT, "tools", "study", "ductflow-figures")
    p = subprocess.Popen(
        [sys.executable, tool, str(tmp_path), "--along"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    p.stdout.readline()
    p.stdout.close()
    err = p.stderr.read()
    p.wait(timeout=60)
    assert err == b""
