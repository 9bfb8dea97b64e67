// Scales the outlet mass fluxes to the inflow and sets the outlet velocities.
#pragma once

#include "state/solver_state.h"

namespace ductflow {

void correctOutletFlux(SolverState& s);

}  // namespace ductflow
