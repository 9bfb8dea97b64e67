// Control input, derived values, inlet values, initial fields and the
// listing header.
#pragma once

#include "state/solver_state.h"

namespace ductflow {

// Reads the control file (channel 5) and the grid (channel 1), sets up the
// state and writes the listing header (channel 2). Leaves channel 5 at the
// line after control record 11.
void setUpRun(SolverState& s);

// Inlet u = 1 and the inlet mass fluxes of an unsteady time step.
void setInletValues(SolverState& s);

}  // namespace ductflow
