#include "equations/momentum.h"

#include <algorithm>
#include <cmath>

#include "equations/boundary_extrapolation.h"
#include "equations/velocity_boundaries.h"
#include "solver/sip_solver.h"

namespace ductflow {

// The u and v momentum equations on the cell-centred grid, with the current
// face mass fluxes held fixed.
//
//  1. Reciprocal under-relaxation factors.
//  2. Pressure extrapolated to the boundary nodes.
//  3. Sources and collected central parts cleared.
//  4. East faces, 5. north faces: implicit upwind convection plus diffusion
//     in the neighbour coefficients; the difference to central differencing,
//     weighted by blend(U), goes explicitly into the sources (deferred
//     correction). Both components use blend(U).
//  6. Cells: pressure gradient from face pressures, buoyancy, the hoop term
//     of axisymmetric flow, time terms.
//  7. Wall, inlet and outlet terms.
//  8.-11. Central coefficients with implicit under-relaxation, then u and v
//     solved in turn. The reciprocal central coefficients stay in centralU
//     and centralV for the face velocities of the pressure correction.
void solveMomentum(SolverState& s) {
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
  const float* p = s.p.data();
  const float* t = s.t.data();
  const float* uOld = s.uOld.data();
  const float* vOld = s.vOld.data();
  const float* uOlder = s.uOlder.data();
  const float* vOlder = s.vOlder.data();
  float* u = s.u.data();
  float* v = s.v.data();
  float* aE = s.aE.data();
  float* aW = s.aW.data();
  float* aN = s.aN.data();
  float* aS = s.aS.data();
  float* aP = s.aP.data();
  float* rhs = s.rhs.data();
  float* rhsV = s.rhsV.data();
  float* centralU = s.centralU.data();
  float* centralV = s.centralV.data();
  float* dpdx = s.dpdx.data();
  float* dpdy = s.dpdy.data();
  const float viscosity = s.viscosity;
  const float density = s.density;
  const float blendU = s.blend[U];
  const float relaxU = s.relaxFactor[U];
  const float relaxV = s.relaxFactor[V];
  auto rowOf = [&s](int i) { return s.rowStart[static_cast<std::size_t>(i)]; };

  // 1.
  const float invRelaxU = 1.0f / relaxU;
  const float invRelaxV = 1.0f / relaxV;

  // 2.
  extrapolateToBoundary(s, s.p);

  // 3. The neighbour coefficients are all overwritten below (or stay zero on
  // the boundary links), so only the accumulated arrays are cleared.
  for (int ij = 1; ij <= s.nodeCount; ++ij) {
    rhs[ij] = 0.0f;
    rhsV[ij] = 0.0f;
    centralU[ij] = 0.0f;
    centralV[ij] = 0.0f;
  }

  // 4. East faces between interior nodes.
  for (int i = 2; i <= iEnd - 1; ++i) {
    for (int j = 2; j <= jEnd; ++j) {
      const int ij = rowOf(i) + j;
      const int nbE = ij + nj;
      const float w = fracX[i];
      const float dist = xNode[i + 1] - xNode[i];
      const float area = (y[j] - y[j - 1]) * (r[j - 1] + r[j]) * 0.5f;
      const float cond = area * viscosity / dist;
      const float flux = massFluxE[ij];
      const float fPlus = std::max(flux, 0.0f);
      const float fMinus = std::min(flux, 0.0f);
      const float upU = fMinus * u[nbE] + fPlus * u[ij];
      const float upV = fPlus * v[ij] + fMinus * v[nbE];
      const float cenU = (w * u[nbE] + (1.0f - w) * u[ij]) * flux;
      const float cenV = ((1.0f - w) * v[ij] + w * v[nbE]) * flux;
      aE[ij] = fMinus - cond;
      aW[nbE] = -fPlus - cond;
      rhs[ij] += blendU * (upU - cenU);
      rhs[nbE] -= blendU * (upU - cenU);
      rhsV[ij] += blendU * (upV - cenV);
      rhsV[nbE] -= blendU * (upV - cenV);
    }
  }

  // 5. North faces between interior nodes. Each face touches only its own
  // column, so the columns may run in storage order (i outer) with the
  // rows of each column ascending as before.
  for (int i = 2; i <= iEnd; ++i) {
    for (int j = 2; j <= jEnd - 1; ++j) {
      const int ij = rowOf(i) + j;
      const int nbN = ij + 1;
      const float w = fracY[j];
      const float dist = yNode[j + 1] - yNode[j];
      const float area = (x[i] - x[i - 1]) * r[j];
      const float cond = area * viscosity / dist;
      const float flux = massFluxN[ij];
      const float fPlus = std::max(flux, 0.0f);
      const float fMinus = std::min(flux, 0.0f);
      const float upU = fPlus * u[ij] + fMinus * u[nbN];
      const float upV = fPlus * v[ij] + fMinus * v[nbN];
      const float cenU = ((1.0f - w) * u[ij] + w * u[nbN]) * flux;
      const float cenV = ((1.0f - w) * v[ij] + w * v[nbN]) * flux;
      aN[ij] = fMinus - cond;
      aS[nbN] = -fPlus - cond;
      rhs[ij] += blendU * (upU - cenU);
      rhs[nbN] -= blendU * (upU - cenU);
      rhsV[ij] += blendU * (upV - cenV);
      rhsV[nbN] -= blendU * (upV - cenV);
    }
  }

  // 6. Cell terms.
  const bool buoyant = s.solve[T];
  for (int i = 2; i <= iEnd; ++i) {
    const float dx = x[i] - x[i - 1];
    for (int j = 2; j <= jEnd; ++j) {
      const int ij = rowOf(i) + j;
      const float dy = y[j] - y[j - 1];
      const float rc = (r[j - 1] + r[j]) * 0.5f;
      const float vol = rc * dy * dx;

      const float pFaceE = (1.0f - fracX[i]) * p[ij] + fracX[i] * p[ij + nj];
      const float pFaceW = (1.0f - fracX[i - 1]) * p[ij - nj] + fracX[i - 1] * p[ij];
      const float pFaceN = (1.0f - fracY[j]) * p[ij] + fracY[j] * p[ij + 1];
      const float pFaceS = (1.0f - fracY[j - 1]) * p[ij - 1] + fracY[j - 1] * p[ij];
      dpdx[ij] = (pFaceE - pFaceW) / dx;
      dpdy[ij] = (pFaceN - pFaceS) / dy;
      rhs[ij] -= dpdx[ij] * vol;
      rhsV[ij] -= dpdy[ij] * vol;

      if (buoyant) {
        const float buoy = -((t[ij] - s.refTemperature) * density * s.expansionCoef * vol);
        rhs[ij] += buoy * s.gravityX;
        rhsV[ij] += s.gravityY * buoy;
      }

      if (s.axisymmetric) centralV[ij] += viscosity * vol / std::pow(rc, 2.0f);

      if (s.unsteady) {
        // Three-level scheme blended with implicit Euler: 1.5, 2 and 0.5 times
        // mt at timeBlend = 1; the 0.5 factors are the halves of that scheme.
        const float tb = s.timeBlend;
        const float mt = s.invDt * density * vol;
        rhs[ij] = (tb + 1.0f) * uOld[ij] * mt + rhs[ij] - uOlder[ij] * tb * mt * 0.5f;
        rhsV[ij] = (tb + 1.0f) * vOld[ij] * mt + rhsV[ij] - vOlder[ij] * tb * mt * 0.5f;
        centralV[ij] += (tb * 0.5f + 1.0f) * mt;
        centralU[ij] += (tb * 0.5f + 1.0f) * mt;
      }
    }
  }

  // 7.
  applyVelocityBoundaries(s);

  // 8. u equation, under-relaxed implicitly.
  for (int i = 2; i <= iEnd; ++i) {
    for (int j = 2; j <= jEnd; ++j) {
      const int ij = rowOf(i) + j;
      aP[ij] = (-aE[ij] - aW[ij] - aN[ij] - aS[ij] + centralU[ij]) * invRelaxU;
      rhs[ij] = (1.0f - relaxU) * aP[ij] * u[ij] + rhs[ij];
      centralU[ij] = 1.0f / aP[ij];
    }
  }

  // 9.
  solveSip(s, s.u, U);

  // 10. v equation; the u source in rhs is replaced by the v source.
  for (int i = 2; i <= iEnd; ++i) {
    for (int j = 2; j <= jEnd; ++j) {
      const int ij = rowOf(i) + j;
      aP[ij] = (-aE[ij] - aW[ij] - aN[ij] - aS[ij] + centralV[ij]) * invRelaxV;
      rhs[ij] = (1.0f - relaxV) * aP[ij] * v[ij] + rhsV[ij];
      centralV[ij] = 1.0f / aP[ij];
    }
  }

  // 11.
  solveSip(s, s.v, V);
}

}  // namespace ductflow
