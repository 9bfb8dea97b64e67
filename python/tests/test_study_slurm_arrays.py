"""Arrays on a cluster whose MaxArraySize is 3: a study of more cases is
split into arrays that Slurm takes, within the study's limit of tasks at
once; a value added to the study runs its one new case. Each case runs
once, and the table is that of the same study run here. (A file of its
own, with a cluster of its own, for the lowered MaxArraySize.)"""
import glob
import os
import re

import pytest

from conftest import slurm_cluster
from ductflow import study as S
from study_support import case_names, table, wait_for, write_study


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    yield from slurm_cluster(tmp_path_factory, "MaxArraySize=3\n")


def reynolds(values):
    return f"base = 'base.toml'\n[vary]\n'flow.reynolds' = {values}\n"


def runs_of(folder):
    """How often each case ran in a task of the study: the tasks' outputs
    name each case they ran."""
    counts = {}
    for out in glob.glob(os.path.join(folder, "slurm", "*.out")):
        with open(out) as f:
            for name in re.findall(r"^case (\S+): ", f.read(), re.M):
                counts[name] = counts.get(name, 0) + 1
    return counts


def done(folder):
    counts = S.status(folder)
    return counts["running"] == 0 and counts["waiting"] == 0


def rows(folder):
    return [{k: v for k, v in r.items() if k != "wall_time"} for r in table(folder)]


def test_arrays_split_and_a_value_added(solver, tmp_path, cluster, monkeypatch, capsys):
    monkeypatch.setenv("SLURM_CONF", cluster.env["SLURM_CONF"])
    folder, local = str(tmp_path / "slurm"), str(tmp_path / "local")
    submit = ["--solver", solver, "--mem", "100M", "--max-parallel", "2"]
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
