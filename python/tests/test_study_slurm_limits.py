"""A task past its Slurm time limit: the case is recorded `timeout` with
Slurm's reason, its restart record written, and it runs again. (A file of
its own, with a cluster of its own, so that the minute Slurm's time limit
takes runs beside the other tests.)"""
import os

from ductflow import study as S
from study_support import ENDLESS, result_of, started, wait_for, write_study


def test_case_past_its_time_limit_is_recorded_timeout(solver, tmp_path, cluster, monkeypatch):
    monkeypatch.setenv("SLURM_CONF", cluster.env["SLURM_CONF"])
    folder = str(tmp_path / "limited")
    study = write_study(tmp_path, "base = 'base.toml'\n", ENDLESS)
    options = ["--solver", solver, "--mem", "100M", "--time", "00:01:00"]
    assert S.main(["submit", study, "-d", folder, *options]) == 0
    wait_for(lambda: started(folder, "001"), 60, "the task")
    # Slurm's time limits are whole minutes, looked at every half minute.
    wait_for(lambda: result_of(folder, "001") is not None, 180, "the time limit")
    res = result_of(folder, "001")
    assert res["outcome"] == "timeout", res
    assert "reason TimeLimit" in res["message"] and "restart record written" in res["message"]
    assert os.path.exists(os.path.join(folder, "cases", "001", "OUTRESC.TXT"))
    assert S.status(folder)["timeout"] == 1
    info = S.read_case_info(os.path.join(folder, "cases", "001"))
    assert S.finished(os.path.join(folder, "cases", "001"), info, S.solver_hash(solver)) is None
