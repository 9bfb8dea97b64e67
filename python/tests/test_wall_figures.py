"""The heat transfer figures per wall, on small runs of the program with and
without a wall file."""

import pytest

from conftest import run_solver
from ductflow import figures, readers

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
    with pytest.raises(readers.FormatError, match="north wall: 0 of 5 values"):
        readers.read_walls(str(path))


def test_nusselt_picture(solver, tmp_path):
    pytest.importorskip("matplotlib", reason="the picture needs matplotlib")
    run_case(solver, tmp_path, axisym=True, walls="3 0 0 0 0\n1 0 3 9 0\n")
    png = tmp_path / "nu.png"
    assert figures.main([str(tmp_path), "--nusselt-png", str(png)]) == 0
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
