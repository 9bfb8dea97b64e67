// The straightforward strongly implicit solver, in the loop order of its
// definition, kept as the reference that the vectorised solver must match
// bit for bit. Used by the tests only.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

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

// Solves like solveSip and records residual[var]; the residual sum of every
// sweep made is appended to `sweepSums` (what the trace records would show).
inline void solveSip(SolverState& s, Field& phi, VarId var, SipWork& w,
                     std::vector<float>* sweepSums = nullptr) {
  const int nj = s.nj;
  const int iEnd = s.iEnd;
  const int jEnd = s.jEnd;
  const float alpha = s.sipAlpha;

  const float* aE = s.aE.data();
  const float* aW = s.aW.data();
  const float* aN = s.aN.data();
  const float* aS = s.aS.data();
  const float* aP = s.aP.data();
  const float* rhs = s.rhs.data();
  float* lowerW = w.lowerW.data();
  float* lowerS = w.lowerS.data();
  float* upperN = w.upperN.data();
  float* upperE = w.upperE.data();
  float* pivotInverse = w.pivotInverse.data();
  float* correction = w.correction.data();
  float* f = phi.data();

  for (int i = 2; i <= iEnd; ++i) {
    const int row = s.rowStart[static_cast<std::size_t>(i)];
    for (int j = 2; j <= jEnd; ++j) {
      const int ij = row + j;
      lowerW[ij] = aW[ij] / (1.0f + alpha * upperN[ij - nj]);
      lowerS[ij] = aS[ij] / (1.0f + alpha * upperE[ij - 1]);
      const float fillNW = alpha * lowerW[ij] * upperN[ij - nj];
      const float fillSE = alpha * lowerS[ij] * upperE[ij - 1];
      pivotInverse[ij] = 1.0f / (aP[ij] + fillNW + fillSE - lowerW[ij] * upperE[ij - nj] -
                                 lowerS[ij] * upperN[ij - 1]);
      upperN[ij] = (aN[ij] - fillNW) * pivotInverse[ij];
      upperE[ij] = (aE[ij] - fillSE) * pivotInverse[ij];
    }
  }

  const int sweeps = s.innerSweeps[static_cast<std::size_t>(var)];
  const float tolerance = s.innerTol[static_cast<std::size_t>(var)];
  float& residual = s.residual[static_cast<std::size_t>(var)];

  for (int n = 1; n <= sweeps; ++n) {
    float residualSum = 0.0f;
    for (int i = 2; i <= iEnd; ++i) {
      const int row = s.rowStart[static_cast<std::size_t>(i)];
      for (int j = 2; j <= jEnd; ++j) {
        const int ij = row + j;
        const float nodeResidual = rhs[ij] - aN[ij] * f[ij + 1] - aS[ij] * f[ij - 1] -
                                   aE[ij] * f[ij + nj] - aW[ij] * f[ij - nj] - aP[ij] * f[ij];
        residualSum = residualSum + std::fabs(nodeResidual);
        correction[ij] =
            (nodeResidual - lowerS[ij] * correction[ij - 1] - lowerW[ij] * correction[ij - nj]) *
            pivotInverse[ij];
      }
    }
    if (n == 1) residual = residualSum;
    const float residualRatio = residualSum / (residual + 1e-20f);
    for (int i = iEnd; i >= 2; --i) {
      const int row = s.rowStart[static_cast<std::size_t>(i)];
      for (int j = jEnd; j >= 2; --j) {
        const int ij = row + j;
        correction[ij] =
            correction[ij] - upperN[ij] * correction[ij + 1] - upperE[ij] * correction[ij + nj];
        f[ij] = f[ij] + correction[ij];
      }
    }
    if (sweepSums != nullptr) sweepSums->push_back(residualSum);
    if (residualRatio < tolerance) return;
  }
}

}  // namespace ductflow::reference
