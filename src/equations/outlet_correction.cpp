#include "equations/outlet_correction.h"

namespace ductflow {

void correctOutletFlux(SolverState& s) { (void)s; }

}  // namespace ductflow
