// Linear extrapolation of a node field's interior values to its boundary
// nodes (corners excepted).
#pragma once

#include "state/solver_state.h"

namespace ductflow {

void extrapolateToBoundary(const SolverState& s, Field& field);

}  // namespace ductflow
