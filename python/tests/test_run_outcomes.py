"""How a run ended, as the study tool records it: from the run summary
where the run wrote one (its outcome, message and counts, without the
listing's cap of 9999 outer iterations), from the exit status and the
streams where it did not; and a study's table and progress line with a
case stalled at the precision floor, which is a result, not a failure."""
import json
import os
import subprocess
import sys

import pytest

import ductflow
from ductflow import outcome as run_outcome
from ductflow import study as S
from study_support import BASE, table, write_study


def _summary(outcome, exit_status, message="", outer=(12,), steps=1):
    return json.dumps(
        {
            "format": "ductflow-run-summary",
            "format_version": 1,
            "outcome": outcome,
            "exit_status": exit_status,
            "message": message,
            "time_steps": steps,
            "outer_iterations": list(outer),
        }
    )


NOT_CONVERGED_LINE = "ductflow: not converged: 3 outer iterations, largest residual 1.0E-02"
STALLED_LINE = "ductflow: stalled at the precision floor at outer iteration 148: ..."


@pytest.mark.parametrize(
    "summary,status,stderr,outcome,message,counts",
    [
        (_summary("converged", 0), 0, "", "converged", "", (12, 1)),
        (_summary("stalled", 0, STALLED_LINE), 0, STALLED_LINE, "stalled", STALLED_LINE, (12, 1)),
        # The counts have no cap: the listing prints **** beyond 9999.
        (
            _summary("not_converged", 0, NOT_CONVERGED_LINE, outer=(20000,)),
            0,
            NOT_CONVERGED_LINE,
            "not converged",
            NOT_CONVERGED_LINE,
            (20000, 1),
        ),
        (_summary("converged", 0, outer=(5, 7, 9), steps=3), 0, "", "converged", "", (21, 3)),
        (
            _summary("refused", 1, "ductflow: DCPIPEC: ..."),
            1,
            "",
            "error",
            "ductflow: DCPIPEC: ...",
            None,
        ),
        (_summary("run_time_error", 1, "ERROR 3 - ..."), 1, "", "error", "ERROR 3 - ...", None),
        (_summary("interrupted", 130, "ductflow: interrupted"), 130, "", "interrupted", None, None),
        (
            _summary("diverged", 2, "ductflow: diverged"),
            2,
            "",
            "diverged",
            "ductflow: diverged",
            None,
        ),
        # A summary of another run than the one that ended (killed before
        # it could write its own) does not speak for it.
        (_summary("converged", 0), -9, "", "interrupted", "ended by signal 9", None),
        # Without a summary, or with a damaged one: the status and the streams.
        (None, 0, NOT_CONVERGED_LINE + "\n", "not converged", NOT_CONVERGED_LINE, None),
        ("{", 0, "", "converged", "", None),
        (
            json.dumps({"format": "other", "outcome": "stalled", "exit_status": 0}),
            2,
            "",
            "diverged",
            "",
            None,
        ),
    ],
)
def test_the_outcome_comes_from_the_summary_of_the_run(
    tmp_path, summary, status, stderr, outcome, message, counts
):
    if summary is not None:
        (tmp_path / "ductflow-run.json").write_text(summary)
    read = run_outcome.read_summary(str(tmp_path))
    got = run_outcome.classify(status, stderr, str(tmp_path), summary=read)
    assert got[0] == outcome
    if message is not None:
        assert got[1] == message
    if counts is not None:
        assert run_outcome.summary_counts(read) == counts


# The specified stop at a limit no sum reaches, with the stall looked for:
# one case ends at the precision floor, the other goes on to its 12000
# outer iterations and is judged stalled there.
STALLING = (
    BASE
    + """[numerics]
preset = "specified"
convergence_limit = 1.0e-20
max_outer = 12000
"""
)


def test_stalled_cases_and_counts_beyond_9999_in_the_table(solver, tmp_path):
    study = "base = 'base.toml'\n[vary]\n'numerics.on_stall' = ['stop', 'continue']\n"
    folder = str(tmp_path / "out")
    path = write_study(tmp_path, study, STALLING)
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(ductflow.__file__)))
    p = subprocess.run(
        [sys.executable, "-m", "ductflow.study", "run", path, "-d", folder, "--solver", solver],
        env=dict(os.environ, PYTHONPATH=package_root),
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert p.returncode == 0, p.stderr
    # The progress line's last word: the stalled cases are no failures.
    assert "2/2: 0 done, 2 stalled, 0 failed" in p.stderr.splitlines()[-1]
    assert S.main(["collect", folder]) == 0
    rows = {r["numerics.on_stall"]: r for r in table(folder)}
    assert {r["outcome"] for r in rows.values()} == {"stalled"}
    assert all(r["f_re"] != "" for r in rows.values())  # a stalled run's figures are taken
    assert (rows["continue"]["outer_iterations"], rows["continue"]["time_steps"]) == ("12000", "1")
    assert int(rows["stop"]["outer_iterations"]) < 12000
    assert S.status(folder)["stalled"] == 2
