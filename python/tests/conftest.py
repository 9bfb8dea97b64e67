"""Shared fixtures of the package's tests: the solver binary, the source
tree, and a fresh folder per test."""
import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "python"))


def pytest_addoption(parser):
    parser.addoption(
        "--solver",
        default=os.path.join(ROOT, "build", "src", "ductflow"),
        help="the ductflow binary",
    )
    parser.addoption(
        "--export-tool",
        default=os.path.join(ROOT, "build", "tools", "export", "ductflow-export"),
        help="the ductflow-export binary",
    )
    parser.addoption(
        "--input-reader",
        default=os.path.join(ROOT, "build", "tests", "input_files_json"),
        help="the test program that prints what the program's readers read",
    )


@pytest.fixture(scope="session")
def solver(request):
    path = os.path.abspath(request.config.getoption("--solver"))
    if not os.access(path, os.X_OK):
        pytest.skip(f"no ductflow binary at {path}")
    return path


def _program(request, option: str) -> str:
    path = os.path.abspath(request.config.getoption(option))
    if not os.access(path, os.X_OK):
        pytest.skip(f"no {option[2:]} binary at {path}")
    return path


@pytest.fixture(scope="session")
def export_tool(request):
    return _program(request, "--export-tool")


@pytest.fixture(scope="session")
def input_reader(request):
    return _program(request, "--input-reader")


@pytest.fixture(scope="session")
def root():
    return ROOT


def binary_file(*payloads, end=True):
    """A binary sequential file of one record per payload, ended by the end
    mark where `end` is set."""
    out = bytearray(b"K")
    for data in payloads:
        while len(data) > 128:
            out += bytes([129]) + data[:128] + bytes([129])
            data = data[128:]
        out += bytes([len(data)]) + data + bytes([len(data)])
    return bytes(out + (bytes([130]) if end else b""))


def run_solver(solver, folder, stdin=b""):
    import subprocess

    return subprocess.run([solver], cwd=folder, input=stdin, capture_output=True, timeout=120)


def slurm_cluster(tmp_path_factory, conf=""):
    """A single-node Slurm cluster, `conf` added to its slurm.conf, for as
    long as the generator runs (skipped where it cannot start)."""
    from slurm_cluster import Cluster, Unavailable

    if os.environ.get("DUCTFLOW_TEST_SANITIZED") == "1":
        # The cluster's tests time the tool's bookkeeping against Slurm's
        # limits; the sanitizers' solver runs them many times slower, and
        # the release build's run of the tests covers them.
        pytest.skip("the sanitizers' build of the solver is too slow for the cluster's time limits")
    c = Cluster(tmp_path_factory.mktemp("slurm"), conf=conf)
    try:
        c.start()
    except Unavailable as e:
        c.stop()
        pytest.skip(f"no Slurm cluster: {e}")
    yield c
    c.stop()


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """A single-node Slurm cluster of the test module's own (skipped where
    it cannot start)."""
    yield from slurm_cluster(tmp_path_factory)
