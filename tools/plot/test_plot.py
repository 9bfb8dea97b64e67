#!/usr/bin/python3
"""ductflow-plot on a hand-made run folder (non-uniform grid, two time
steps, a variable not solved) and on the bundled examples run by ductflow.

usage: test_plot.py PATH-TO-ductflow-plot PATH-TO-ductflow EXAMPLES-DIR
Exits with 77 (skipped) when matplotlib cannot be imported.
"""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import matplotlib  # noqa: F401
    import numpy  # noqa: F401
except ImportError:
    print("matplotlib not available: skipped")
    sys.exit(77)

PLOT, SOLVER, EXAMPLES = (os.path.abspath(a) for a in sys.argv[1:4])
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def plot(run_dir, *extra):
    p = subprocess.run([PLOT, run_dir, *extra], capture_output=True, text=True)
    check(p.returncode == 0, f"ductflow-plot {run_dir}: {p.stderr}")
    for name in ("fields.png", "profiles.png", "convergence.png"):
        size = png_size(os.path.join(run_dir, name)) if os.path.exists(
            os.path.join(run_dir, name)) else None
        check(size is not None and size[0] > 300 and size[1] > 200,
              f"{run_dir}/{name}: {size}")
    return p.stdout


def line(vals):
    return "".join(f"{v:16.6E}" for v in vals)


with tempfile.TemporaryDirectory() as d:
    ni, nj = 6, 5
    xs = [0.0, 0.1, 0.35, 0.8, 1.5, 2.0]
    ys = [0.0, 0.05, 0.2, 0.6, 1.0]
    rows = [" VARIABLES=X,Y,U,V,P,T", f" ZONE I={ni:11d}J={nj:11d}F=POINT"]
    for j in range(nj):
        for i in range(ni):
            u = 0.0 if j in (0, nj - 1) else 1.5 * (1 - (2 * ys[j] - 1) ** 2)
            rows += [line([xs[i], ys[j], u, 0.0]), line([-xs[i], 0.0])]
    with open(os.path.join(d, "OUTPUTC.PLT"), "w", newline="") as f:
        f.write("\r\n".join(rows) + "\r\n")
    listing = ["     TIME =    1.000000E-01"]
    for step in range(2):
        if step:
            listing.append("     TIME =    2.000000E-01")
        for k in range(1, 4):
            r = 10.0 ** -k
            listing.append(f" {k:4d}  " + "".join(f"{v:12.4E}" for v in (r, r / 2, r / 3, 0.0))
                           + "     " + "".join(f"{v:12.4E}" for v in (1.0, 0.0, -1.0, 0.0)))
    with open(os.path.join(d, "OUTC.TXT"), "w", newline="") as f:
        f.write("\r\n".join(listing) + "\r\n")
    out = plot(d, "--stations", "0.3,2")
    check("6 outer iterations in 2 time steps" in out, f"listing parsed: {out}")
    check("u at x = 0.35, 2" in out, f"stations: {out}")

    # A cut plot file is refused.
    with open(os.path.join(d, "OUTPUTC.PLT"), "w") as f:
        f.write("\n".join(rows[:10]) + "\n")
    p = subprocess.run([PLOT, d], capture_output=True, text=True)
    check(p.returncode == 1 and "cut short" in p.stderr, f"cut plot file: {p.stderr}")

    for name in sorted(os.listdir(EXAMPLES)):
        src = os.path.join(EXAMPLES, name)
        if not os.path.isfile(os.path.join(src, "DCPIPEC")):
            continue
        run = os.path.join(d, name)
        shutil.copytree(src, run)
        p = subprocess.run([SOLVER], cwd=run, capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, timeout=600)
        check(p.returncode == 0, f"ductflow in {name}: {p.stderr}")
        plot(run)

print("FAILED" if failures else "passed", len(failures), "failures")
sys.exit(1 if failures else 0)
