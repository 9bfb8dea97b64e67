"""The block file as the Python package reads it, and the pictures of a run
with blocks: the solid cells filled, the inlet's mean velocity taken over its
open part."""
import os
import shutil

import pytest

from conftest import ROOT, run_solver  # noqa: E402
from ductflow.blocks import read_blocks, solid_extents  # noqa: E402
from ductflow.free_format import FormatError  # noqa: E402

# text, the refusal after "<path>: "
REFUSALS = [
    ("-1 0\n", "line 1: the number of blocks must lie between 0 and 10000 (got -1)"),
    ("0 2\n", "line 1: unknown inlet profile 2 (0 uniform, 1 developed)"),
    (
        "1 0\n3 3 0 0.5 0 0\n",
        "block 1 (line 2): a block needs xStart < xEnd and yStart < yEnd (x from 3 to 3, "
        "y from 0 to 0.5)",
    ),
    (
        "2 0\n1 2 0 1 0 0\n3 4 0 0.5 3 0\n",
        "block 2 (line 3): unknown heat kind 3 (0 insulated, 1 temperature, 2 conducting)",
    ),
    (
        "1 0\n3 4 0 0.5 2 0\n",
        "block 1 (line 2): a conducting block needs a relative conductivity above 0 (got 0)",
    ),
]


@pytest.mark.parametrize("text,refusal", REFUSALS, ids=[r[1][:30] for r in REFUSALS])
def test_refuses_as_the_solver_does(tmp_path, text, refusal):
    path = tmp_path / "BLOCKS.INP"
    path.write_text(text)
    with pytest.raises(FormatError) as e:
        read_blocks(str(path))
    assert str(e.value) == f"{path}: {refusal}"


def test_solid_cells_are_those_whose_centre_lies_in_a_block(tmp_path):
    path = tmp_path / "BLOCKS.INP"
    path.write_text("2 1   developed\n2 3.5 0 0.3 1 2.5\n20 30 0 1 0 0\n")
    blocks = read_blocks(str(path))
    assert blocks.developed_inlet and [b.heat for b in blocks.blocks] == [1, 0]
    # 20 x 10 cells of 0.5 x 0.1: nodes at the boundaries and the cell centres.
    xs = [0.0] + [0.25 + 0.5 * k for k in range(20)] + [10.0]
    ys = [0.0] + [0.05 + 0.1 * k for k in range(10)] + [1.0]
    ((x0, x1, y0, y1),) = solid_extents(blocks, xs, ys)  # the second block holds no cell
    assert (x0, x1) == pytest.approx((2.0, 3.5)) and (y0, y1) == pytest.approx((0.0, 0.3))


def test_pictures_fill_the_blocks(solver, tmp_path):
    plt = pytest.importorskip("matplotlib.pyplot", reason="needs python3-matplotlib")
    from matplotlib.patches import Rectangle

    from ductflow import plots

    folder = tmp_path / "step"
    shutil.copytree(os.path.join(ROOT, "examples", "backward-step"), folder)
    # A shorter run of the example: the picture, not the converged flow.
    control = (folder / "DCPIPEC").read_text().replace("8000 240 48", "20 240 48", 1)
    (folder / "DCPIPEC").write_text(control)
    (folder / "BLOCKS.INP").write_text("2 1\n-1 0.056 -1 0.5 0 0\n10 11 0 0.25 0 0\n")
    p = run_solver(solver, folder)
    assert p.returncode == 0, p.stderr
    run = plots.load_run(str(folder))
    # The developed inflow over the open half, mean 1 there.
    assert run.inlet_mean_velocity() == pytest.approx(1.0, rel=1e-4)
    fig = plots.fields_figure(run)
    try:
        ax = [a for a in fig.axes if a.get_label() != "<colorbar>"][0]
        boxes = sorted(
            (r.get_x(), r.get_x() + r.get_width(), r.get_y(), r.get_y() + r.get_height())
            for r in ax.patches
            if isinstance(r, Rectangle)
        )
        assert boxes == [
            pytest.approx((0.0, 0.0625, 0.0, 0.5)),
            pytest.approx((10.0, 11.0, 0.0, 0.25)),
        ]
    finally:
        plt.close(fig)


def test_study_of_the_step_records_the_reattachment_length(solver, tmp_path, capsys):
    """The step study of examples/study-backward-step on a small grid at two
    Reynolds numbers: results.csv has the reattachment length, longer at the
    higher Re, and the figures tool prints it; a block that does not reach
    the inlet is no step and has none."""
    import csv

    from ductflow import figures as F
    from ductflow import study as S

    example = os.path.join(ROOT, "examples", "study-backward-step")
    shutil.copy(os.path.join(example, "backward-step.toml"), tmp_path)
    study = tmp_path / "step.toml"
    study.write_text(
        'base = "backward-step.toml"\n[vary]\n"flow.reynolds" = [200, 600]\n'
        '"grid.nx" = [260]\n"grid.ny" = [32]\n'
    )
    folder = str(tmp_path / "out")
    assert S.main(["run", str(study), "-d", folder, "--solver", solver, "-q"]) == 0
    with open(os.path.join(folder, "results.csv")) as f:
        rows = list(csv.DictReader(f))
    # Ended at the tolerance or at the precision floor: finished either way.
    assert {r["outcome"] for r in rows} <= {"converged", "stalled"} and len(rows) == 2
    low, high = (float(r["reattachment_length"]) for r in rows)
    assert 1.0 < low < high
    case = os.path.join(folder, "cases", rows[0]["case"])
    assert F.main([case]) == 0
    assert "reattachment x1/S" in capsys.readouterr().out
    # The same solid cells moved clear of the inlet: a rib, not a step.
    (tmp_path / "out" / "cases" / rows[0]["case"] / "BLOCKS.INP").write_text(
        "1 1\n5 7.5 -1 0.5 0 0\n"
    )
    assert F.reattachment_length(F.load_run(case)) is None
