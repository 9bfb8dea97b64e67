"""The study and case tools under a hostile or careless user: one table of
cases, each a small study that shows one fault and what the tools do
instead. A name or path never leads out of the study folder, no value of a
study reaches a shell, a signal is passed on to the running programs, one
command at a time works in a study folder, damaged bookkeeping is named in
one line, and bad numbers on the command line are refused."""
import glob
import json
import os
import signal
import stat
import textwrap

import pytest

from ductflow import case as C
from ductflow import study as S
from study_support import (
    BASE,
    case_dir,
    processes_in,
    start_slow_run,
    submitted_as,
    table,
    write_study,
)

ONE = "base = 'base.toml'\n[vary]\n'flow.reynolds' = [100]\n"
TWO = "base = 'base.toml'\n[vary]\n'flow.reynolds' = [100, 200]\n"
UNSTEADY = BASE + "[time]\nsteps = 2\ndt = 0.1\n"


class Bench:
    """What a row works with: the solver, a fresh folder, and the tool's
    exit status and standard error."""

    def __init__(self, solver, tmp_path, capsys, monkeypatch):
        self.solver, self.tmp, self.capsys, self.monkeypatch = solver, tmp_path, capsys, monkeypatch
        self.out = str(tmp_path / "out")
        monkeypatch.chdir(tmp_path)

    def study(self, text=ONE, base=BASE, where=None):
        return write_study(where or self.tmp, text, base)

    def tool(self, *args):
        """ductflow-study ARGS: (exit status, standard error)."""
        self.capsys.readouterr()
        code = S.main([str(a) for a in args])
        return code, self.capsys.readouterr().err

    def refused(self, *args, says=()):
        """ductflow-study ARGS ends in one line naming what is wrong."""
        code, err = self.tool(*args)
        assert code == 1, err
        assert "Traceback" not in err and len(err.strip().splitlines()) == 1, err
        for text in says:
            assert text in err
        return err

    def run(self, *args):
        code, err = self.tool("run", *args, "--solver", self.solver, "-q")
        assert code == 0, err
        return err

    def case_dir(self, k=0):
        return case_dir(self.out, k)

    def script(self, name, text):
        path = self.tmp / "bin" / name
        path.parent.mkdir(exist_ok=True)
        path.write_text("#!/usr/bin/python3\n" + textwrap.dedent(text))
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
        return str(path)


# -- folders and names ------------------------------------------------------


def study_named_dot_dot_stays_out_of_the_parent(b):
    parent = b.tmp / "parent"
    mine = parent / "cases" / "mine"
    mine.mkdir(parents=True)
    (mine / "keep.txt").write_text("mine")
    work = parent / "work"
    work.mkdir()
    b.monkeypatch.chdir(work)
    b.refused("make", b.study("name = '..'\n" + ONE, where=work), says=["name: '..'"])
    assert (mine / "keep.txt").exists() and not (parent / "study.json").exists()


def study_names_that_are_not_plain_are_refused(b):
    for name in ("a/b", ".", "x\\u0007y"):
        b.refused("make", b.study(f'name = "{name}"\n' + ONE), says=["name: "])
    assert not os.path.exists(b.out)


def unrelated_folders_among_the_cases_are_kept(b):
    mine = os.path.join(b.out, "cases", "mine")
    os.makedirs(mine)
    open(os.path.join(mine, "keep.txt"), "w").close()
    assert b.tool("make", b.study(), "-d", b.out)[0] == 0
    assert os.path.exists(os.path.join(mine, "keep.txt"))


def case_folder_linked_out_of_the_study_is_not_written(b):
    assert b.tool("make", b.study(), "-d", b.out)[0] == 0
    elsewhere = b.tmp / "elsewhere"
    elsewhere.mkdir()
    os.rename(b.case_dir(), str(b.tmp / "moved"))
    os.symlink(elsewhere, b.case_dir())
    b.refused("make", b.study(), "-d", b.out, says=["leads out of the folder"])
    assert os.listdir(elsewhere) == []


def results_file_out_of_the_case_folder_is_refused(b):
    victim = b.tmp / "victim"
    victim.write_text("the user's")
    for re in (100, 200):  # laid out, then laid out again with a change
        text = f"base = 'base.toml'\n[vary]\n'flow.reynolds' = [{re}]\n"
        text += "'time.results_file' = ['../../../victim']\n"
        b.refused(
            "make",
            b.study(text, UNSTEADY),
            "-d",
            b.out,
            says=["time.results_file", "'../../../victim'"],
        )
    assert victim.read_text() == "the user's"


def case_tool_refuses_results_names_outside_the_folder(b, name):
    case = b.tmp / "case.toml"
    case.write_text(UNSTEADY + f"results_file = '{name}'\n")
    assert C.main([str(case), str(b.tmp / "case"), "-q"]) == 1
    err = b.capsys.readouterr().err
    assert "time.results_file" in err and repr(name) in err
    assert not os.path.exists(b.tmp / "case")


# -- no shell ---------------------------------------------------------------


def study_name_never_reaches_a_shell_in_the_slurm_task(b):
    # sbatch as the cluster would run it: the task script under sh, in the
    # folder given by --chdir, once per index of the array.
    sbatch = b.script(
        "sbatch",
        """
        import os, subprocess, sys
        opts = dict(a[2:].split("=", 1) for a in sys.argv[1:-2] if "=" in a)
        for part in opts["array"].split("%")[0].split(","):
            first, _, last = part.partition("-")
            for k in range(int(first), int(last or first) + 1):
                env = dict(os.environ, SLURM_ARRAY_TASK_ID=str(k))
                subprocess.run(["sh", *sys.argv[-2:]], cwd=opts["chdir"], env=env)
        print("4242")
        """,
    )
    name = "q'$(touch PWNED)'q"
    study = b.study(f'name = "{name}"\n' + ONE)
    assert b.tool("submit", study, "--solver", b.solver, "--sbatch", sbatch)[0] == 0
    assert glob.glob(str(b.tmp / "**" / "PWNED"), recursive=True) == []
    assert S.status(str(b.tmp / name))["converged"] == 1


def solver_that_is_not_ductflow_is_refused(b):
    text = ONE + "[run]\nsolver = '/bin/sh'\n"
    base = UNSTEADY + "results_file = 'touch${IFS}PWNED'\n"
    b.refused("run", b.study(text, base), "-d", b.out, says=["not a ductflow program"])
    assert not os.path.exists(os.path.join(b.case_dir(), "PWNED"))


# -- signals ----------------------------------------------------------------


def signal_is_passed_on_to_the_running_programs(b, sig):
    p, folder = start_slow_run(b.tmp, b.solver, "-j", "2")
    try:
        p.send_signal(sig)
        _, err = p.communicate(timeout=60)
        assert p.returncode == 128 + sig, err
        assert f"interrupted by {sig.name}" in err
        assert S.status(folder)["interrupted"] == 2
        for c in (0, 1):
            with open(os.path.join(case_dir(folder, c), "stderr.txt")) as f:
                assert f"interrupted by {sig.name}" in f.read()
            assert os.path.exists(os.path.join(case_dir(folder, c), "OUTRESC.TXT"))
        assert processes_in(folder) == []
    finally:
        for pid in processes_in(folder):
            os.kill(pid, signal.SIGKILL)


# -- one command at a time --------------------------------------------------


def second_command_in_a_study_folder_is_refused(b, command):
    from ductflow.study.lock import StudyLock

    study = b.study()
    assert b.tool("make", study, "-d", b.out)[0] == 0
    with StudyLock(b.out, "run"):
        solver = [] if command == "make" else ["--solver", b.solver]
        solver += ["--sbatch", "/bin/false"] if command == "submit" else []
        b.refused(
            command,
            study,
            "-d",
            b.out,
            *solver,
            says=[f"in use by ductflow-study run (pid {os.getpid()} on "],
        )
    assert not os.path.exists(os.path.join(b.case_dir(), "result.json"))


def stale_lock_is_taken_over(b):
    os.makedirs(b.out)
    with open(os.path.join(b.out, "study.lock"), "w") as f:
        f.write("ductflow-study run (pid 999999999 on a-gone-host, since 2026-01-01 00:00:00)\n")
    b.run(b.study(), "-d", b.out)
    assert table(b.out)[0]["outcome"] == "converged"
    assert not os.path.exists(os.path.join(b.out, "study.lock"))


def cases_queued_or_running_are_not_started_again(b):
    # Slurm holds the first case running; the second is neither finished nor in flight.
    b.script("squeue", 'print("4242_0|RUNNING|None")\n')
    b.monkeypatch.setenv("PATH", str(b.tmp / "bin") + os.pathsep + os.environ["PATH"])
    sbatch = b.script(
        "sbatch",
        "import sys\nopen('SUBMITTED', 'a').write(' '.join(sys.argv[1:]) + '\\n')\nprint('1')\n",
    )
    study = b.study(TWO)
    assert b.tool("make", study, "-d", b.out)[0] == 0
    submitted_as(b.out, "4242", [0, 1])
    for force in ([], ["--force"]):
        code, err = b.tool(
            "submit", study, "-d", b.out, "--solver", b.solver, "--sbatch", sbatch, *force
        )
        assert code == 0, err
    submitted = (b.tmp / "SUBMITTED").read_text().splitlines()
    assert [a for line in submitted for a in line.split() if a.startswith("--array")] == [
        "--array=0",
        "--array=0",
    ]
    # Each array's map holds the one case neither finished nor in flight.
    for seq in (2, 3):
        with open(os.path.join(b.out, "slurm", f"array-{seq}.json")) as f:
            assert json.load(f)["tasks"] == [[os.path.basename(b.case_dir(1))]]
    code, err = b.tool("run", study, "-d", b.out, "--solver", b.solver)
    assert code == 0 and "1 queued or running in Slurm job 4242" in err, err
    assert not os.path.exists(os.path.join(b.case_dir(0), "result.json"))
    assert os.path.exists(os.path.join(b.case_dir(1), "result.json"))


def earlier_layout_with_tasks_in_flight_is_not_moved(b):
    # A folder of an earlier version, whose tasks find their case by place:
    # its cases are not renamed under a task that Slurm still holds.
    b.script("squeue", 'print("4242_0|RUNNING|None")\n')
    b.monkeypatch.setenv("PATH", str(b.tmp / "bin") + os.pathsep + os.environ["PATH"])
    study = b.study(TWO)
    assert b.tool("make", study, "-d", b.out)[0] == 0
    path = os.path.join(b.out, "study.json")
    with open(path) as f:
        manifest = json.load(f)
    del manifest["layout"]
    with open(path, "w") as f:
        json.dump(manifest, f)
    os.makedirs(os.path.join(b.out, "slurm"))
    with open(os.path.join(b.out, "slurm", "jobs.json"), "w") as f:
        json.dump([{"job": "4242", "array": "0-1", "submitted": 0, "cases": 2}], f)
    b.refused("make", study, "-d", b.out, says=["earlier ductflow-study", "scancel 4242"])
    with open(path) as f:
        assert "layout" not in json.load(f)


def squeue_that_does_not_answer_refuses_the_run(b):
    b.script(
        "squeue", "import sys\nsys.exit('squeue: error: Unable to contact slurm controller')\n"
    )
    b.monkeypatch.setenv("PATH", str(b.tmp / "bin") + os.pathsep + os.environ["PATH"])
    study = b.study()
    assert b.tool("make", study, "-d", b.out)[0] == 0
    submitted_as(b.out, "4242", [0])
    b.refused("run", study, "-d", b.out, "--solver", b.solver, says=["Unable to contact"])
    assert not os.path.exists(os.path.join(b.case_dir(), "result.json"))


# -- damaged bookkeeping ----------------------------------------------------


def cut_short(path):
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) // 2)


def case_record_cut_short_is_named(b):
    b.run(b.study(), "-d", b.out)
    cut_short(os.path.join(b.case_dir(), "case.json"))
    b.refused("run", b.out, "--solver", b.solver, says=["case.json: not JSON"])
    # From the study file the case is laid out anew and runs again.
    err = b.run(b.study(), "-d", b.out, "--force")
    assert "case.json: not JSON" in err
    assert table(b.out)[0]["outcome"] == "converged"


def damaged_result_counts_as_not_run(b, damage, says):
    b.run(b.study(), "-d", b.out)
    with open(os.path.join(b.case_dir(), "result.json"), "w") as f:
        f.write(damage)
    code, err = b.tool("collect", b.out)
    assert code == 0 and "Traceback" not in err
    assert f"result.json: {says}" in err and len(err.strip().splitlines()) == 1
    assert table(b.out)[0]["outcome"] == "not run"
    assert S.status(b.out)["waiting"] == 1
    b.run(b.out)
    assert table(b.out)[0]["outcome"] == "converged"


def damaged_manifest_is_named(b, manifest, says):
    b.run(b.study(), "-d", b.out)
    with open(os.path.join(b.out, "study.json"), "w") as f:
        json.dump(manifest, f)
    for command in ("collect", "status", "run"):
        b.refused(command, b.out, says=["study.json: " + says])


def manifest_case_names_stay_in_the_study(b):
    b.run(b.study(), "-d", b.out)
    path = os.path.join(b.out, "study.json")
    with open(path) as f:
        manifest = json.load(f)
    manifest["cases"][0]["name"] = "../../elsewhere"
    with open(path, "w") as f:
        json.dump(manifest, f)
    b.refused("run", b.out, "--solver", b.solver, says=["'../../elsewhere' holds '/'"])
    assert not os.path.exists(b.tmp / "elsewhere")


# -- numbers on the command line --------------------------------------------


def bad_numbers_on_the_command_line_are_refused(b, args):
    study = b.study()
    with pytest.raises(SystemExit) as e:
        S.main([args[0], study, *args[1:], "--solver", b.solver])
    assert e.value.code == 2
    err = b.capsys.readouterr().err
    assert f"argument {args[1]}" in err and "must be" in err and repr(args[2]) in err
    assert not os.path.exists(os.path.join(b.tmp, "study"))


def bad_slurm_settings_in_the_study_are_refused(b):
    for text, key in (
        ("[slurm]\nmax_parallel = 0\n", "slurm.max_parallel"),
        ("[slurm]\nextra = '--wrap=x'\n", "slurm.extra"),
        ("[slurm]\ntime = 30\n", "slurm.time"),
        ("[run]\nsolver = 3\n", "run.solver"),
        ("[slurm]\nchunk = 0\n", "slurm.chunk"),
        ("[slurm]\nchunk = 'big'\n", "slurm.chunk"),
        ("[slurm]\ncpus_per_task = 0\n", "slurm.cpus_per_task"),
        ("[slurm]\naccount = 3\n", "slurm.account"),
    ):
        b.refused("make", b.study(ONE + text), says=[key])


# ---------------------------------------------------------------------------


TABLE = [
    (study_named_dot_dot_stays_out_of_the_parent, {}),
    (study_names_that_are_not_plain_are_refused, {}),
    (unrelated_folders_among_the_cases_are_kept, {}),
    (case_folder_linked_out_of_the_study_is_not_written, {}),
    (results_file_out_of_the_case_folder_is_refused, {}),
    *[
        (case_tool_refuses_results_names_outside_the_folder, {"name": name})
        for name in ("/tmp/results", "../results", "OUTC.TXT")
    ],
    (study_name_never_reaches_a_shell_in_the_slurm_task, {}),
    (solver_that_is_not_ductflow_is_refused, {}),
    *[
        (signal_is_passed_on_to_the_running_programs, {"sig": sig})
        for sig in (signal.SIGTERM, signal.SIGHUP)
    ],
    *[
        (second_command_in_a_study_folder_is_refused, {"command": command})
        for command in ("run", "make", "submit")
    ],
    (stale_lock_is_taken_over, {}),
    (cases_queued_or_running_are_not_started_again, {}),
    (earlier_layout_with_tasks_in_flight_is_not_moved, {}),
    (squeue_that_does_not_answer_refuses_the_run, {}),
    (case_record_cut_short_is_named, {}),
    *[
        (damaged_result_counts_as_not_run, {"damage": damage, "says": says})
        for damage, says in (
            ("[]", "a list where a table of keys is expected"),
            ('{"outcome": "converged", "figures": "x"}', "'figures' is 'x'"),
            ('{"outcome": "converged", "figures": {"f_re": "x"}}', "figure 'f_re' is 'x'"),
            ('{"outcome": "gone"}', "outcome 'gone' is not one of"),
            ('{"outcome": "conv', "not JSON"),
        )
    ],
    *[
        (damaged_manifest_is_named, {"manifest": manifest, "says": says})
        for manifest, says in (
            ({"study": "x"}, "no key 'parameters'"),
            ({"study": "x", "parameters": [], "run": {}, "slurm": {}}, "no key 'cases'"),
            (
                {"study": "x", "parameters": [], "cases": {}, "run": {}, "slurm": {}},
                "'cases' is {}",
            ),
            (
                {"study": "x", "parameters": [], "run": {}, "slurm": {}, "cases": [{"name": "1"}]},
                "case 1 of 'cases': no key 'params'",
            ),
        )
    ],
    (manifest_case_names_stay_in_the_study, {}),
    *[
        (bad_numbers_on_the_command_line_are_refused, {"args": args})
        for args in (
            ["run", "-j", "0"],
            ["run", "-j", "-2"],
            ["run", "-j", "two"],
            ["run", "--timeout", "-1"],
            ["run", "--timeout", "0"],
            ["run", "--timeout", "nan"],
            ["run", "--timeout", "inf"],
            ["submit", "--max-parallel", "0"],
            ["submit", "--chunk", "0"],
            ["submit", "--cpus-per-task", "0"],
            ["run", "--retry", "converged"],
            ["submit", "--retry", "timeout,late"],
        )
    ],
    (bad_slurm_settings_in_the_study_are_refused, {}),
]


def _ids():
    """Each row by its function's name, with its value where that is a
    short name, else its place among the rows of that function."""
    seen = {}
    for row, kwargs in TABLE:
        k = seen[row] = seen.get(row, -1) + 1
        first = next(iter(kwargs.values()), None)
        value = getattr(first, "name", first)
        short = value if isinstance(value, str) and len(value) <= 20 else k
        yield row.__name__ + (f"[{short}]" if kwargs else "")


@pytest.mark.parametrize("row,kwargs", TABLE, ids=list(_ids()))
def test_study_tool_case(row, kwargs, solver, tmp_path, capsys, monkeypatch):
    row(Bench(solver, tmp_path, capsys, monkeypatch), **kwargs)
