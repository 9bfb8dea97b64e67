"""The settings of a study's cases: their settings file is one of the
inputs that decide whether a case runs again, so that a study run again
with other settings runs exactly the cases they change; the settings the
program would take from the environment do not reach a case."""
import json
import os

import pytest

from ductflow import study as S
from study_support import BASE, write_study

# Three cases at the speed preset's settings, each varied on its own below.
STUDY = """
base = "base.toml"
combine = "zip"
[vary]
"flow.reynolds" = [50, 100, 150]
"numerics.pressure_solver" = ["multigrid", "multigrid", "multigrid"]
"numerics.tolerance" = [1e-4, 1e-4, 1e-4]
[run]
parallel = 3
"""


def _results(folder):
    """Each case's result and run summary, by its Reynolds number."""
    with open(os.path.join(folder, "study.json")) as f:
        cases = json.load(f)["cases"]
    out = {}
    for c in cases:
        cdir = os.path.join(folder, "cases", c["name"])
        with open(os.path.join(cdir, "result.json")) as f, open(
            os.path.join(cdir, "ductflow-run.json")
        ) as g:
            out[c["params"]["flow.reynolds"]] = (json.load(f), json.load(g))
    return out


ALL = {50, 100, 150}


@pytest.mark.parametrize(
    "study,base,environment,options,run_again",
    [
        # A setting changed in one case runs that case alone again.
        (
            STUDY.replace(
                '["multigrid", "multigrid", "multigrid"]', '["multigrid", "sip", "multigrid"]'
            ),
            BASE,
            {},
            [],
            {100},
        ),
        (STUDY.replace("[1e-4, 1e-4, 1e-4]", "[1e-4, 1e-4, 1e-6]"), BASE, {}, [], {150}),
        # Another preset changes every case's settings file.
        (
            STUDY.replace(
                '"numerics.tolerance" = [1e-4, 1e-4, 1e-4]',
                '"numerics.preset" = ["specified", "specified", "specified"]',
            ),
            BASE,
            {},
            [],
            ALL,
        ),
        # A setting of the base case, varied in none, changes every case.
        (STUDY, BASE + '[numerics]\non_stall = "continue"\n', {}, [], ALL),
        # The threads and the cases at once change no result.
        (STUDY, BASE, {"DUCTFLOW_THREADS": "2"}, [], set()),
        (STUDY.replace("parallel = 3", "parallel = 1"), BASE, {}, [], set()),
        # The environment's settings do not reach a case run again.
        (
            STUDY,
            BASE,
            {
                "DUCTFLOW_PRESSURE_SOLVER": "sip",
                "DUCTFLOW_PRESSURE_COUPLING": "simple",
                "DUCTFLOW_PSEUDO_TIME_STEP": "0.5",
            },
            ["--force"],
            ALL,
        ),
    ],
    ids=["one-solver", "one-tolerance", "preset", "base", "threads", "at-once", "environment"],
)
def test_a_study_run_again_runs_the_cases_whose_settings_changed(
    solver, tmp_path, monkeypatch, study, base, environment, options, run_again
):
    folder = str(tmp_path / "out")
    first = ["run", write_study(tmp_path, STUDY, BASE), "-d", folder, "--solver", solver, "-q"]
    assert S.main(first) == 0
    before = _results(folder)
    assert {r["outcome"] for r, _ in before.values()} <= {"converged", "stalled"}
    for k, v in environment.items():
        monkeypatch.setenv(k, v)
    again = ["run", write_study(tmp_path, study, base), "-d", folder, "--solver", solver, "-q"]
    again += options
    assert S.main(again) == 0
    after = _results(folder)
    assert {n for n in after if after[n] != before[n]} == run_again
    # A case run again with the same settings gets the same result.
    if options:
        assert [r["outer_iterations"] for r, _ in after.values()] == [
            r["outer_iterations"] for r, _ in before.values()
        ]
    for _, summary in after.values():
        sources = {k: v["source"] for k, v in summary["settings"].items() if k != "threads"}
        assert "environment" not in sources.values(), sources
