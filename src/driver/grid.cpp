#include "driver/grid.h"

namespace ductflow {

void readGrid(RecordSource& in, SolverState& s) {
  (void)in;
  (void)s;
}

void computeGeometry(SolverState& s) { (void)s; }

}  // namespace ductflow
