"""The study submitted to a Slurm cluster of the test's own gives the same
table as the same study run here; `status` follows it, and a second
submit has nothing left to run. A task that Slurm cancels is recorded
cancelled, with Slurm's word, and runs again; status says what Slurm says
of the tasks queued and running, and of a waiting task cancelled."""
import csv
import json
import os
import shutil
import subprocess
import time

from study_support import (
    case_dir,
    ENDLESS,
    STUDY,
    TWO_SLOW,
    result_of,
    started,
    table,
    wait_for,
    write_study,
)
from ductflow import study as S
from ductflow.study import slurm as study_slurm


def rows_of(folder):
    with open(os.path.join(folder, "results.csv")) as f:
        return [{k: v for k, v in r.items() if k != "wall_time"} for r in csv.DictReader(f)]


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
    assert "3 cases as array 0-1%2, up to 2 cases a task" in capsys.readouterr().out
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


def submit_endless(tmp_path, solver, *options):
    """Two cases that run until Slurm ends them, submitted: the study
    folder and the job id."""
    folder = str(tmp_path / "endless")
    study = write_study(tmp_path, TWO_SLOW, ENDLESS)
    job = S.main(["submit", study, "-d", folder, "--solver", solver, "--mem", "100M", *options])
    assert job == 0
    with open(os.path.join(folder, "slurm", "jobs.json")) as f:
        return folder, json.load(f)[-1]["job"]


def test_cancelled_task_is_recorded_cancelled(solver, tmp_path, cluster, monkeypatch):
    monkeypatch.setenv("SLURM_CONF", cluster.env["SLURM_CONF"])
    folder, job = submit_endless(tmp_path, solver)
    try:
        wait_for(lambda: started(folder, 0) and started(folder, 1), 60, "both tasks")
        subprocess.run(["scancel", f"{job}_0"], check=True, env=cluster.env)
        wait_for(lambda: result_of(folder, 0) is not None, 60, "the cancelled case's end")
        res = result_of(folder, 0)
        assert res["outcome"] == "cancelled", res
        assert "Slurm: COMPLETING" in res["message"] and "restart record written" in res["message"]
        assert os.path.exists(os.path.join(case_dir(folder, 0), "OUTRESC.TXT"))
        counts = S.status(folder)
        assert counts["cancelled"] == 1 and counts["running"] == 1, counts
    finally:
        subprocess.run(["scancel", job], env=cluster.env)
    wait_for(lambda: result_of(folder, 1) is not None, 60, "the second case's end")
    assert S.main(["collect", folder]) == 0
    assert [r["outcome"] for r in table(folder)] == ["cancelled", "cancelled"]
    # Neither is finished: the next submit or run runs both again.
    program = S.solver_hash(solver)
    for c in (0, 1):
        cdir = case_dir(folder, c)
        assert S.finished(cdir, json.load(open(os.path.join(cdir, "case.json"))), program) is None


def test_status_follows_the_scheduler(solver, tmp_path, cluster, monkeypatch):
    """One task at a time: the others wait with Slurm's reason; a waiting
    task cancelled leaves the queue at once and its case is reported
    cancelled; the counts always add up to the study's cases."""
    monkeypatch.setenv("SLURM_CONF", cluster.env["SLURM_CONF"])
    folder = str(tmp_path / "endless")
    study = write_study(tmp_path, TWO_SLOW.replace("[100, 200]", "[100, 200, 300]"), ENDLESS)
    assert S.main(["submit", study, "-d", folder, "--solver", solver, "--mem", "100M"]
                  + ["--max-parallel", "1"]) == 0  # fmt: skip
    with open(os.path.join(folder, "slurm", "jobs.json")) as f:
        job = json.load(f)[-1]["job"]
    try:
        wait_for(lambda: started(folder, 0), 60, "the first task")
        states = S.case_states(folder)
        assert [s[0] for s in states] == ["running", "waiting", "waiting"], states
        assert states[1][1] == "Slurm: PENDING (JobArrayTaskLimit)"
        subprocess.run(["scancel", f"{job}_2"], check=True, env=cluster.env)
        wait_for(lambda: S.status(folder)["cancelled"] == 1, 30, "the waiting task's end")
        counts = S.status(folder)
        assert (counts["running"], counts["waiting"], sum(counts.values())) == (1, 1, 3), counts
        assert "left Slurm's queue before it started" in S.case_states(folder)[2][1]
        assert S.main(["collect", folder]) == 0
        assert [r["outcome"] for r in table(folder)] == ["running", "waiting", "cancelled"]
        assert table(folder)[0]["message"] == "Slurm: RUNNING"
    finally:
        subprocess.run(["scancel", job], env=cluster.env)
    wait_for(lambda: S.status(folder)["cancelled"] == 3, 60, "every task's end")


def test_submit_while_the_array_runs_sends_no_case_twice(solver, tmp_path, cluster, monkeypatch):
    monkeypatch.setenv("SLURM_CONF", cluster.env["SLURM_CONF"])
    folder, job = submit_endless(tmp_path, solver)
    study = str(tmp_path / "study.toml")
    again = ["submit", study, "-d", folder, "--solver", solver, "--mem", "100M"]
    try:
        wait_for(lambda: started(folder, 0) and started(folder, 1), 60, "both tasks")
        assert S.main(again + ["--force"]) == 0  # both in flight: nothing sent
        subprocess.run(["scancel", f"{job}_0"], check=True, env=cluster.env)
        wait_for(lambda: result_of(folder, 0) is not None, 60, "the cancelled case's end")
        # Slurm shows the cancelled task completing for a moment after its
        # case is recorded; until it is gone the tool rightly sends nothing.
        cancelled = f"{job}_0"
        wait_for(
            lambda: cancelled not in study_slurm.in_flight(folder).values(), 60, "the task's end"
        )
        assert S.main(again) == 0  # the cancelled case alone, beside the running one
        with open(os.path.join(folder, "slurm", "jobs.json")) as f:
            jobs = json.load(f)
        assert [j["array"] for j in jobs] == ["0-1", "0"]
        wait_for(lambda: S.case_states(folder)[0][0] == "running", 60, "the case sent again")
        ids = ",".join(j["job"] for j in jobs)
        live = subprocess.run(
            ["squeue", "-h", "-r", "-t", "PENDING,RUNNING", "-j", ids, "-o", "%i %T"],
            capture_output=True,
            text=True,
            env=cluster.env,
        ).stdout.split("\n")
        indices = [t.split()[0].split("_")[1] for t in live if t.strip()]
        assert sorted(indices) == ["0", "1"], live  # one task per case
    finally:
        subprocess.run(["scancel", job], env=cluster.env)
        for j in json.load(open(os.path.join(folder, "slurm", "jobs.json"))):
            subprocess.run(["scancel", j["job"]], env=cluster.env)


def test_task_that_fails_outside_the_solver_is_reported_failed(
    solver, tmp_path, cluster, monkeypatch
):
    """The solver is gone when the tasks start (they wait a few seconds
    first): each task ends with an error before its case runs, and the
    cases are reported failed with Slurm's word."""
    monkeypatch.setenv("SLURM_CONF", cluster.env["SLURM_CONF"])
    copy = str(tmp_path / "ductflow")
    shutil.copy(solver, copy)
    folder = str(tmp_path / "gone")
    study = write_study(tmp_path, STUDY + "[slurm]\nextra = ['--begin=now+4']\n")
    assert S.main(["submit", study, "-d", folder, "--solver", copy, "--mem", "100M"]) == 0
    assert {s[0] for s in S.case_states(folder)} == {"waiting"}
    os.remove(copy)
    wait_for(lambda: S.status(folder)["failed"] == 3, 60, "the tasks' end")
    for state, message, _ in S.case_states(folder):
        assert message.startswith("Slurm: FAILED") and "without a result" in message, message
        assert message.endswith(f"{copy}: not an executable)"), message
