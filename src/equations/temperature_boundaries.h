// Wall, inlet and outlet terms of the temperature equation.
#pragma once

#include "state/solver_state.h"

namespace ductflow {

// Boundary terms of the temperature equation in aP and rhs of the cells
// next to the boundaries, and the boundary temperatures that are copies of
// the interior.
void applyTemperatureBoundaries(SolverState& s);

}  // namespace ductflow
