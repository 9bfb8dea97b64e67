"""Studies: many cases of one base case, run here or on a Slurm cluster,
collected into one table.

A study file (TOML) names the base case and what to vary:

    name = "reynolds"                 # folder name (default: the file's stem)
    base = "case.toml"                # or an inline [base] table
    combine = "product"               # or "zip": the i-th values go together
    [vary]
    "flow.reynolds" = [50, 100, 200]  # a list,
    "grid.nx" = { from = 40, to = 160, step = 40 }      # a range (to included),
    "geometry.radius_ratio" = { from = 0.2, to = 0.8, count = 4 }  # or count points
    [refine]
    factors = [1, 2, 4]               # grid refinement of the base grid
    [figures]
    x = 9.0                           # station (default: x_fraction 0.9 of the length)
    length = 2.0                      # length scale (default: hydraulic diameter)
    [run]
    parallel = 8                      # cases at once (default: the cores)
    timeout = 600                     # seconds per case
    [slurm]
    partition = "batch"; account = "cfd"; time = "00:30:00"; mem = "1G"
    cpus_per_task = 4                 # each task's CPUs: its solver's threads
    max_parallel = 20                 # tasks at once
    chunk = "auto"                    # cases per task (or a number)
    extra = ["--qos=short"]           # further sbatch options, one argument each

The study folder holds study.json (the manifest: program version, cases and
their parameters) and cases/NAME/ per case, named by its parameter values,
with the program's files,
case.json and, once run, result.json (outcome, its standard-error line,
outer iterations, wall time, figures, and the hashes of the inputs and of
the program that decide whether a later `run` may skip it).

The modules, each using only those above it:

    files       the study file: keys checked, values expanded into cases
    layout      the study folder, the manifest and the cases' identity
    lock        one command at a time in a study folder
    program     the program run: found, its hash and version
    running     one case run and its result
    slurm       the study submitted to a Slurm cluster, and its tasks
    local       the study run on this machine
    collection  status, results.csv and refinement.csv
    plotting    a figure against a varied parameter
    command     the command line (python3 -m ductflow.study)
"""


from .collection import FIGURES, case_states, collect, collect_rows, refinement, status
from .command import main
from .files import Study, StudyError, case_table, load_study
from .layout import (
    CASE_INFO,
    MANIFEST,
    RESULT,
    RUNNING,
    finished,
    make,
    read_case_info,
    read_manifest,
)
from .local import run_local
from .plotting import plot
from .program import find_solver, solver_hash, solver_version
from .running import case_figures, developed_f_re, run_case
from .slurm import submit, task

__all__ = [
    "CASE_INFO",
    "FIGURES",
    "MANIFEST",
    "RESULT",
    "RUNNING",
    "Study",
    "StudyError",
    "case_figures",
    "case_states",
    "case_table",
    "collect",
    "collect_rows",
    "developed_f_re",
    "find_solver",
    "finished",
    "load_study",
    "main",
    "make",
    "plot",
    "read_case_info",
    "read_manifest",
    "refinement",
    "run_case",
    "run_local",
    "solver_hash",
    "solver_version",
    "status",
    "submit",
    "task",
]
