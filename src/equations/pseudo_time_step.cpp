#include "equations/pseudo_time_step.h"

#include <cstddef>

#include "equations/residual_scales.h"

namespace ductflow {

float flowThroughPseudoStep(const SolverState& s) {
  const ResidualReferences ref = residualReferences(s);
  const double velocity = ref[U] / ref[P];
  const double length =
      static_cast<double>(s.x[static_cast<std::size_t>(s.iEnd)]) - static_cast<double>(s.x[1]);
  return static_cast<float>(length / velocity / kFlowThroughSteps);
}

}  // namespace ductflow
