"""The worked example of docs/python.md, run on a fresh run of the example
it names: it prints what the page shows, line by line up to the digits
(which a change of the solver may move), and the loader's arrays agree
with the readers they come from."""
import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT, run_solver

np = pytest.importorskip("numpy")

import ductflow  # noqa: E402
from ductflow import readers  # noqa: E402

PAGE = os.path.join(ROOT, "docs", "python.md")
FOLDER = "build/runs/heated-channel"


def blocks(kind):
    with open(PAGE) as f:
        return re.findall(r"```" + kind + r"\n(.*?)```", f.read(), re.S)


def shape(text):
    """The text with every number replaced by #."""
    return [re.sub(r"[-+]?\d[\d.]*(e[-+]?\d+)?", "#", line) for line in text.splitlines()]


@pytest.fixture(scope="module")
def run(solver, tmp_path_factory):
    folder = tmp_path_factory.mktemp("docs") / "heated-channel"
    shutil.copytree(os.path.join(ROOT, "examples", "heated-channel"), folder)
    p = run_solver(solver, folder)
    assert p.returncode == 0, p.stderr
    return str(folder)


def run_block(code, folder):
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
    return subprocess.run(
        [sys.executable, "-c", code.replace(FOLDER, folder)],
        env=env,
        capture_output=True,
        text=True,
        timeout=120,
    )


def test_the_worked_example_prints_what_the_page_shows(run):
    example = blocks("python")[0]
    assert FOLDER in example
    p = run_block(example, run)
    assert p.returncode == 0, p.stderr
    assert shape(p.stdout) == shape(blocks("text")[0])


def test_the_dataframes_of_the_worked_example(run):
    pytest.importorskip("pandas", reason="the DataFrames need pandas")
    p = run_block("\n".join(blocks("python")[:2]), run)
    assert p.returncode == 0, p.stderr


def test_the_loader_gives_the_readers_values_on_the_page_layout(run):
    res = ductflow.load(run)
    plot = readers.read_plot(os.path.join(run, "OUTPUTC.PLT"))
    assert res.source == "OUTRESC.TXT" and res.summary["outcome"] == "converged"
    assert res.fields["u"].shape == (res.nj, res.ni) == plot.u.shape
    # The plot file prints seven digits of the same single-precision values.
    for name in ("u", "v", "p", "t"):
        assert np.allclose(res.fields[name], plot[name], rtol=1e-6, atol=1e-6)
    assert np.allclose(res.x_node, plot.x[0, :], atol=1e-7)
    assert np.allclose(res.y_node, plot.y[:, 0], atol=1e-7)
    # Without the restart record the plot file serves, its grid lines
    # recovered from the nodes.
    os.rename(os.path.join(run, "OUTRESC.TXT"), os.path.join(run, "kept"))
    try:
        from_plot = ductflow.load(run)
    finally:
        os.rename(os.path.join(run, "kept"), os.path.join(run, "OUTRESC.TXT"))
    assert from_plot.source == "OUTPUTC.PLT" and from_plot.mass_flux_e is None
    assert np.allclose(from_plot.x, res.x, atol=1e-6) and np.allclose(from_plot.y, res.y, atol=1e-6)
    # The listing's rows: one per outer iteration the summary counts.
    assert len(res.residuals) == sum(res.summary["outer_iterations"])
    assert res.heat_flows and "WEST" in res.heat_flows[-1]


def test_a_folder_without_a_summary_or_listing_loads(run, tmp_path):
    for name in ("DCPIPEC", "OUTPUTC.PLT"):
        shutil.copy(os.path.join(run, name), tmp_path / name)
    res = ductflow.load(str(tmp_path))
    assert res.summary is None and res.residuals is None and res.source == "OUTPUTC.PLT"
    with pytest.raises(OSError):
        ductflow.load(str(tmp_path / "none"))
