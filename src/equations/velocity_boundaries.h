// Wall, inlet and outlet terms of the momentum equations.
#pragma once

#include "state/solver_state.h"

namespace ductflow {

void applyVelocityBoundaries(SolverState& s);

}  // namespace ductflow
