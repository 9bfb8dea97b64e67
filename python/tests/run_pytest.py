#!/usr/bin/python3
"""Runs pytest on the given test files of the ductflow package. Exits 77
(CTest's skipped) where Debian's python3-pytest or numpy is missing, and
where every test that ran was skipped, so that a skip never shows as a pass.

usage: run_pytest.py [pytest arguments] --solver PATH
"""
import os
import sys

try:
    import numpy  # noqa: F401  (the package needs it)
    import pytest
except ImportError as e:
    print(f"skipped: {e} (tools/install-deps.sh installs python3-pytest and python3-numpy)")
    sys.exit(77)


class Outcomes:
    def __init__(self):
        self.passed = self.skipped = 0

    def pytest_runtest_logreport(self, report):
        if report.when == "call" and report.passed:
            self.passed += 1
        elif report.skipped:
            self.skipped += 1


here = os.path.dirname(os.path.abspath(__file__))
seen = Outcomes()
code = pytest.main(
    ["-q", "-rs", "-p", "no:cacheprovider", "--rootdir", here, *sys.argv[1:]], plugins=[seen]
)
sys.exit(77 if code == 0 and seen.skipped and not seen.passed else code)
