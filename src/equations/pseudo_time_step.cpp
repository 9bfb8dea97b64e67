/*
 * Turns the case's residual references and grid extents into one settling time, the shorter of a
 * convective and a viscous one, and returns a fixed share of it.
 */
#include "equations/pseudo_time_step.h"

#include <algorithm>
#include <cstddef>

#include "equations/residual_scales.h"

namespace ductflow {

float flowThroughPseudoStep(const SolverState& s) {
  const ResidualReferences ref = residualReferences(s);
  // Momentum flux over mass flow gives the flux-weighted inflow speed; both references are always
  // positive.
  const double velocity = ref[U] / ref[P];
  const auto at = [](int k) { return static_cast<std::size_t>(k); };
  const double length = static_cast<double>(s.x[at(s.iEnd)]) - static_cast<double>(s.x[1]);
  double settling = length / velocity;
  const double height = static_cast<double>(s.y[at(s.jEnd)]) - static_cast<double>(s.y[1]);
  const double nu = static_cast<double>(s.viscosity) / static_cast<double>(s.density);
  if (nu > 0.0) settling = std::min(settling, height * height / nu);
  return static_cast<float>(settling / kFlowThroughSteps);
}

}  // namespace ductflow
