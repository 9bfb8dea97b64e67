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


@pytest.fixture(scope="session")
def solver(request):
    path = os.path.abspath(request.config.getoption("--solver"))
    if not os.access(path, os.X_OK):
        pytest.skip(f"no ductflow binary at {path}")
    return path


@pytest.fixture(scope="session")
def root():
    return ROOT


def run_solver(solver, folder, stdin=b""):
    import subprocess

    return subprocess.run([solver], cwd=folder, input=stdin, capture_output=True, timeout=120)
