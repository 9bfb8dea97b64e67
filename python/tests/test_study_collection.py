"""A refinement study: results.csv and refinement.csv, the observed order
and Richardson value of its figures, and the figure drawn against the
refinement factor. What status and the table say of a submitted case,
from the scheduler's word and what its task left."""
import csv
import json
import os
import time

import pytest

from ductflow import study as S
from study_support import BASE, case_dir, submitted_as, table, write_study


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


@pytest.mark.parametrize(
    "squeue,left,state,says",
    [
        ("77_0|PENDING|Resources", [], "waiting", "Slurm: PENDING (Resources)"),
        ("77_0|PENDING|Resources", ["old result"], "waiting", "Slurm: PENDING (Resources)"),
        ("77_0|PENDING|BeginTime", ["mark"], "waiting", "(BeginTime): requeued after a first"),
        ("77_0|RUNNING|None", ["mark"], "running", "Slurm: RUNNING"),
        # A task of several cases runs them in turn: this one is yet to come,
        # or has ended while the task runs the next.
        ("77_0|RUNNING|None", [], "waiting", "in its task 77_0, after its cases before it"),
        ("77_0|RUNNING|None", ["converged"], "converged", ""),
        ("77_0|NODE_FAIL|None", ["mark"], "node_fail", "the task ended without a result"),
        ("77_0|OUT_OF_MEMORY|None", ["mark"], "out_of_memory", "ended without a result"),
        ("77_0|TIMEOUT|TimeLimit", ["interrupted"], "timeout", "Slurm: TIMEOUT (TimeLimit); "),
        ("77_0|COMPLETED|None", ["converged"], "converged", ""),
        ("", ["mark"], "failed", "ended without a result (a RUNNING mark is left: "),
        ("", ["output"], "failed", "ended without running the case"),
        ("", [], "cancelled", "left Slurm's queue before it started"),
    ],
)
def test_status_of_a_submitted_case(tmp_path, monkeypatch, squeue, left, state, says):
    """What status and the table say of a case whose task Slurm reports in
    `squeue` (nothing: Slurm no longer knows it), with what the task left."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "squeue").write_text(f"#!/bin/sh\necho '{squeue}'\n")
    (bin_dir / "squeue").chmod(0o755)
    monkeypatch.setenv("PATH", f"{bin_dir}{os.pathsep}{os.environ['PATH']}")
    folder = str(tmp_path / "out")
    S.make(S.load_study(write_study(tmp_path, "base = 'base.toml'\n")), folder, quiet=True)
    submitted = time.time()
    submitted_as(folder, "77", [0], submitted)
    cdir = case_dir(folder, 0)
    for what in left:
        if what == "mark":
            with open(os.path.join(cdir, "RUNNING"), "w") as f:
                f.write("a-gone-node 4711 0\n")
        elif what == "output":
            open(os.path.join(folder, "slurm", "77_0.out"), "w").close()
        else:
            outcome = "converged" if what == "old result" else what
            res = {"outcome": outcome, "message": "the solver's line"}
            with open(os.path.join(cdir, "result.json"), "w") as f:
                json.dump(res, f)
            if what == "old result":
                os.utime(os.path.join(cdir, "result.json"), (submitted - 100, submitted - 100))
    [(got, message, _)] = S.case_states(folder)
    assert got == state and says in message, message
    assert sum(S.status(folder).values()) == 1
    S.collect(folder, quiet=True)
    assert table(folder)[0]["outcome"] == state
