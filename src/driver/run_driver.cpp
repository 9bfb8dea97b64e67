#include "driver/run_driver.h"

#include "records/termination.h"

namespace ductflow {

void runSolver(SolverState& s) {
  (void)s;
  stopRun();
}

}  // namespace ductflow
