#!/usr/bin/python3
"""Draws the race of bench/race.py: wall time and iterations of each program
against the cell count, one line per program and core count, from its file
of results (the median of the kept pairs on the channel; in a file of the
older race, the best run of every program, size and core count).

usage: race_plot.py RESULTS PNG
"""
import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, "..", "python"))
from ductflow.version import project_version  # noqa: E402


def read(path):
    """Per program, core count and cell count, the row to draw: in a file of
    the timed race (bench/race.py time) the channel's kept pair of median
    wall time, in a file of the older race the best run."""
    groups = {}
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            r = dict(zip(header, line.rstrip("\n").split("\t")))
            if r.get("case", "channel") != "channel" or r.get("kept", "yes") != "yes":
                continue
            nx, ny = (int(v) for v in r["cells"].split("x"))
            groups.setdefault((r["program"], int(r["cores"]), nx * ny), []).append(r)
    pick = {}
    for key, rows in groups.items():
        rows.sort(key=lambda r: float(r["wall_s"]))
        pick[key] = rows[(len(rows) - 1) // 2] if "kept" in header else rows[0]
    return pick


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("results")
    ap.add_argument("png")
    ap.add_argument("--version", action="version", version=project_version())
    a = ap.parse_args(argv)
    best = read(a.results)
    fig, (wall, its) = plt.subplots(1, 2, figsize=(11, 4.5))
    for program, cores in sorted({(k[0], k[1]) for k in best}):
        cells = sorted(k[2] for k in best if k[0] == program and k[1] == cores)
        rows = [best[(program, cores, c)] for c in cells]
        style = "-" if program.startswith("ductflow") else "--"
        marker = "o" if cores == 1 else "s"
        label = f"{program}, {cores} core{'s' if cores > 1 else ''}"
        wall.loglog(cells, [float(r["wall_s"]) for r in rows], style, marker=marker, label=label)
        its.loglog(cells, [int(r["iterations"]) for r in rows], style, marker=marker, label=label)
    wall.set_xlabel("cells")
    wall.set_ylabel("wall time [s]")
    wall.set_title("Whole run, heated channel")
    its.set_xlabel("cells")
    its.set_ylabel("outer iterations")
    its.set_title("Iterations to convergence")
    for ax in (wall, its):
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(a.png, dpi=110)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
