#include "driver/control_input.h"

namespace ductflow {

void setUpRun(SolverState& s) { (void)s; }
void setInletValues(SolverState& s) { (void)s; }

}  // namespace ductflow
