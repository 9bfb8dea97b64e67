"""What submit gives Slurm, without a cluster: the cases shared among the
tasks by their cost, and each task's resources from the study file and the
command line, every option one argument of sbatch; the task's CPUs reach
its solver as its threads."""
import json
import os
import textwrap

import pytest

from ductflow import study as S
from ductflow.study.slurm import chunked
from study_support import STUDY, write_study

NAMES = [f"c{k}" for k in range(6)]


@pytest.mark.parametrize(
    "costs,size,slots,budget,tasks",
    [
        # A given size, whatever the costs.
        ([1.0] * 6, 4, None, 600.0, [["c0", "c1", "c2", "c3"], ["c4", "c5"]]),
        # auto: short cases fill the slots, in tasks of equal cost.
        ([0.1] * 6, "auto", 2, 600.0, [["c0", "c1", "c2"], ["c3", "c4", "c5"]]),
        ([0.1] * 6, "auto", 4, 600.0, [["c0", "c1"], ["c2", "c3"], ["c4"], ["c5"]]),
        # Unequal costs: the long case alone, the short ones shared.
        ([5.0, 0.1, 0.1, 0.1, 0.1, 0.1], "auto", 2, 600.0, [["c0"], NAMES[1:]]),
        # No task costs more than the budget: long cases more tasks than slots.
        ([400.0] * 6, "auto", 2, 600.0, [[n] for n in NAMES]),
        # The slots not known: a case a task.
        ([0.1] * 6, "auto", None, 600.0, [[n] for n in NAMES]),
    ],
)
def test_cases_shared_among_tasks(costs, size, slots, budget, tasks):
    assert chunked(NAMES, costs, size, slots, budget) == tasks


def test_resources_reach_sbatch_and_the_solver(solver, tmp_path, monkeypatch, capsys):
    # sbatch as the cluster would run it, the arguments kept: each task under
    # sh, in the folder of --chdir, with the CPUs Slurm would give it.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "sbatch").write_text(
        "#!/usr/bin/python3\n"
        + textwrap.dedent(
            """
            import json, os, subprocess, sys
            with open(os.path.join(os.path.dirname(sys.argv[0]), "ARGS"), "a") as f:
                f.write(json.dumps(sys.argv[1:]) + "\\n")
            opts = dict(a[2:].split("=", 1) for a in sys.argv[1:-2] if "=" in a)
            first, _, last = opts["array"].split("%")[0].partition("-")
            for k in range(int(first), int(last or first) + 1):
                env = dict(os.environ, SLURM_ARRAY_TASK_ID=str(k),
                           SLURM_CPUS_PER_TASK=opts["cpus-per-task"])
                subprocess.run(["sh", *sys.argv[-2:]], cwd=opts["chdir"], env=env)
            print("4242")
            """
        )
    )
    (bin_dir / "sbatch").chmod(0o755)
    monkeypatch.delenv("DUCTFLOW_THREADS", raising=False)
    text = STUDY + textwrap.dedent(
        """
        [slurm]
        account = "cfd"
        time = "00:10:00"
        cpus_per_task = 2
        chunk = 2
        extra = ["--qos=short", "--constraint=a b"]
        """
    )
    folder = str(tmp_path / "out")
    args = ["submit", write_study(tmp_path, text), "-d", folder, "--solver", solver]
    assert S.main(args + ["--sbatch", str(bin_dir / "sbatch"), "--mem", "200M"]) == 0
    assert "3 cases as array 0-1, up to 2 cases a task" in capsys.readouterr().out
    [argv] = [json.loads(line) for line in (bin_dir / "ARGS").read_text().splitlines()]
    for given in (
        "--account=cfd",
        "--time=00:10:00",
        "--mem=200M",
        "--cpus-per-task=2",
        "--qos=short",
        "--constraint=a b",
    ):
        assert given in argv
    assert S.status(folder)["converged"] == 1
    for name in (c["name"] for c in json.load(open(os.path.join(folder, "study.json")))["cases"]):
        with open(os.path.join(folder, "cases", name, "ductflow-run.json")) as f:
            assert json.load(f)["settings"]["threads"] == {
                "value": 2,
                "source": "environment",
            }
