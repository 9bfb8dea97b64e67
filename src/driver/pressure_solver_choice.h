// The user's choices for the pressure correction, from the environment:
// its solver (DUCTFLOW_PRESSURE_SOLVER) and its coupling to the velocities
// (DUCTFLOW_PRESSURE_COUPLING).
#pragma once

namespace ductflow {

// True for "multigrid"; false when the variable is unset, empty or "sip"
// (the strongly implicit procedure, as for every other variable). Any other
// value is refused.
bool multigridChosenForPressure();

// True for "simplec" (velocity corrections that allow for the neighbours'
// corrections; see solveMomentum); false when the variable is unset, empty
// or "simple". Any other value is refused.
bool simplecChosenForPressure();

}  // namespace ductflow
