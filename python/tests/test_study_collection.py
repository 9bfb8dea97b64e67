"""A refinement study: results.csv and refinement.csv, the observed order
and Richardson value of its figures, and the figure drawn against the
refinement factor."""
import csv
import os

import pytest

from ductflow import study as S
from study_support import BASE, table, write_study


def test_refinement_study_orders(solver, tmp_path):
    text = """
    base = "base.toml"
    [refine]
    factors = [1, 2, 4]
    [run]
    parallel = 3
    """
    folder = str(tmp_path / "out")
    heated = BASE + "[heat]\ninlet_temperature = 1.0\n"
    assert (
        S.main(["run", write_study(tmp_path, text, heated), "-d", folder, "--solver", solver, "-q"])
        == 0
    )
    assert S.main(["collect", folder]) == 0
    with open(os.path.join(folder, "refinement.csv")) as f:
        ref = {r["figure"]: r for r in csv.DictReader(f)}
    assert [r["refine"] for r in table(folder)] == ["1", "2", "4"]
    # f Re of the channel converges at about second order on these grids.
    assert 1.0 < float(ref["f_re"]["order"]) < 3.5
    assert float(ref["f_re"]["richardson"]) == pytest.approx(96.0, rel=0.02)
    # The south wall at its stored temperature 0 heats nothing but cools the
    # fluid from the inlet temperature 1: it has a Nusselt number, the
    # adiabatic north wall none.
    assert "nu_south" in ref and "nu_north" not in ref
    png = S.plot(folder, "f_re", "refine")
    assert open(png, "rb").read(8) == b"\x89PNG\r\n\x1a\n"
    with pytest.raises(S.StudyError, match="not a varied parameter"):
        S.plot(folder, "f_re", "flow.reynolds")


def test_a_small_relative_change_is_drawn_small():
    from ductflow.study.plotting import honest_range

    # A change of 0.6 % takes 6 % of the axis, not all of it.
    lo, hi = honest_range([4.357, 4.383])
    assert hi - lo == pytest.approx(0.1 * 4.383)
    assert lo < 4.357 and hi > 4.383
    # A spread that fills a tenth of the values' size keeps the usual axis.
    assert honest_range([86.0, 96.0]) is None
    assert honest_range([0.0, 0.0]) is None
