// The user's choices for the pressure correction, from the environment:
// its solver (DUCTFLOW_PRESSURE_SOLVER) and its coupling to the velocities
// (DUCTFLOW_PRESSURE_COUPLING); and the relaxation of the momentum equations
// by a pseudo time step (DUCTFLOW_PSEUDO_TIME_STEP).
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

// The pseudo time step that relaxes u and v in place of the control file's
// factors; 0 when the variable is unset or empty. Anything but a positive
// finite number is refused.
float pseudoTimeStepChosen();

}  // namespace ductflow
