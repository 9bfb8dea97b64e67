"""The small study the study tool's tests share: a base case of the 16 x 8
channel and a study of three cases with three outcomes."""
import csv
import os
import textwrap

BASE = """
[geometry]
shape = "channel"
length = 4.0
height = 1.0
[grid]
nx = 16
ny = 8
[flow]
reynolds = 100
"""

# Rows zipped together: converged; stopped after 3 outer iterations; a
# divergence limit below the first residual.
STUDY = """
base = "base.toml"
combine = "zip"
[vary]
"numerics.max_outer" = [1000, 3, 1000]
"numerics.divergence_limit" = [1.0e10, 1.0e10, 1.0e-3]
[run]
parallel = 3
"""


def write_study(tmp_path, text=STUDY, base=BASE):
    (tmp_path / "base.toml").write_text(base)
    (tmp_path / "study.toml").write_text(textwrap.dedent(text))
    return str(tmp_path / "study.toml")


def table(folder):
    with open(os.path.join(folder, "results.csv")) as f:
        return list(csv.DictReader(f))
