"""The case writer against the program's own reader: a TOML case of a
bundled example gives the example's grid file, and the program run on the
written control file gives the same listing, plot file and restart record as
on the example's hand-written one. Then the refusals, as one table."""
import json
import os
import shutil

import pytest

from conftest import HERE, run_solver
from ductflow import case as C

OUTPUTS = ("OUTC.TXT", "OUTPUTC.PLT", "OUTRESC.TXT")


@pytest.mark.parametrize("example", ["channel", "heated-channel", "pipe"])
def test_toml_case_reads_as_the_example(solver, root, tmp_path, example):
    ex = os.path.join(root, "examples", example)
    mine, theirs = tmp_path / "toml", tmp_path / "example"
    c = C.derive(C.load(os.path.join(HERE, "cases", f"{example}.toml")))
    C.write(c, str(mine))
    assert (mine / "GRID.INP").read_bytes() == open(os.path.join(ex, "GRID.INP"), "rb").read()
    shutil.copytree(ex, theirs)
    for d in (mine, theirs):
        p = run_solver(solver, d)
        assert p.returncode == 0, p.stderr
    for name in OUTPUTS:
        assert (mine / name).read_bytes() == (theirs / name).read_bytes(), name


def test_walls_read_back_by_the_program(solver, tmp_path):
    """A case with both walls heated writes a wall file that the program
    runs with and that reads back as written."""
    from ductflow import readers

    c = C.derive(
        {
            "geometry": {"shape": "annulus", "length": 4.0, "radius": 1.0, "radius_ratio": 0.5},
            "grid": {"nx": 16, "ny": 8},
            "flow": {"reynolds": 50.0, "prandtl": 0.7},
            "walls": {
                "south": {
                    "kind": "heat_flux",
                    "value": 0.5,
                    "x_start": 1.0,
                    "stations": [[1.0, 0.25], [3.0, 0.75]],
                },
                "north": {"kind": "temperature", "value": 2.0, "x_end": 3.5},
            },
        }
    )
    C.write(c, str(tmp_path))
    p = run_solver(solver, tmp_path)
    assert p.returncode == 0, p.stderr
    w = readers.read_walls(str(tmp_path / "WALLS.INP"))
    assert (w.south.kind, w.south.x_start, w.south.x_end) == (2, 1.0, 4.0)
    assert w.south.stations == [(1.0, 0.25), (3.0, 0.75)]
    assert (w.north.kind, w.north.value, w.north.x_end) == (1, 2.0, 3.5)
    assert "NORTH WALL" in (tmp_path / "OUTC.TXT").read_text()


def test_blocks_read_back_by_the_program(solver, tmp_path):
    """A step and ribs from named parameters: the block file the program
    runs with, read back as written, the reference node moved off the step
    and the inflow taken over the open part of the inlet."""
    from ductflow.blocks import read_blocks

    c = C.derive(
        {
            "geometry": {"shape": "channel", "length": 4.0, "height": 1.0},
            "grid": {"nx": 32, "ny": 8},
            "flow": {"reynolds": 100.0},
            "inlet": {"profile": "developed"},
            "blocks": {
                "step_height": 0.5,
                "rib_height": 0.25,
                "rib_width": 0.25,
                "rib_pitch": 1.0,
                "rib_count": 2,
                "rib_start": 1.5,
                "rib_wall": "north",
            },
        }
    )
    assert c.reference == (2, 6) and c.inflow == pytest.approx(0.5)
    C.write(c, str(tmp_path))
    p = run_solver(solver, tmp_path)
    assert p.returncode == 0, p.stderr
    b = read_blocks(str(tmp_path / "BLOCKS.INP"))
    assert b.developed_inlet
    assert [(k.x_start, k.x_end, k.y_start, k.y_end) for k in b.blocks] == [
        (-4.0, 0.125, -1.0, 0.5),
        (1.5, 1.75, 0.75, 2.0),
        (2.5, 2.75, 0.75, 2.0),
    ]
    assert "SOLID BLOCK" in (tmp_path / "OUTC.TXT").read_text()


def test_blocks_take_their_heat():
    """A solid rectangle's heat kind and value reach the block file."""
    c = C.derive(
        with_(
            heat={"solve": True},
            blocks__solids=[
                [-1.0, 5.0, -1.0, 0.25, "conducting", 0.625],
                [1.0, 2.0, 0.75, 2.0, "temperature", 2.5],
                [3.0, 3.5, 0.5, 0.75],
            ],
        )
    )
    assert c.blocks.splitlines()[1:] == [
        "-1 5 -1 0.25 2 0.625",
        "1 2 0.75 2 1 2.5",
        "3 3.5 0.5 0.75 0 0",
    ]


BASE = {
    "geometry": {"shape": "channel", "length": 4.0, "height": 1.0},
    "grid": {"nx": 8, "ny": 4},
    "flow": {"reynolds": 100.0},
}


def with_(**changes):
    t = {k: dict(v) for k, v in BASE.items()}
    for dotted, value in changes.items():
        sec, _, key = dotted.partition("__")
        if value is None:
            t[sec].pop(key)
        elif key:
            t.setdefault(sec, {})[key] = value
        else:
            t[sec] = value
    return t


@pytest.mark.parametrize(
    "table,key,reason",
    [
        (with_(geometry__hieght=1.0), "geometry.hieght", "unknown key"),
        (with_(flow__reynolds=None), "flow.reynolds", "missing"),
        (with_(grid__nx=None), "grid.nx", "missing"),
        (with_(geometry__shape="duct"), "geometry.shape", "not one of channel, pipe, annulus"),
        (with_(geometry__radius=1.0), "geometry.radius", "does not belong to a channel"),
        (
            with_(geometry={"shape": "annulus", "length": 4.0, "radius": 1.0, "inner_radius": 1.5}),
            "geometry.inner_radius",
            "must be below geometry.radius",
        ),
        (
            with_(
                geometry={
                    "shape": "annulus",
                    "length": 4.0,
                    "radius": 1.0,
                    "inner_radius": 0.5,
                    "radius_ratio": 0.5,
                }
            ),
            "geometry.radius_ratio",
            "not both",
        ),
        (with_(geometry__length=-1.0), "geometry.length", "must be positive"),
        (with_(grid__nx=2.5), "grid.nx", "must be a whole number"),
        (with_(grid__nx=3000, grid__ny=3000), "grid.nx", "exceed the 4000000 nodes"),
        (with_(grid__y_ratio=1.1, grid__y_tanh=2.0), "grid.y_tanh", "only one clustering law"),
        (with_(grid__y_towards="south"), "grid.y_towards", "needs y_ratio or y_tanh"),
        (with_(grid__nx=2000, grid__x_ratio=1.5), "grid.x_ratio", "beyond the range"),
        (with_(grid__nx=400, grid__x_ratio=1.5), "grid.x_ratio", "fall together"),
        (with_(grid__nx=40, grid__x_ratio=1.5), "grid.x_ratio", "below 1e-5 of the extent"),
        (with_(grid__ny=4, grid__y_tanh=6.0), "grid.y_tanh", "differ in size by a factor"),
        (with_(flow__viscosity=0.01, flow__velocity=1.0), "flow.velocity", "over-determine"),
        (
            with_(time={"steps": 10, "dt": 0.1}, flow__velocity=2.0),
            "flow.velocity",
            "unsteady run has the inlet velocity 1",
        ),
        (with_(time__write_results=True), "time.write_results", "needs an unsteady run"),
        (
            with_(numerics__convergence=1e-8, numerics__convergence_limit=1e-4),
            "numerics.convergence_limit",
            "not both",
        ),
        (with_(numerics__relaxation=[0.8, 0.8, 0.2]), "numerics.relaxation", "four numbers"),
        (with_(numerics__monitor=[1, 3]), "numerics.monitor", "not an interior node"),
        (
            with_(numerics__divergence_limit=1e-9),
            "numerics.divergence_limit",
            "above the convergence limit",
        ),
        (
            with_(
                walls={"south": {"kind": "heat_flux", "value": 1.0, "x_start": 3.0, "x_end": 1.0}}
            ),
            "walls.south.x_start",
            "must not lie beyond x_end",
        ),
        (
            with_(walls={"north": {"kind": "temperature", "stations": [[0, 1], [0, 2]]}}),
            "walls.north.stations",
            "increase strictly",
        ),
        (
            with_(
                geometry={"shape": "pipe", "length": 4.0, "radius": 1.0},
                walls={"south": {"kind": "temperature"}},
            ),
            "walls.south.kind",
            "is its axis",
        ),
        (
            with_(walls={"south": {"kind": "temperature"}}, heat={"solve": False}),
            "heat.solve",
            "needs the temperature solved",
        ),
        (with_(title="x" * 81), "title", "at most 80 characters"),
        # Blocks: what belongs together, and blocks the grid can hold.
        (with_(inlet__profile="parabolic"), "inlet.profile", "not one of uniform, developed"),
        (with_(blocks__step_height=1.0), "blocks.step_height", "below the duct's height 1"),
        (with_(blocks__step_length=1.0), "blocks.step_length", "belongs to a step"),
        (with_(blocks__rib_width=0.5), "blocks.rib_width", "belongs to ribs"),
        (
            with_(blocks__rib_height=0.3, blocks__rib_width=0.5, blocks__rib_count=2),
            "blocks.rib_pitch",
            "missing",
        ),
        (
            with_(
                blocks__rib_height=0.3,
                blocks__rib_width=0.5,
                blocks__rib_count=2,
                blocks__rib_pitch=0.25,
            ),
            "blocks.rib_pitch",
            "at least the rib width",
        ),
        (with_(blocks__solids=[[1.0, 0.5, 0.0, 1.0]]), "blocks.solids", "must be a list of"),
        (with_(blocks__solids=[[1.1, 1.2, 0.0, 1.0]]), "blocks.solids", "holds no cell"),
        (
            with_(blocks__solids=[[1.0, 2.0, 0.0, 0.5, "hot", 1.0]]),
            "blocks.solids",
            '"temperature", t or "conducting", k',
        ),
        (
            with_(blocks__solids=[[1.0, 2.0, 0.0, 0.5, "conducting", 0.0]]),
            "blocks.solids",
            "k > 0",
        ),
        (
            with_(blocks__step_height=0.5, numerics__reference=[2, 2]),
            "numerics.reference",
            "lies in a solid block",
        ),
        # The settings file's keys, in the ranges the program accepts.
        (with_(numerics__preset="fast"), "numerics.preset", "'fast' is not one of speed"),
        (with_(numerics__pressure_solver="amg"), "numerics.pressure_solver", "'amg' is not one"),
        (with_(numerics__pressure_coupling=1), "numerics.pressure_coupling", "1 is not one"),
        (with_(numerics__pseudo_time_step="fast"), "numerics.pseudo_time_step", '"auto" or a'),
        (with_(numerics__pseudo_time_step=-0.1), "numerics.pseudo_time_step", "at least 0"),
        (with_(numerics__pseudo_time_step=1e39), "numerics.pseudo_time_step", "single-precision"),
        (with_(numerics__threads=0), "numerics.threads", "from 1 to 256, not 0"),
        (with_(numerics__threads=True), "numerics.threads", "from 1 to 256, not True"),
        (with_(numerics__append_results="yes"), "numerics.append_results", "true or false"),
        (with_(numerics__stop="relative"), "numerics.stop", "'relative' is not one"),
        (with_(numerics__tolerance=0.0), "numerics.tolerance", "must be positive, not 0"),
        (with_(numerics__tolerance=2.0), "numerics.tolerance", "at most 1, not 2"),
        (
            with_(numerics__tolerance="fast"),
            "numerics.tolerance",
            "must be \"auto\" or a number above 0 and at most 1, not 'fast'",
        ),
        (with_(numerics__on_stall="wait"), "numerics.on_stall", "'wait' is not one"),
        (
            with_(numerics__stop="specified", numerics__tolerance=1e-5),
            "numerics.tolerance",
            "belongs to the scaled stop",
        ),
        (
            with_(numerics__preset="specified", numerics__tolerance=1e-5),
            "numerics.tolerance",
            "belongs to the scaled stop",
        ),
        (
            with_(numerics__stop="scaled", numerics__convergence=1e-8),
            "numerics.convergence",
            "the limit of the specified stop",
        ),
    ],
)
def test_refusals_name_the_key_and_the_reason(table, key, reason):
    with pytest.raises(C.CaseError) as e:
        C.derive(table)
    assert e.value.key == key
    assert reason in e.value.reason


@pytest.mark.parametrize(
    "value",
    [
        0.1,
        1 / 3,
        1e-5,
        1.6e-4,
        123456789.0,
        1e10,
        50331648.0,  # a power of two times 3: the text lies on the rounding boundary
        2.0**-126,  # the smallest normal single and below it
        2.0**-149,
        3.4028234663852886e38,
        0.9999999,
    ],
)
def test_numbers_are_written_as_numpys_shortest_single_precision_text(value):
    np = pytest.importorskip("numpy")
    for v in (value, -value):
        x = np.float32(v)
        fixed = np.format_float_positional(x, unique=True, trim="-")
        sci = np.format_float_scientific(x, unique=True, trim="-", exp_digits=2)
        assert C.real_text(v) == (fixed if len(fixed) <= len(sci) else sci)


def test_derived_values_follow_the_geometry():
    c = C.derive(
        with_(
            geometry={
                "shape": "annulus",
                "length_in_diameters": 10.0,
                "radius": 1.0,
                "radius_ratio": 0.5,
            },
            walls={"north": {"kind": "heat_flux", "value": 2.0}},
        )
    )
    assert c.hydraulic_diameter == 1.0 and c.length == 10.0
    assert c.viscosity == pytest.approx(0.01)  # Re 100 on Dh = 1 at velocity 1
    assert c.solve_t and c.axisymmetric
    assert c.monitor == (7, 3)  # 90 % of the length, mid-height
    assert c.walls_text() == "0 0 0 10 0\n2 2 0 10 0\n"
    # the limit: 5e-8 of the inflow per cell; inflow per radian = 0.5 (1 - 0.25) / 2 ... times 1
    assert c.convergence_limit == pytest.approx(C.DEFAULT_CONVERGENCE * 0.375 * 32)


SPEED_FILE = (
    '# Written by ductflow-case: numerics.preset = "speed"\n[numerics]\n'
    'pressure_solver = "multigrid"\npressure_coupling = "simplec"\npseudo_time_step = "auto"\n'
)


@pytest.mark.parametrize(
    "numerics,settings_file,p_relaxation",
    [
        # A new case runs the speed preset, its pressure unrelaxed for SIMPLEC.
        ({}, SPEED_FILE + 'stop = "scaled"\ntolerance = "auto"\n', 1.0),
        ({"tolerance": "auto"}, SPEED_FILE + 'stop = "scaled"\ntolerance = "auto"\n', 1.0),
        (
            {"tolerance": 1e-6, "on_stall": "continue"},
            SPEED_FILE + 'stop = "scaled"\ntolerance = 1e-06\non_stall = "continue"\n',
            1.0,
        ),
        # A convergence limit asks for the specified stop, and no stall.
        ({"convergence_limit": 1e-4}, SPEED_FILE, 1.0),
        (
            {"relaxation": [0.8, 0.8, 0.5, 1.0]},
            SPEED_FILE + 'stop = "scaled"\ntolerance = "auto"\n',
            0.5,
        ),
        # The specified path: no settings file, the case folder of before.
        ({"preset": "specified"}, None, 0.2),
        ({"preset": "specified", "pressure_solver": "sip", "threads": "auto"}, None, 0.2),
        (
            {"preset": "specified", "pressure_coupling": "simplec", "threads": 4},
            '# Written by ductflow-case: numerics.preset = "specified"\n[numerics]\n'
            'pressure_coupling = "simplec"\nthreads = 4\n',
            1.0,
        ),
        (
            {"preset": "specified", "pseudo_time_step": 0.25, "append_results": True},
            '# Written by ductflow-case: numerics.preset = "specified"\n[numerics]\n'
            "pseudo_time_step = 0.25\nappend_results = true\n",
            0.2,
        ),
        (
            {"pseudo_time_step": 0, "stop": "specified", "on_stall": "stop"},
            '# Written by ductflow-case: numerics.preset = "speed"\n[numerics]\n'
            'pressure_solver = "multigrid"\npressure_coupling = "simplec"\non_stall = "stop"\n',
            1.0,
        ),
    ],
)
def test_settings_file_of_the_preset_and_the_keys_given(
    tmp_path, numerics, settings_file, p_relaxation
):
    c = C.derive(with_(numerics=numerics))
    assert c.files().get("ductflow.toml") == settings_file
    assert c.relaxation[2] == p_relaxation
    # A folder that held a settings file loses it with a case that has none.
    (tmp_path / "ductflow.toml").write_text("[numerics]\n")
    C.write(c, str(tmp_path))
    written = tmp_path / "ductflow.toml"
    assert (written.read_text() if written.exists() else None) == settings_file


def test_the_program_runs_with_the_settings_written(solver, tmp_path):
    """Every key the case writes is one the program reads, with the value
    meant: the run summary gives each from the file."""
    c = C.derive(with_(numerics={"on_stall": "continue", "threads": 2, "append_results": True}))
    C.write(c, str(tmp_path))
    p = run_solver(solver, tmp_path)
    assert p.returncode == 0, p.stderr
    summary = json.loads((tmp_path / "ductflow-run.json").read_text())
    settings = summary["settings"]
    for key, value in c.settings.items():
        assert settings[key] == {"value": value, "source": "file"}, key
    assert summary["verdict"]["rule"] == "scaled"
    assert summary["outcome"] in ("converged", "stalled")
