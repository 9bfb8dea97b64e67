// A multigrid-preconditioned conjugate-gradient solve of the symmetric
// five-point pressure-correction system, the faster alternative to the
// strongly implicit procedure that the user may choose for it.
#pragma once

#include <cstddef>
#include <vector>

#include "state/solver_state.h"

namespace ductflow {

// The relative reduction of the sum of absolute residuals at which a
// multigrid solve stops, and the most cycles it makes in one call. The
// pressure correction needs one to three cycles on the grids of ordinary
// cases; a system that takes more than the limit (cells stretched by
// factors of thousands, say) is handed to the strongly implicit procedure
// for the rest of the run.
inline constexpr float kMultigridTolerance = 0.1f;
inline constexpr int kMultigridMaxCycles = 20;

// The solve's work storage for one grid: the vectors of the conjugate
// gradients, the coarse levels' systems and vectors, the field as a solve
// on several threads found it, and the factor of the coarsest level. Sized
// once by the solve; owned by the run (the driver, or a test) and handed to
// every solve; nothing else keeps data in it.
class MultigridWork {
 public:
  MultigridWork() = default;
  // All zero, for an ni x nj grid.
  MultigridWork(int ni, int nj);

 private:
  friend int solveMultigrid(SolverState&, MultigridWork&, Field&, VarId, float, int);
  int ni_ = 0, nj_ = 0;
  std::vector<float> floats_;
  std::vector<double> dense_;
};

// Solves aP*phi + aE*phi(E) + aW*phi(W) + aN*phi(N) + aS*phi(S) = rhs at the
// interior nodes, in place, on `work` (sized for the state's grid), for a
// system whose neighbour entries are symmetric (aE at a node is aW at its
// east neighbour, aN is aS at its north neighbour), not positive, and aP at
// least the sum of their magnitudes. A system whose rows all sum to zero
// (the pressure correction's, without links across the boundary) is solved
// up to a constant. Records residual[var] as the strongly implicit
// procedure does: the sum of the absolute residuals of phi as the call
// finds it. Stops when that sum has fallen below `tolerance` times its
// first value, or after `maxCycles` cycles; returns the number of cycles
// made, or -1 if the tolerance was not reached. With traceSolver set, each
// cycle writes the same trace record as a sweep of the strongly implicit
// procedure. The solve allocates nothing.
int solveMultigrid(SolverState& s, MultigridWork& work, Field& phi, VarId var,
                   float tolerance = kMultigridTolerance, int maxCycles = kMultigridMaxCycles);

}  // namespace ductflow
