// The straightforward strongly implicit solver, in the loop order of its
// definition: the plain loops of the narrow-grid path run on arrays of their
// own. The vectorised paths must match it bit for bit; the plain loops
// themselves are held to the outputs stored before any optimisation by the
// whole-program regression test. Used by the tests and benchmarks only.
#pragma once

#include <cstddef>
#include <vector>

#include "solver/sip_paths.h"
#include "state/solver_state.h"

namespace ductflow::reference {

// The reference's own factor and correction arrays, zero at every node so
// that the recurrences read zero across the boundary.
struct SipWork {
  explicit SipWork(const SolverState& s)
      : lowerW(size(s)),
        lowerS(size(s)),
        upperN(size(s)),
        upperE(size(s)),
        pivotInverse(size(s)),
        correction(size(s)) {}
  static std::size_t size(const SolverState& s) {
    return static_cast<std::size_t>(s.nodeCount) + 1;
  }
  std::vector<float> lowerW, lowerS, upperN, upperE, pivotInverse, correction;
};

// Solves like solveSip and records residual[var].
inline void solveSip(SolverState& s, Field& phi, VarId var, SipWork& w) {
  sip::solvePlain(s, phi, var,
                  {w.lowerW.data(), w.lowerS.data(), w.upperN.data(), w.upperE.data(),
                   w.pivotInverse.data(), w.correction.data()});
}

}  // namespace ductflow::reference
