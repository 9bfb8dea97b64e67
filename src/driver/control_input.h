// Control input, derived values, inlet values, initial fields and the
// listing header.
#pragma once

#include <string>

#include "records/record_io.h"
#include "state/solver_state.h"

namespace ductflow {

// The largest size of an input value that enters the equations. The
// equations multiply such values by their coefficients and sum them over
// the cells in single precision; a value near the top of that range would
// overflow there, and no physical or scaled case comes near this bound.
inline constexpr float kLargestInputValue = 1.0e20f;

// Reads the control file (channel 5) and the grid (channel 1), sets up the
// state and writes the listing header (channel 2). Leaves channel 5 at the
// line after control record 11.
void setUpRun(SolverState& s);

// The steps of setUpRun that read: control records 1 to 11 from `in` into
// the state, and, once the grid is read, the refusal of control values that
// would index outside the arrays or divide by zero (`file` names the control
// file in the message).
void readControlRecords(RecordSource& in, SolverState& s);
void refuseUnusableControl(const std::string& file, const SolverState& s);

// The set-up steps of setUpRun that need no file, for tests that set a
// case up in code.
// Inlet u = uInit and t = tInit at i = 1 and the inlet mass fluxes of a
// steady run.
void setSteadyInletValues(SolverState& s);
// u, v, t, p and the old time level of u, v, t at every interior node from
// the initial values.
void setInitialFields(SolverState& s);

// Inlet u = 1 and the inlet mass fluxes of an unsteady time step.
void setInletValues(SolverState& s);

}  // namespace ductflow
