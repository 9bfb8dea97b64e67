// The user's choice of solver for the pressure correction, from the
// environment variable DUCTFLOW_PRESSURE_SOLVER.
#pragma once

namespace ductflow {

// True for "multigrid"; false when the variable is unset, empty or "sip"
// (the strongly implicit procedure, as for every other variable). Any other
// value is refused.
bool multigridChosenForPressure();

}  // namespace ductflow
