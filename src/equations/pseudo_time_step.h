// The automatic pseudo time step: each cell's own, from the case's flow and
// the cell's own convective and diffusive time scales, so that no step needs
// choosing and none has to suit cells whose sizes differ by orders of
// magnitude.
//
// A cell's step is the larger of two:
//  - a fiftieth of the time in which the case's flow settles: the
//    flow-through time, the duct's length over the inflow's mean velocity,
//    or where it is shorter the viscous time across the duct, its height
//    squared over nu. That is the step that relaxes the outer iterations of
//    uniform grids best: its term, density * volume / step, shrinks beside
//    the cell's coefficients as the grid is refined, so that fine grids are
//    relaxed less, as they can be. A duct many viscous times long (a pipe
//    heated over thousands of radii) develops its flow within a few
//    diameters; a fiftieth of its flow-through time would leave the cells
//    there unrelaxed, and SIMPLEC with the pressure unrelaxed diverges;
//  - kPseudoCourant times the cell's own time scale, the reciprocal of its
//    rates of exchange,
//      1 / t = |u| / dx + |v| / dy + 2 nu (1 / dx^2 + 1 / dy^2),
//    with u and v its current velocities and nu = viscosity / density: the
//    term is then at most about 1 / kPseudoCourant of the cell's central
//    coefficient, so that no cell, however large beside the others, is
//    relaxed by less than about kPseudoCourant / (1 + kPseudoCourant).
// At convergence the term cancels in the node velocities (it is added with
// the current velocity to the source), and the face velocities of the
// pressure correction leave it out, so the converged fields do not depend
// on it.
#pragma once

#include <algorithm>
#include <cmath>

#include "state/solver_state.h"

namespace ductflow {

// The local Courant-type number below which no cell's automatic step falls.
inline constexpr float kPseudoCourant = 3.0f;
// The automatic step's share of the time in which the flow settles.
inline constexpr double kFlowThroughSteps = 50.0;

// The flow-through part of the automatic step of the state's case: the
// shorter of its duct's length over the inflow's mean velocity
// (residual_scales.h) and its height (the span of the grid lines across it)
// squared over nu, over kFlowThroughSteps.
float flowThroughPseudoStep(const SolverState& s);

// Whether u and v are relaxed by a pseudo time step, a global one or the
// automatic one, instead of the control file's factors.
inline bool relaxedByPseudoTime(const SolverState& s) {
  return s.pseudoTimeStep > 0.0f || s.pseudoCourant > 0.0f;
}

// The pseudo time term density * volume / step of a cell of widths dx and
// dy and volume vol, with velocities u and v: the global step's, or where
// the step is automatic (pseudoCourant positive, pseudoTimeStep its
// flow-through part), the cell's own.
inline float pseudoTimeTerm(const SolverState& s, float u, float v, float dx, float dy, float vol) {
  const float global = s.density * vol / s.pseudoTimeStep;
  if (s.pseudoCourant <= 0.0f) return global;
  const float nu = s.viscosity / s.density;
  const float rate =
      std::fabs(u) / dx + std::fabs(v) / dy + 2.0f * nu * (1.0f / (dx * dx) + 1.0f / (dy * dy));
  return std::min(global, s.density * vol * rate / s.pseudoCourant);
}

}  // namespace ductflow
