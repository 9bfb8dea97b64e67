// The program: opens the files, sets up the run, marches through the time
// steps with their outer iterations, writes the results and stops.
#pragma once

#include "driver/run_options.h"
#include "solver/solver_work.h"
#include "state/solver_state.h"

namespace ductflow {

// Forms the run's options (run_options.h) and runs. Ends through stopRun
// (normal stop, divergence, or a stop signal) or an error end.
[[noreturn]] void runSolver(SolverState& s);

// The run up to its first time step: opens the files, sets up the state
// with the options, opens the unsteady results file and loads the restart
// record if asked; sizes the linear solvers' work storage for the run.
void startRun(SolverState& s, const RunOptions& options, SolverWork& work);

// One outer iteration over the transport equations: momentum with the
// outlet flux correction, pressure correction, energy, each when solved,
// on the run's work storage.
void runOuterIteration(SolverState& s, SolverWork& work);

// The largest of the four residuals of the last outer iteration.
float largestResidual(const SolverState& s);

// Start of an unsteady time step: the older levels take the old ones, the
// old ones the current fields.
void shiftTimeLevels(SolverState& s);

}  // namespace ductflow
