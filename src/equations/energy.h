// Assembles and solves the temperature equation.
#pragma once

#include "state/solver_state.h"

namespace ductflow {

void solveEnergy(SolverState& s);

}  // namespace ductflow
