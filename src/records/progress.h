// The live status line of a run whose standard error is a terminal: where
// the run stands (time step, outer iteration, largest residual against the
// convergence limit), the time it has taken and an estimate of the time
// left, redrawn in place at most a few times a second, and at the end a
// summary line (outcome, outer iterations, time steps, time). Nothing of it
// reaches a file or a pipe: without a terminal on standard error every
// function here does nothing.
//
// When standard output is the same terminal, the console's lines and the
// status line share the screen: the status line stands below the last
// console line, is taken away before the console writes and put back after
// each of its records, so that the console's bytes stay as they are and
// the screen shows them as without it.
//
// Each end of the run takes the line away before it writes on standard
// error and writes the summary last. Clearing and the summary reach only
// write(2) and clock_gettime(2), so that the ends in signal handlers may
// call them.
#pragma once

#include <cstddef>

#include "records/run_summary.h"

namespace ductflow {

// Before the first time step: the steps the run will make, their outer
// iterations at most and the convergence limit. Decides, once, whether the
// line is shown.
void startProgressLine(int firstStep, long long steps, int maxOuter, float limit) noexcept;

// After an outer iteration: its time step, its number and the largest
// residual sum. Redraws the line when the last drawing is old enough.
void noteProgress(int timeStep, int outerIter, float largestResidual) noexcept;

// Takes the line away (before other text goes to standard error).
void clearProgressLine() noexcept;

// The console around its writes, when it shares the terminal: before
// each, and after each record with the length of the record's text.
void progressBeforeConsole() noexcept;
void progressAfterConsoleRecord(std::size_t length) noexcept;

// Takes the line away for good and writes the summary line of the run's
// end, once; nothing when the line was never started.
void endProgressLine(RunOutcome outcome) noexcept;

}  // namespace ductflow
