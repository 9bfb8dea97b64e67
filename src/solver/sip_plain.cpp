// The strongly implicit solver as plain loops in storage order, for grids
// too narrow for the skewed blocks (sip_layout.h). Its work storage is six
// node arrays; their boundary entries are never written and stay zero, so
// the recurrences read zero across the boundary.
#include <cmath>
#include <cstddef>

#include "records/trace.h"
#include "solver/sip_layout.h"
#include "solver/sip_paths.h"
#include "state/solver_state.h"

namespace ductflow::sip {

PlainArrays plainArraysOf(float* work, const Layout& l) {
  PlainArrays a{};
  float** arrays[kPlainArrays] = {&a.lowerW, &a.lowerS,       &a.upperN,
                                  &a.upperE, &a.pivotInverse, &a.correction};
  for (std::size_t n = 0; n < kPlainArrays; ++n) *arrays[n] = work + n * l.nodeFloats;
  return a;
}

void solvePlain(SolverState& s, float* work, Field& phi, VarId var) {
  solvePlain(s, phi, var, plainArraysOf(work, makeLayout(s.ni, s.nj)));
}

void solvePlain(SolverState& s, Field& phi, VarId var, const PlainArrays& w) {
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
  float* lowerW = w.lowerW;
  float* lowerS = w.lowerS;
  float* upperN = w.upperN;
  float* upperE = w.upperE;
  float* pivotInverse = w.pivotInverse;
  float* correction = w.correction;
  float* f = phi.data();

  // Factorisation.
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
    // Residual and forward substitution.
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
    // A system its field already satisfies (a converged field, balanced
    // fluxes) has a first residual of 0, and 0 / 0 would trap as an invalid
    // operation. 1e-20 is far below any residual sum that carries meaning and
    // vanishes in float against any sum above about 1e-13, so it decides only
    // that case: the ratio is then 0 and the solver stops after one sweep.
    const float residualRatio = residualSum / (residual + 1e-20f);

    // Backward substitution and the correction of the field.
    for (int i = iEnd; i >= 2; --i) {
      const int row = s.rowStart[static_cast<std::size_t>(i)];
      for (int j = jEnd; j >= 2; --j) {
        const int ij = row + j;
        correction[ij] =
            correction[ij] - upperN[ij] * correction[ij + 1] - upperE[ij] * correction[ij + nj];
        f[ij] = f[ij] + correction[ij];
      }
    }
    if (s.traceSolver) traceSolverSweep(n, residualSum);
    if (residualRatio < tolerance) break;
  }
}

}  // namespace ductflow::sip
