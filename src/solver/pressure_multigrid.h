// A multigrid-preconditioned conjugate-gradient solve of the symmetric
// five-point pressure-correction system, the faster alternative to the
// strongly implicit procedure that the user may choose for it.
#pragma once

#include <cstddef>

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

// Solves aP*phi + aE*phi(E) + aW*phi(W) + aN*phi(N) + aS*phi(S) = rhs at the
// interior nodes, in place, for a system whose neighbour entries are
// symmetric (aE at a node is aW at its east neighbour, aN is aS at its north
// neighbour), not positive, and aP at least the sum of their magnitudes. A
// system whose rows all sum to zero (the pressure correction's, without links
// across the boundary) is solved up to a constant. Records residual[var] as
// the strongly implicit procedure does: the sum of the absolute residuals
// of phi as the call finds it. Stops when that sum has fallen below
// `tolerance` times its first value, or after `maxCycles` cycles; returns
// the number of cycles made, or -1 if the tolerance was not reached. With traceSolver set, each
// cycle writes the same trace record as a sweep of the strongly implicit procedure.
int solveMultigrid(SolverState& s, Field& phi, VarId var, float tolerance = kMultigridTolerance,
                   int maxCycles = kMultigridMaxCycles);

// Sizes the work storage for the state's grid (SolverState::multigridWork
// and multigridCoarse). Called once at set-up, after allocateSipWork (most
// of the solve's arrays then lie in the strongly implicit solver's work
// storage, free while this solve runs) and before the first solveMultigrid;
// the solve allocates nothing.
void allocateMultigridWork(SolverState& s);

}  // namespace ductflow
