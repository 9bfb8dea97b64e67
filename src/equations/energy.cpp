#include "equations/energy.h"

#include <algorithm>

#include "equations/temperature_boundaries.h"
#include "solver/sip_solver.h"

namespace ductflow {

// The temperature equation: convection by the mass-conserving face fluxes of
// the pressure correction, diffusion with viscosity/Prandtl, time terms,
// implicit under-relaxation.
//
//  1. Sources and collected central parts cleared.
//  2. Reciprocal under-relaxation factor.
//  3. East faces, 4. north faces: implicit upwind convection plus diffusion
//     in the neighbour coefficients; the difference to central differencing,
//     weighted by blend(T), goes explicitly into the sources (deferred
//     correction).
//  5. Time terms of an unsteady run.
//  6. Wall, inlet and outlet terms.
//  7. Central coefficients with implicit under-relaxation.
//  8. t solved.
//  9. Flux walls of the wall file: the wall temperatures the flux implies.
void solveEnergy(SolverState& s) {
  const int nj = s.nj, iEnd = s.iEnd, jEnd = s.jEnd;
  const float* x = s.x.data();
  const float* y = s.y.data();
  const float* xNode = s.xNode.data();
  const float* yNode = s.yNode.data();
  const float* fracX = s.fracX.data();
  const float* fracY = s.fracY.data();
  const float* r = s.r.data();
  const float* massFluxE = s.massFluxE.data();
  const float* massFluxN = s.massFluxN.data();
  const float* tOld = s.tOld.data();
  const float* tOlder = s.tOlder.data();
  const float* t = s.t.data();
  float* aE = s.aE.data();
  float* aW = s.aW.data();
  float* aN = s.aN.data();
  float* aS = s.aS.data();
  float* aP = s.aP.data();
  float* rhs = s.rhs.data();
  const float viscosity = s.viscosity;
  const float invPrandtl = s.invPrandtl;
  const float blendT = s.blend[T];
  const float relaxT = s.relaxFactor[T];
  auto rowOf = [&s](int i) { return s.rowStart[static_cast<std::size_t>(i)]; };

  // 1. Until the central coefficients are formed, aP collects only the time
  // and boundary terms.
  for (int ij = 1; ij <= s.nodeCount; ++ij) {
    rhs[ij] = 0.0f;
    aP[ij] = 0.0f;
  }

  // 2.
  const float relaxInverse = 1.0f / relaxT;

  // 3. East faces between interior nodes: upwind convection implicit, the
  // difference to central differencing deferred into the source.
  for (int i = 2; i <= iEnd - 1; ++i) {
    for (int j = 2; j <= jEnd; ++j) {
      const int ip = rowOf(i) + j;
      const int ie = ip + nj;
      const float wE = fracX[i];
      const float wP = 1.0f - fracX[i];
      const float dxPE = xNode[i + 1] - xNode[i];
      const float area = (y[j] - y[j - 1]) * (r[j - 1] + r[j]) * 0.5f;
      const float diff = viscosity * invPrandtl * area / dxPE;
      const float fMinus = std::min(massFluxE[ip], 0.0f);
      const float fPlus = std::max(massFluxE[ip], 0.0f);
      const float fluxUpwind = fMinus * t[ie] + fPlus * t[ip];
      const float fluxCentral = (t[ip] * wP + t[ie] * wE) * massFluxE[ip];
      aE[ip] = fMinus - diff;
      aW[ie] = -fPlus - diff;
      rhs[ip] = rhs[ip] + blendT * (fluxUpwind - fluxCentral);
      rhs[ie] = rhs[ie] - blendT * (fluxUpwind - fluxCentral);
    }
  }

  // 4. North faces between interior nodes. Each face touches only its own
  // column, so the columns run in storage order (i outer), the rows of each
  // column ascending.
  for (int i = 2; i <= iEnd; ++i) {
    for (int j = 2; j <= jEnd - 1; ++j) {
      const int ip = rowOf(i) + j;
      const int in = ip + 1;
      const float wN = fracY[j];
      const float wP = 1.0f - fracY[j];
      const float dyPN = yNode[j + 1] - yNode[j];
      const float area = (x[i] - x[i - 1]) * r[j];
      const float diff = viscosity * invPrandtl * area / dyPN;
      const float fMinus = std::min(massFluxN[ip], 0.0f);
      const float fPlus = std::max(massFluxN[ip], 0.0f);
      const float fluxUpwind = fMinus * t[in] + fPlus * t[ip];
      const float fluxCentral = (t[in] * wN + t[ip] * wP) * massFluxN[ip];
      aN[ip] = fMinus - diff;
      aS[in] = -fPlus - diff;
      rhs[ip] = rhs[ip] + blendT * (fluxUpwind - fluxCentral);
      rhs[in] = rhs[in] - blendT * (fluxUpwind - fluxCentral);
    }
  }

  // 5. Time terms: the three-level scheme (1.5 t - 2 tOld + 0.5 tOlder)/dt
  // at timeBlend = 1, implicit Euler at 0; the 0.5 factors are its halves.
  if (s.unsteady) {
    const float tb = s.timeBlend;
    for (int i = 2; i <= iEnd; ++i) {
      const float dx = x[i] - x[i - 1];
      for (int j = 2; j <= jEnd; ++j) {
        const int ip = rowOf(i) + j;
        const float dy = y[j] - y[j - 1];
        const float rMean = 0.5f * (r[j - 1] + r[j]);
        const float vol = dy * dx * rMean;
        const float aTime = s.invDt * s.density * vol;
        rhs[ip] = rhs[ip] + (1.0f + tb) * aTime * tOld[ip] - 0.5f * tb * aTime * tOlder[ip];
        aP[ip] = aP[ip] + (1.0f + 0.5f * tb) * aTime;
      }
    }
  }

  // 6. Wall, inlet and outlet terms.
  applyTemperatureBoundaries(s);

  // 7. Central coefficients and implicit under-relaxation.
  for (int i = 2; i <= iEnd; ++i) {
    for (int j = 2; j <= jEnd; ++j) {
      const int ip = rowOf(i) + j;
      aP[ip] = (aP[ip] - aW[ip] - aE[ip] - aN[ip] - aS[ip]) * relaxInverse;
      rhs[ip] = rhs[ip] + (1.0f - relaxT) * aP[ip] * t[ip];
    }
  }

  // 8.
  solveSip(s, s.t, T);

  // 9.
  if (s.hasWallFile) setFluxWallTemperatures(s);
}

}  // namespace ductflow
