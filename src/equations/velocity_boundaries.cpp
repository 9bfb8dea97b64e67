#include "equations/velocity_boundaries.h"

namespace ductflow {

void applyVelocityBoundaries(SolverState& s) { (void)s; }

}  // namespace ductflow
