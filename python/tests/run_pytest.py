#!/usr/bin/python3
"""Runs pytest on the given test files of the ductflow package; exit 77
(skipped) where Debian's python3-pytest or numpy is missing.

usage: run_pytest.py --solver PATH [pytest arguments]
"""
import os
import sys

try:
    import numpy  # noqa: F401
    import pytest
except ImportError as e:
    print(f"skipped: {e} (tools/install-deps.sh installs python3-pytest and python3-numpy)")
    sys.exit(77)

here = os.path.dirname(os.path.abspath(__file__))
sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", "--rootdir", here, *sys.argv[1:]]))
