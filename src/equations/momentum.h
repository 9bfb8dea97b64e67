// Assembles and solves the u and v momentum equations.
#pragma once

#include "state/solver_state.h"

namespace ductflow {

void solveMomentum(SolverState& s);

}  // namespace ductflow
