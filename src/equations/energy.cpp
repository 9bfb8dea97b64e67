#include "equations/energy.h"

namespace ductflow {

void applyTemperatureBoundaries(SolverState& s) { (void)s; }

void solveEnergy(SolverState& s) { (void)s; }

}  // namespace ductflow
