"""Bad study files are refused naming the key."""
import pytest

from ductflow import study as S
from study_support import write_study


@pytest.mark.parametrize(
    "text,key,reason",
    [
        ("base = 'base.toml'\nvary = 3\n", "vary", "must be a table"),
        ("base = 'base.toml'\nrepeat = 2\n", "repeat", "unknown key"),
        ("vary = {}\n", "base", "missing"),
        ("base = 'nothere.toml'\n", "base", "No such file"),
        ("base = 'base.toml'\n[vary]\n'flow.reynolds' = []\n", "vary.flow.reynolds", "empty list"),
        (
            "base = 'base.toml'\n[vary]\n'flow.reynolds' = {from = 1, to = 5}\n",
            "vary.flow.reynolds",
            "step or count",
        ),
        (
            "base = 'base.toml'\n[vary]\n'flow.reynolds' = {from = 5, to = 1, step = 1}\n",
            "vary.flow.reynolds",
            "does not lead",
        ),
        (
            "base = 'base.toml'\ncombine = 'zip'\n[vary]\n'flow.reynolds' = [1, 2]\n"
            "'grid.nx' = [8]\n",
            "combine",
            "one length",
        ),
        (
            "base = 'base.toml'\n[refine]\nfactors = [1, 2, 3]\n",
            "refine.factors",
            "one refinement ratio",
        ),
        ("base = 'base.toml'\n[refine]\nfactors = [1, 2]\n", "refine.factors", "three or more"),
        ("base = 'base.toml'\n[run]\nparallel = 0\n", "run.parallel", ">= 1"),
        ("base = 'base.toml'\n[slurm]\nqueue = 'x'\n", "slurm.queue", "unknown key"),
        (
            "base = 'base.toml'\n[vary]\n'flow.reynold' = [1, 2]\n",
            "case 1 (reynold=1): flow.reynold",
            "unknown key",
        ),
        (
            "base = 'base.toml'\n[vary]\n'flow.reynolds' = [100, -1]\n",
            "case 2 (reynolds=-1): flow.reynolds",
            "must be positive",
        ),
        (
            "base = 'base.toml'\ncombine = 'zip'\n[vary]\n'flow.reynolds' = [100, 200, 100.0]\n"
            "'grid.nx' = [8, 8, 8]\n",
            "vary",
            "cases 1 and 3 are one case (reynolds=100 nx=8)",
        ),
    ],
)
def test_bad_study_files_are_refused(tmp_path, text, key, reason):
    path = write_study(tmp_path, text)
    with pytest.raises(S.StudyError) as e:
        S.make(S.load_study(path), str(tmp_path / "out"), quiet=True)
    assert e.value.key == key
    assert reason in str(e.value)
