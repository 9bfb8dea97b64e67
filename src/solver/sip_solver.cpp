#include "solver/sip_solver.h"

#include <cmath>
#include <string>
#include <vector>

#include "records/trace.h"

namespace ductflow {

// Stone's strongly implicit procedure (Stone 1968) for the five-point system
//   aP*phi + aE*phi(E) + aW*phi(W) + aN*phi(N) + aS*phi(S) = rhs
// at the interior nodes.
//
//  1. Factorise once: an incomplete LU factorisation in which the fill-in
//     terms of the north-west and south-east diagonals are partly cancelled,
//     weighted by sipAlpha (0 gives the plain incomplete factorisation).
//  2. Sweep up to innerSweeps[var] times: form the residual of the current
//     field and, in the same pass, substitute it forward through L; then
//     substitute backward through U and add the correction to the field.
//  3. The residual sum of sweep 1 is the variable's residual; stop after the
//     first sweep whose residual has fallen below innerTol[var] times it.
//
// The work arrays are written at interior nodes only. Their boundary entries
// stay zero, so wherever a recurrence reaches across the boundary it reads
// zero and no special case is needed at the first and last row or column.
void solveSip(SolverState& s, Field& phi, VarId var) {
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
  float* lowerW = s.lowerW.data();
  float* lowerS = s.lowerS.data();
  float* upperN = s.upperN.data();
  float* upperE = s.upperE.data();
  float* pivotInverse = s.pivotInverse.data();
  float* correction = s.correction.data();
  float* f = phi.data();

  // Factorisation, in storage order.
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

    // Residual of the field as it stands, and forward substitution.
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
    // The small shift keeps the ratio finite (and 0) when the field already
    // solves the system exactly.
    const float residualRatio = residualSum / (residual + 1e-20f);

    // Backward substitution and update, in reverse storage order.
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
    if (residualRatio < tolerance) return;
  }
}

std::vector<SipPath> availableSipPaths() { return {SipPath::Scalar}; }

SipPath bestSipPath() { return SipPath::Scalar; }

void selectSipPath(SipPath) {}

std::string sipPathName(SipPath path) {
  switch (path) {
    case SipPath::Scalar:
      return "Scalar";
    case SipPath::Sse2:
      return "Sse2";
    case SipPath::Avx2:
      return "Avx2";
    case SipPath::Avx512:
      return "Avx512";
  }
  return "Unknown";
}

}  // namespace ductflow
