// Assembles and solves the temperature equation.
#pragma once

#include "solver/solver_work.h"
#include "state/solver_state.h"

namespace ductflow {

// The linear systems are solved on the run's work storage `work`.
void solveEnergy(SolverState& s, SolverWork& work);

}  // namespace ductflow
