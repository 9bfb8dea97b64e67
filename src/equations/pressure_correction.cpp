#include "equations/pressure_correction.h"

namespace ductflow {

void solvePressureCorrection(SolverState& s) { (void)s; }

}  // namespace ductflow
