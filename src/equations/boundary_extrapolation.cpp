#include "equations/boundary_extrapolation.h"

namespace ductflow {

void extrapolateToBoundary(const SolverState& s, Field& field) {
  (void)s;
  (void)field;
}

}  // namespace ductflow
