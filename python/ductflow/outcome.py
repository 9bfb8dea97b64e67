"""The outcome of one run of the program, as the program reports it.

The run summary ductflow-run.json, which every run writes at its end, says
the outcome, the exit status and the counts; it decides where it is this
run's (its exit status the one the run ended with). Without it (an older
program, a run killed at once) the status and the streams decide:

Exit status 0 is a normal stop: converged, unless the standard-error stream
holds the line `ductflow: not converged: ...` of a steady run that reached
its outer-iteration limit. Status 2 is divergence, 1 an error or a refused
input, 128 + n (or a negative status from the process layer) the signal n.

Programs from before these statuses reported divergence only on the
console and a reached iteration limit only in the listing, both with status
0; for those the console output (console.txt) and the listing decide, so
that a study never counts such a run as converged.
"""

from __future__ import annotations

import json
import os
import re
from typing import Any, Dict, Optional, Tuple

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from .readers import Control, ListingEnd

CONVERGED = "converged"
NOT_CONVERGED = "not converged"
# Residuals stopped falling at the precision floor, figures settled: a
# result, not a failure.
STALLED = "stalled"
DIVERGED = "diverged"
ERROR = "error"
INTERRUPTED = "interrupted"
# How a batch task ended that the scheduler ended, as the scheduler tells:
# such a case did not finish and runs again.
CANCELLED = "cancelled"
TIMEOUT = "timeout"
NODE_FAIL = "node_fail"
OUT_OF_MEMORY = "out_of_memory"
FAILED = "failed"
SCHEDULER_OUTCOMES = (CANCELLED, TIMEOUT, NODE_FAIL, OUT_OF_MEMORY, FAILED)
OUTCOMES = (CONVERGED, NOT_CONVERGED, STALLED, DIVERGED, ERROR, INTERRUPTED) + SCHEDULER_OUTCOMES
# The outcomes whose fields are a solution to take figures of.
SOLVED = (CONVERGED, NOT_CONVERGED, STALLED)

# The run summary every run writes into its folder, and its outcomes as
# the study tool names them.
SUMMARY = "ductflow-run.json"
_SUMMARY_OUTCOMES = {
    "converged": CONVERGED,
    "not_converged": NOT_CONVERGED,
    "stalled": STALLED,
    "diverged": DIVERGED,
    "interrupted": INTERRUPTED,
    "refused": ERROR,
    "run_time_error": ERROR,
}

_NOT_CONVERGED = re.compile(r"^ductflow: not converged:")


def _program_line(stderr: str) -> str:
    """The line the program wrote about how it ended: its last line that
    starts with its name, else its last non-empty line."""
    lines = [ln.strip() for ln in stderr.splitlines() if ln.strip()]
    named = [ln for ln in lines if ln.startswith("ductflow")]
    return (named or lines or [""])[-1]


def _from_listing(
    folder: str, control: Optional["Control"], hist: Optional["ListingEnd"]
) -> Optional[Tuple[str, str]]:
    listing = os.path.join(folder, "OUTC.TXT")
    if not os.path.exists(listing):
        return None
    if hist is None:
        from .readers import read_listing_end

        hist = read_listing_end(listing)
    worst = max(hist.last_residuals) if hist.last_residuals else float("inf")
    # A last residual below the limit is a converged run: nothing more to read.
    if control is not None and worst < control.convergence:
        return None
    try:
        with open(os.path.join(folder, "console.txt"), encoding="ascii", errors="replace") as f:
            if "DIVERGING" in f.read():
                return DIVERGED, "console: outer iterations diverging"
    except OSError:
        pass
    if control is None or control.unsteady:
        return None
    if hist.last_residuals and hist.last_iteration >= control.max_outer:
        return NOT_CONVERGED, (
            f"listing: {control.max_outer} outer iterations, largest "
            f"residual {worst:.4E} above the limit {control.convergence:.4E}"
        )
    return None


def read_summary(folder: str) -> Optional[Dict[str, Any]]:
    """The run summary of the folder's last run; None where there is none
    or it is not one (damaged, or another program's)."""
    try:
        with open(os.path.join(folder, SUMMARY), "rb") as f:
            data = json.loads(f.read())
    except (OSError, ValueError):
        return None
    if (
        not isinstance(data, dict)
        or data.get("format") != "ductflow-run-summary"
        or data.get("outcome") not in _SUMMARY_OUTCOMES
        or not isinstance(data.get("exit_status"), int)
    ):
        return None
    return data


def summary_counts(summary: Optional[Dict[str, Any]]) -> Tuple[Optional[int], Optional[int]]:
    """(outer iterations of all time steps, time steps) of a run summary,
    without the listing's cap; (None, None) where it has none."""
    if summary is None:
        return None, None
    its, steps = summary.get("outer_iterations"), summary.get("time_steps")
    if not isinstance(its, list) or not all(
        isinstance(n, int) and not isinstance(n, bool) for n in its
    ):
        its = None
    if isinstance(steps, bool) or not isinstance(steps, int):
        steps = None
    return (sum(its) if its is not None else None), steps


def classify(
    status: int,
    stderr: str,
    folder: str,
    control: Optional["Control"] = None,
    listing: Optional["ListingEnd"] = None,
    summary: Optional[Dict[str, Any]] = None,
) -> Tuple[str, str]:
    """(outcome, the line that says so) of a finished run in `folder`;
    `listing` is the end of its listing and `summary` its run summary when
    the caller has read them already. The summary decides where it is this
    run's: its exit status the one the run ended with."""
    line = _program_line(stderr)
    if summary is not None and summary["exit_status"] == status:
        return _SUMMARY_OUTCOMES[summary["outcome"]], summary.get("message") or line
    if status < 0 or status >= 128:
        sig = -status if status < 0 else status - 128
        return INTERRUPTED, line or f"ended by signal {sig}"
    if status == 2:
        return DIVERGED, line
    if status != 0:
        return ERROR, line or f"exit status {status}"
    for ln in stderr.splitlines():
        if _NOT_CONVERGED.match(ln.strip()):
            return NOT_CONVERGED, ln.strip()
    older = _from_listing(folder, control, listing)
    if older is not None:
        return older
    return CONVERGED, line
