"""The study submitted to a Slurm cluster of the test's own gives the same
table as the same study run here; `status` follows it, and a second
submit has nothing left to run."""
import csv
import os
import time

import pytest

from slurm_cluster import Cluster, Unavailable
from study_support import STUDY, write_study
from ductflow import study as S


def rows_of(folder):
    with open(os.path.join(folder, "results.csv")) as f:
        return [{k: v for k, v in r.items() if k != "wall_time"} for r in csv.DictReader(f)]


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    c = Cluster(tmp_path_factory.mktemp("slurm"))
    try:
        c.start()
    except Unavailable as e:
        c.stop()
        pytest.skip(f"no Slurm cluster: {e}")
    yield c
    c.stop()


def test_submitted_study_matches_the_local_run(solver, tmp_path, cluster, monkeypatch, capsys):
    monkeypatch.setenv("SLURM_CONF", cluster.env["SLURM_CONF"])
    path = write_study(tmp_path, STUDY)
    local, remote = str(tmp_path / "local"), str(tmp_path / "slurm")
    assert S.main(["run", path, "-d", local, "--solver", solver, "-q"]) == 0
    assert S.main(["collect", local]) == 0
    assert (
        S.main(
            [
                "submit",
                path,
                "-d",
                remote,
                "--solver",
                solver,
                "--max-parallel",
                "2",
                "--time",
                "00:05:00",
                "--mem",
                "100M",
            ]
        )
        == 0
    )
    assert "as array 0-2%2" in capsys.readouterr().out
    with open(os.path.join(remote, "slurm", "task.sh")) as f:
        assert "ductflow.study task" in f.read()
    deadline = time.monotonic() + 120
    while True:
        counts = S.status(remote)
        if counts["running"] == 0 and counts["waiting"] == 0:
            break
        assert time.monotonic() < deadline, f"jobs not done in 120 s: {counts}"
        time.sleep(0.5)
    assert S.main(["collect", remote]) == 0
    assert rows_of(remote) == rows_of(local)
    assert S.submit(remote, solver, {}, quiet=True) is None  # nothing left to run
