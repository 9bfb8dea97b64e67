// Stone's strongly implicit procedure for the five-diagonal node systems.
#pragma once

#include "state/solver_state.h"

namespace ductflow {

// Solves aP*phi + aE*phi(E) + aW*phi(W) + aN*phi(N) + aS*phi(S) = rhs at the
// interior nodes, in place, and records residual[var].
void solveSip(SolverState& s, Field& phi, VarId var);

}  // namespace ductflow
