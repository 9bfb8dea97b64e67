#include "solver/sip_solver.h"

namespace ductflow {

void solveSip(SolverState& s, Field& phi, VarId var) {
  (void)s;
  (void)phi;
  (void)var;
}

}  // namespace ductflow
