#include "equations/momentum.h"

namespace ductflow {

void solveMomentum(SolverState& s) { (void)s; }

}  // namespace ductflow
