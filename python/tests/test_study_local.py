"""A small study run here: the table holds a converged, a not-converged and
a diverged case with the outcomes the program reports, a second run runs
nothing, Ctrl-C leaves the running cases to run again, and a time limit
ends a case."""
import json
import os
import signal

import pytest

from ductflow import study as S
from study_support import (
    BASE,
    SLOW_AND_DIVERGING,
    SLOWLY,
    case_names,
    processes_in,
    start_slow_run,
    table,
    write_study,
)


def test_local_study_outcomes_and_resumption(solver, tmp_path):
    folder = str(tmp_path / "out")
    assert S.main(["run", write_study(tmp_path), "-d", folder, "--solver", solver, "-q"]) == 0
    assert S.main(["collect", folder]) == 0
    rows = table(folder)
    assert [r["outcome"] for r in rows] == ["converged", "not converged", "diverged"]
    assert rows[0]["message"] == ""
    assert "3 outer iterations" in rows[1]["message"]
    assert rows[1]["outer_iterations"] == "3"
    assert float(rows[0]["f_re"]) == pytest.approx(96.0, rel=0.05)
    assert rows[2]["f_re"] == ""  # no figures of a diverged run
    manifest = json.load(open(os.path.join(folder, "study.json")))
    assert manifest["version"] and manifest["parameters"] == [
        "numerics.max_outer",
        "numerics.divergence_limit",
    ]
    # A second run keeps every finished case.
    results = {
        c["name"]: os.path.join(folder, "cases", c["name"], "result.json")
        for c in manifest["cases"]
    }
    before = {n: os.stat(p).st_mtime_ns for n, p in results.items()}
    counts = S.run_local(folder, solver, quiet=True)
    assert sum(counts.values()) == 0
    assert {n: os.stat(p).st_mtime_ns for n, p in results.items()} == before
    # A changed input runs that case alone again; an interrupted case runs again.
    first, second = list(results)[:2]  # in the order of the study file
    info = json.load(open(os.path.join(folder, "cases", second, "case.json")))
    res = json.load(open(results[second]))
    res["outcome"] = "interrupted"
    json.dump(res, open(results[second], "w"))
    assert (
        json.load(open(results[first]))["inputs"]
        == json.load(open(os.path.join(folder, "cases", first, "case.json")))["inputs"]
    )
    counts = S.run_local(folder, solver, quiet=True)
    assert sum(counts.values()) == 1 and counts["not converged"] == 1
    assert info["inputs"] == json.load(open(results[second]))["inputs"]


def test_interrupted_run_leaves_its_cases_to_run_again(solver, tmp_path):
    """Ctrl-C ends the running programs (each marked interrupted) and leaves
    their cases for the next run."""
    p, folder = start_slow_run(tmp_path, solver)
    p.send_signal(signal.SIGINT)
    _, err = p.communicate(timeout=30)
    assert p.returncode == 130
    assert "continues where this one stopped" in err
    assert S.status(folder)["interrupted"] == 2
    manifest = json.load(open(os.path.join(folder, "study.json")))
    program = S.solver_hash(solver)
    for c in manifest["cases"]:
        cdir = os.path.join(folder, "cases", c["name"])
        info = json.load(open(os.path.join(cdir, "case.json")))
        assert S.finished(cdir, info, program) is None  # a later run runs it again
    assert processes_in(folder) == []  # no program is left running


def test_time_limit_ends_a_case_and_the_study_goes_on(solver, tmp_path):
    slow = BASE + "[numerics]\nmax_outer = 200000\nconvergence_limit = 1.0e-30\n"
    text = "base = 'base.toml'\n[vary]\n'flow.reynolds' = [100, 200, 300]\n"
    folder = str(tmp_path / "out")
    S.make(S.load_study(write_study(tmp_path, text, slow)), folder, quiet=True)
    counts = S.run_local(folder, solver, parallel=2, quiet=True, timeout=0.3)
    assert counts["timeout"] == 3
    S.collect(folder, quiet=True)
    for r in table(folder):
        assert r["message"].startswith("time limit of 0.3 s reached; ductflow: interrupted by")
        assert r["message"].endswith("restart record written")


def test_retry_and_a_raised_time_limit(solver, tmp_path):
    """A case past its time limit is recorded `timeout` with the limit it
    had; run again with that limit it is kept, with a higher one it goes on
    from its restart record and ends as the uninterrupted run does. --retry
    runs the outcomes it names again."""
    study = write_study(tmp_path, SLOW_AND_DIVERGING, SLOWLY)
    folder = str(tmp_path / "out")

    def run(*options):
        counts = {}
        assert S.main(["run", study, "-d", folder, "--solver", solver, "-q", *options]) == 0
        for name in case_names(folder):
            with open(os.path.join(folder, "cases", name, "result.json")) as f:
                res = json.load(f)
            counts[name] = res
        return counts

    first = run("--timeout", "0.5")
    slow, diverging = case_names(folder)
    assert first[slow]["outcome"] == "timeout" and first[slow]["time_limit"] == 0.5
    assert "restart record written" in first[slow]["message"]
    assert first[diverging]["outcome"] == "diverged"
    assert run("--timeout", "0.5") == first  # the same limit: nothing runs
    again = run("--timeout", "0.5", "--retry", "diverged")
    assert again[slow] == first[slow] and again[diverging] != first[diverging]
    assert again[diverging]["outcome"] == "diverged"
    # No limit: the slow case goes on from where it stopped.
    done = run()
    assert done[diverging] == again[diverging]
    assert done[slow]["outcome"] == "converged" and done[slow]["continued"]["outcome"] == "timeout"
    alone = str(tmp_path / "alone")
    assert S.main(["run", study, "-d", alone, "--solver", solver, "-q"]) == 0
    same = ("outcome", "figures")
    with open(os.path.join(alone, "cases", slow, "result.json")) as f:
        uninterrupted = json.load(f)
    assert {k: done[slow][k] for k in same} == {k: uninterrupted[k] for k in same}


def test_cases_are_known_by_their_values(solver, tmp_path, capsys):
    """Values added, reordered and taken away: only the new case runs, each
    other keeps its folder and its result; a folder laid out under the
    earlier names by place is moved to the names by values, results kept."""
    folder = str(tmp_path / "out")

    def run(values):
        text = f"base = 'base.toml'\n[vary]\n'flow.reynolds' = {values}\n"
        study = write_study(tmp_path, text)
        assert S.main(["run", study, "-d", folder, "--solver", solver, "-q"]) == 0

    def results():
        out = {}
        for name in case_names(folder):
            res = os.path.join(folder, "cases", name, "result.json")
            out[name] = os.stat(res).st_mtime_ns
        return out

    run("[100, 200]")
    before = results()
    run("[50, 200, 100]")
    after = results()
    assert [n.split(",")[0] for n in after] == ["reynolds=50", "reynolds=200", "reynolds=100"]
    assert {n: after[n] for n in before} == before  # kept, not run again
    run("[50, 100]")
    assert results() == {n: t for n, t in after.items() if not n.startswith("reynolds=200")}
    assert sorted(os.listdir(os.path.join(folder, "cases"))) == sorted(case_names(folder))
    assert [r["flow.reynolds"] for r in table(folder)] == ["50", "100"]
    # The folder as an earlier version left it: cases named by place, an
    # array submitted whose tasks ran the case at their place.
    kept = results()
    path = os.path.join(folder, "study.json")
    manifest = json.load(open(path))
    del manifest["layout"]
    for k, e in enumerate(manifest["cases"]):
        old = f"{k + 1:03d}"
        os.rename(os.path.join(folder, "cases", e["name"]), os.path.join(folder, "cases", old))
        e["name"] = old
    json.dump(manifest, open(path, "w"))
    os.makedirs(os.path.join(folder, "slurm"))
    jobs = os.path.join(folder, "slurm", "jobs.json")
    json.dump([{"job": "4242", "array": "0-1", "submitted": 0, "cases": 2}], open(jobs, "w"))
    study = S.load_study(str(tmp_path / "study.toml"))
    capsys.readouterr()
    S.make(study, folder, quiet=True)
    assert "2 case folders named by their values" in capsys.readouterr().err
    assert results() == kept
    program = S.solver_hash(solver)
    for name in case_names(folder):
        cdir = os.path.join(folder, "cases", name)
        assert S.finished(cdir, S.read_case_info(cdir), program) is not None
    [job] = json.load(open(jobs))
    with open(os.path.join(folder, "slurm", f"array-{job['map']}.json")) as f:
        assert json.load(f)["tasks"] == [[n] for n in case_names(folder)]
