// The program: opens the files, sets up the run, marches through the time
// steps with their outer iterations, writes the results and stops.
#pragma once

#include "state/solver_state.h"

namespace ductflow {

// Ends through stopRun (normal stop or divergence) or an error end.
[[noreturn]] void runSolver(SolverState& s);

// Start of an unsteady time step: the older levels take the old ones, the
// old ones the current fields.
void shiftTimeLevels(SolverState& s);

}  // namespace ductflow
