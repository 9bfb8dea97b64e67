// Wall, inlet and outlet terms of the temperature equation.
#pragma once

#include "state/solver_state.h"

namespace ductflow {

// Boundary terms of the temperature equation in aP and rhs of the cells
// next to the boundaries, and the boundary temperatures that are copies of
// the interior or the wall temperatures of the wall file.
void applyTemperatureBoundaries(SolverState& s);

// The temperatures that the heat flux of a flux wall implies at its nodes,
// from the temperatures of the adjacent cells just solved. Only runs with
// the wall file have flux walls.
void setFluxWallTemperatures(SolverState& s);

}  // namespace ductflow
