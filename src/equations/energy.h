// Assembles and solves the temperature equation.
#pragma once

#include "state/solver_state.h"

namespace ductflow {

void solveEnergy(SolverState& s);

// Boundary terms of the temperature equation and the zero-gradient copies.
void applyTemperatureBoundaries(SolverState& s);

}  // namespace ductflow
