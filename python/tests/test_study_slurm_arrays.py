"""Arrays on a cluster whose MaxArraySize is 3: a study of more cases is
split into arrays that Slurm takes, within the study's limit of tasks at
once; a value added to the study runs its one new case. Each case runs
once, and the table is that of the same study run here. A case past the
study's time limit in its task is submitted again only once the limit is
raised, and goes on from its restart record. (A file of its own, with a
cluster of its own, for the lowered MaxArraySize.)"""
import glob
import json
import os
import re

import pytest

from conftest import slurm_cluster
from ductflow import study as S
from study_support import SLOW_AND_DIVERGING, SLOWLY, case_names, table, wait_for, write_study


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    yield from slurm_cluster(tmp_path_factory, "MaxArraySize=3\n")


def reynolds(values):
    return f"base = 'base.toml'\n[vary]\n'flow.reynolds' = {values}\n"


def ends_of(folder):
    """How each run of each case in a task of the study ended, in the order
    of the tasks: the tasks' outputs name each case they ran."""
    ends = {}
    outs = glob.glob(os.path.join(folder, "slurm", "*.out"))
    for out in sorted(outs, key=lambda o: [int(n) for n in re.findall(r"\d+", o)[-2:]]):
        with open(out) as f:
            for name, outcome in re.findall(r"^case (\S+): ([^:]+):", f.read(), re.M):
                ends.setdefault(name, []).append(outcome)
    return ends


def runs_of(folder):
    """How often each case ran in a task of the study."""
    return {name: len(ends) for name, ends in ends_of(folder).items()}


def done(folder):
    counts = S.status(folder)
    return counts["running"] == 0 and counts["waiting"] == 0


def rows(folder):
    return [{k: v for k, v in r.items() if k != "wall_time"} for r in table(folder)]


def test_arrays_split_and_a_value_added(solver, tmp_path, cluster, monkeypatch, capsys):
    monkeypatch.setenv("SLURM_CONF", cluster.env["SLURM_CONF"])
    folder, local = str(tmp_path / "slurm"), str(tmp_path / "local")
    submit = ["--solver", solver, "--mem", "100M", "--max-parallel", "2", "--chunk", "1"]
    study = write_study(tmp_path, reynolds("[10, 20, 30, 40, 50, 60, 70]"))
    capsys.readouterr()
    assert S.main(["submit", study, "-d", folder, *submit]) == 0
    said = capsys.readouterr().out
    assert re.findall(r"cases as array (\S+)", said) == ["0-2%2", "0-1%2", "0-1%2"], said
    wait_for(lambda: done(folder), 120, "the three arrays")
    assert S.status(folder)["converged"] == 7
    assert runs_of(folder) == {n: 1 for n in case_names(folder)}
    # One value more: its case alone is submitted, and runs once.
    study = write_study(tmp_path, reynolds("[10, 20, 30, 35, 40, 50, 60, 70]"))
    assert S.main(["submit", study, "-d", folder, *submit]) == 0
    assert re.findall(r"(\d+) cases as array", capsys.readouterr().out) == ["1"]
    wait_for(lambda: done(folder), 60, "the added case")
    assert runs_of(folder) == {n: 1 for n in case_names(folder)}
    assert S.main(["collect", folder]) == 0
    assert S.main(["run", study, "-d", local, "--solver", solver, "-q"]) == 0
    assert rows(folder) == rows(local)
    assert [r["outcome"] for r in rows(folder)] == ["converged"] * 8


def test_a_case_past_its_time_limit_runs_again_once_it_is_raised(
    solver, tmp_path, cluster, monkeypatch, capsys
):
    monkeypatch.setenv("SLURM_CONF", cluster.env["SLURM_CONF"])
    folder = str(tmp_path / "limited")
    submit = ["-d", folder, "--solver", solver, "--mem", "100M"]
    once = SLOW_AND_DIVERGING + "[run]\ntimeout = 1\n"
    assert S.main(["submit", write_study(tmp_path, once, SLOWLY), *submit]) == 0
    wait_for(lambda: done(folder), 60, "the first tasks")
    slow, diverging = case_names(folder)
    states = S.case_states(folder)
    assert [s[0] for s in states] == ["timeout", "diverged"], states
    assert states[0][1].startswith("time limit of 1 s reached; ductflow: interrupted by SIGTERM")
    capsys.readouterr()
    # The same limit: nothing to submit.
    assert S.main(["submit", write_study(tmp_path, once, SLOWLY), *submit]) == 0
    assert "nothing to submit" in capsys.readouterr().out
    # A raised limit: the case goes on from its restart record.
    raised = SLOW_AND_DIVERGING + "[run]\ntimeout = 120\n"
    assert S.main(["submit", write_study(tmp_path, raised, SLOWLY), *submit]) == 0
    assert re.findall(r"(\d+) cases as array", capsys.readouterr().out) == ["1"]
    wait_for(lambda: done(folder), 60, "the case sent again")
    assert ends_of(folder) == {slow: ["timeout", "converged"], diverging: ["diverged"]}
    with open(os.path.join(folder, "cases", slow, "result.json")) as f:
        res = json.load(f)
    assert res["continued"]["outcome"] == "timeout"
    assert S.main(["collect", folder]) == 0
    assert [r["outcome"] for r in table(folder)] == ["converged", "diverged"]
