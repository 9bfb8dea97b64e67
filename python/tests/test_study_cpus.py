"""The CPUs of a study's cases run here: each case run at once gets its
share of the CPUs this process is given, as its solver's threads."""
import json
import os

import pytest

from ductflow import study as S
from study_support import BASE, write_study

TWO = "base = 'base.toml'\n[vary]\n'flow.reynolds' = [50, 100]\n"


def _threads_setting(folder):
    """Each case's threads setting, as its run summary gives it."""
    with open(os.path.join(folder, "study.json")) as f:
        cases = json.load(f)["cases"]
    out = []
    for c in cases:
        with open(os.path.join(folder, "cases", c["name"], "ductflow-run.json")) as f:
            out.append(json.load(f)["settings"]["threads"])
    return out


@pytest.mark.parametrize(
    "cpus,parallel,environment,threads",
    [
        # The CPUs given over the cases at once.
        (8, 1, None, {"value": 8, "source": "environment"}),
        (8, 2, None, {"value": 4, "source": "environment"}),
        # A share below 4 CPUs gains too little from threads: one each.
        (4, 2, None, {"value": 1, "source": "environment"}),
        # Two cases take no more than their share of the CPUs, whatever -j.
        (8, 4, None, {"value": 4, "source": "environment"}),
        (2, 1, None, {"value": 1, "source": "environment"}),
        # The user's own choice is passed on.
        (8, 2, "3", {"value": 3, "source": "environment"}),
    ],
)
def test_each_case_gets_its_share_of_the_cpus(
    solver, tmp_path, monkeypatch, cpus, parallel, environment, threads
):
    mask = sorted(os.sched_getaffinity(0))
    if len(mask) < cpus:
        pytest.skip(f"{len(mask)} CPUs here, the case needs {cpus}")
    if environment is None:
        monkeypatch.delenv("DUCTFLOW_THREADS", raising=False)
    else:
        monkeypatch.setenv("DUCTFLOW_THREADS", environment)
    folder = str(tmp_path / "out")
    study = write_study(tmp_path, TWO, BASE)
    os.sched_setaffinity(0, mask[:cpus])
    try:
        code = S.main(["run", study, "-d", folder, "--solver", solver, "-q", "-j", str(parallel)])
    finally:
        os.sched_setaffinity(0, mask)
    assert code == 0
    assert _threads_setting(folder) == [threads, threads]


def test_a_study_refuses_threads_of_its_own_cases(tmp_path):
    study = write_study(tmp_path, TWO, BASE + "[numerics]\nthreads = 2\n")
    with pytest.raises(S.StudyError) as e:
        S.make(S.load_study(study), str(tmp_path / "out"), quiet=True)
    assert e.value.key.endswith(": numerics.threads")
    assert "its share of the CPUs" in str(e.value)
    assert not os.path.exists(tmp_path / "out" / "study.json")
