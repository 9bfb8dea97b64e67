// The round-off level of an equation's residual sum: how large the sum of
// absolute residuals may be when the field satisfies its discrete equations
// as well as single precision can.
//
// Each node's residual b - aP phiP - sum(anb phinb) is formed from terms
// far larger than itself once the run has converged, and each term carries
// a rounding error of up to half a unit in its last place. The level is
// that unit times the sum over the interior nodes of the terms' magnitudes,
// |aP phiP| + sum |anb phinb| + |b|; for the mass residual, whose terms are
// the face mass fluxes, the sum of the magnitudes of each cell's four
// fluxes. A residual sum at or near its level has reached the precision
// floor: iterating on moves it about, not down.
//
// The sums are formed in double precision, in node order, so that they
// are the same on every thread count.
#pragma once

#include "state/solver_state.h"

namespace ductflow {

// The unit the terms' magnitudes are multiplied by: 2^-24, half a unit in
// the last place of 1 in single precision.
inline constexpr double kRoundOffUnit = 1.0 / 16777216.0;

// The level of the equation whose coefficients and source are in the
// state's coefficient arrays, for the field phi.
double equationRoundOff(const SolverState& s, const Field& phi);

// The level of the mass residual, from the face mass fluxes.
double massRoundOff(const SolverState& s);

}  // namespace ductflow
