"""A task past its Slurm time limit: the case is recorded `timeout` with
Slurm's reason, its restart record written, and it runs again. The node
set down under running tasks: they are requeued, and status says so. (A
file of its own, with a cluster of its own, so that the minute Slurm's
time limit takes runs beside the other tests, and the node's state is its
own.)"""
import json
import os
import subprocess

from ductflow import study as S
from study_support import (
    ENDLESS,
    TWO_SLOW,
    case_dir,
    result_of,
    started,
    wait_for,
    write_study,
)


def test_case_past_its_time_limit_is_recorded_timeout(solver, tmp_path, cluster, monkeypatch):
    monkeypatch.setenv("SLURM_CONF", cluster.env["SLURM_CONF"])
    folder = str(tmp_path / "limited")
    study = write_study(tmp_path, "base = 'base.toml'\n", ENDLESS)
    options = ["--solver", solver, "--mem", "100M", "--time", "00:01:00"]
    assert S.main(["submit", study, "-d", folder, *options]) == 0
    wait_for(lambda: started(folder, 0), 60, "the task")
    # Slurm's time limits are whole minutes, looked at every half minute.
    wait_for(lambda: result_of(folder, 0) is not None, 180, "the time limit")
    res = result_of(folder, 0)
    assert res["outcome"] == "timeout", res
    assert "reason TimeLimit" in res["message"] and "restart record written" in res["message"]
    assert os.path.exists(os.path.join(case_dir(folder, 0), "OUTRESC.TXT"))
    assert S.status(folder)["timeout"] == 1 and res["time_limit"] == 60
    # Not sent again under the same limit; under a longer one it is.
    assert S.submit(folder, solver, {"time": "00:01:00"}, quiet=True) is None
    info = S.read_case_info(case_dir(folder, 0))
    assert S.finished(case_dir(folder, 0), info, S.solver_hash(solver), limit=300) is None


def test_node_set_down_requeues_its_tasks(solver, tmp_path, cluster, monkeypatch):
    """The node goes down under two running tasks and one waiting: Slurm
    ends and requeues the running ones, and status says so while no case
    has two tasks."""
    monkeypatch.setenv("SLURM_CONF", cluster.env["SLURM_CONF"])
    folder = str(tmp_path / "down")
    study = write_study(tmp_path, TWO_SLOW.replace("[100, 200]", "[100, 200, 300]"), ENDLESS)
    options = ["--solver", solver, "--mem", "100M", "--max-parallel", "2"]
    assert S.main(["submit", study, "-d", folder, *options]) == 0
    with open(os.path.join(folder, "slurm", "jobs.json")) as f:
        job = json.load(f)[-1]["job"]
    try:
        wait_for(lambda: started(folder, 0) and started(folder, 1), 60, "two tasks")
        subprocess.run(
            ["scontrol", "update", "nodename=dftest", "state=down", "reason=test"],
            check=True,
            env=cluster.env,
        )
        requeued = "requeued after a first start"
        wait_for(
            lambda: sum(requeued in m for _, m, _ in S.case_states(folder)) == 2,
            60,
            "the requeued tasks",
        )
        states = S.case_states(folder)
        assert [s[0] for s in states[:2]] == ["waiting", "waiting"], states
        assert sum(S.status(folder).values()) == 3
        live = subprocess.run(
            ["squeue", "-h", "-r", "-j", job, "-o", "%i"],
            capture_output=True,
            text=True,
            env=cluster.env,
        ).stdout.split()
        assert sorted(live) == [f"{job}_{k}" for k in range(3)], live  # one task per case
    finally:
        subprocess.run(["scancel", job], env=cluster.env)
        subprocess.run(["scontrol", "update", "nodename=dftest", "state=idle"], env=cluster.env)
