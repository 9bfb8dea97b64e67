#include "equations/energy.h"

#include <algorithm>

#include "solver/sip_solver.h"

namespace ductflow {

// The temperature equation: convection by the mass-conserving face fluxes of
// the pressure correction, diffusion with viscosity/Prandtl, time terms,
// implicit under-relaxation.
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

  // 6.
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
}

void applyTemperatureBoundaries(SolverState& s) {
  const int ni = s.ni, nj = s.nj, iEnd = s.iEnd, jEnd = s.jEnd;
  const float* x = s.x.data();
  const float* y = s.y.data();
  const float* xNode = s.xNode.data();
  const float* yNode = s.yNode.data();
  const float* r = s.r.data();
  const float* massFluxE = s.massFluxE.data();
  float* t = s.t.data();
  float* aP = s.aP.data();
  float* rhs = s.rhs.data();
  const float viscosity = s.viscosity;
  const float invPrandtl = s.invPrandtl;
  auto at = [&s](int i, int j) { return s.rowStart[static_cast<std::size_t>(i)] + j; };

  // 1. South boundary: an isothermal wall at the stored boundary temperature
  // t(i,1), conducting over half a cell. On the axis (r(1) = 0) the term
  // vanishes and the south boundary is a symmetry line.
  for (int i = 2; i <= iEnd; ++i) {
    const int ip = at(i, 2);
    const float cond = viscosity * invPrandtl * (x[i] - x[i - 1]) * r[1] / (yNode[2] - yNode[1]);
    aP[ip] += cond;
    rhs[ip] += cond * t[at(i, 1)];
  }

  // 2. North boundary: adiabatic, zero gradient.
  for (int i = 2; i <= iEnd; ++i) t[at(i, nj)] = t[at(i, jEnd)];

  // 3. Inlet: diffusion and the inflow of the inlet temperatures.
  for (int j = 2; j <= jEnd; ++j) {
    const int ip = at(2, j);
    const int ib = at(1, j);
    const float dW = viscosity * invPrandtl * (y[j] - y[j - 1]) * (r[j - 1] + r[j]) * 0.5f /
                     (xNode[2] - xNode[1]);
    const float cW = dW + massFluxE[ib];
    aP[ip] = aP[ip] + cW;
    rhs[ip] = rhs[ip] + cW * t[ib];
  }

  // 4. Outlet: zero gradient.
  for (int j = 2; j <= jEnd; ++j) t[at(ni, j)] = t[at(iEnd, j)];
}

}  // namespace ductflow
