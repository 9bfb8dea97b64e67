// Pressure correction with momentum interpolation of the face velocities.
#pragma once

#include "state/solver_state.h"

namespace ductflow {

void solvePressureCorrection(SolverState& s);

}  // namespace ductflow
