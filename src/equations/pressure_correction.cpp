#include "equations/pressure_correction.h"

#include "equations/boundary_extrapolation.h"
#include "records/trace.h"
#include "solver/sip_solver.h"

namespace ductflow {

// Pressure correction on the cell-centred grid.
//
//  1. East faces, 2. north faces: face velocities by momentum interpolation
//     (Rhie and Chow 1983): the linearly interpolated node velocity, less the
//     difference between the face pressure gradient and the mean of the two
//     node gradients, times the interpolated reciprocal central coefficient.
//     This keeps a checkerboard pressure from hiding in the collocated grid.
//     The same coefficient gives the links of the correction equation.
//  3. Mass source of each cell (inflow minus outflow) as right-hand side.
//  4. Optional trace of the algebraic sum of the sources.
//  5. Correction solved from zero, so its first residual is the sum of the
//     absolute mass sources.
//  6. Correction extrapolated to the boundary nodes.
//  7.-10. Face fluxes and node velocities corrected in full, the pressure
//     under-relaxed, relative to the correction at the reference node.
//
// Inlet and outlet fluxes stay as they are: the boundary links are zero.
void solvePressureCorrection(SolverState& s) {
  const int nj = s.nj, iEnd = s.iEnd, jEnd = s.jEnd;
  const float* x = s.x.data();
  const float* y = s.y.data();
  const float* xNode = s.xNode.data();
  const float* yNode = s.yNode.data();
  const float* fracX = s.fracX.data();
  const float* fracY = s.fracY.data();
  const float* r = s.r.data();
  const float* dpdx = s.dpdx.data();
  const float* dpdy = s.dpdy.data();
  const float* centralU = s.centralU.data();
  const float* centralV = s.centralV.data();
  float* u = s.u.data();
  float* v = s.v.data();
  float* p = s.p.data();
  float* pCorr = s.pCorr.data();
  float* massFluxE = s.massFluxE.data();
  float* massFluxN = s.massFluxN.data();
  float* aE = s.aE.data();
  float* aW = s.aW.data();
  float* aN = s.aN.data();
  float* aS = s.aS.data();
  float* aP = s.aP.data();
  float* rhs = s.rhs.data();
  const float density = s.density;
  auto rowOf = [&s](int i) { return s.rowStart[static_cast<std::size_t>(i)]; };

  // 1. East faces between interior nodes.
  for (int i = 2; i <= iEnd - 1; ++i) {
    for (int j = 2; j <= jEnd; ++j) {
      const int ip = rowOf(i) + j;
      const int ie = ip + nj;
      const float dxPE = xNode[i + 1] - xNode[i];
      const float wE = fracX[i];
      const float wP = 1.0f - fracX[i];
      const float area = (y[j] - y[j - 1]) * (r[j - 1] + r[j]) * 0.5f;
      const float rhoArea = density * area;
      const float gradMean = 0.5f * (dpdx[ie] + dpdx[ip]);
      const float uBar = u[ie] * wE + u[ip] * wP;
      const float centralBar = centralU[ip] * wP + centralU[ie] * wE;
      const float gradFace = (p[ie] - p[ip]) / dxPE;
      const float uFace = uBar - (gradFace - gradMean) * (area * dxPE) * centralBar;
      massFluxE[ip] = rhoArea * uFace;
      aE[ip] = -(rhoArea * area * centralBar);
      aW[ie] = aE[ip];
    }
  }

  // 2. North faces between interior nodes. Each face touches only its own
  // column, so the columns run in storage order (i outer), the rows of each
  // column ascending.
  for (int i = 2; i <= iEnd; ++i) {
    for (int j = 2; j <= jEnd - 1; ++j) {
      const int ip = rowOf(i) + j;
      const int in = ip + 1;
      const float dyPN = yNode[j + 1] - yNode[j];
      const float wN = fracY[j];
      const float wP = 1.0f - fracY[j];
      const float area = (x[i] - x[i - 1]) * r[j];
      const float rhoArea = density * area;
      const float gradMean = 0.5f * (dpdy[ip] + dpdy[in]);
      const float vBar = v[ip] * wP + v[in] * wN;
      const float centralBar = centralV[ip] * wP + centralV[in] * wN;
      const float gradFace = (p[in] - p[ip]) / dyPN;
      const float vFace = vBar - (gradFace - gradMean) * centralBar * (area * dyPN);
      massFluxN[ip] = rhoArea * vFace;
      aN[ip] = -(rhoArea * centralBar * area);
      aS[in] = aN[ip];
    }
  }

  // 3. Mass sources; the correction starts from zero.
  float massSourceSum = 0.0f;
  for (int i = 2; i <= iEnd; ++i) {
    for (int j = 2; j <= jEnd; ++j) {
      const int ij = rowOf(i) + j;
      rhs[ij] = massFluxE[ij - nj] - massFluxE[ij] + massFluxN[ij - 1] - massFluxN[ij];
      aP[ij] = -(aN[ij] + aW[ij] + aE[ij] + aS[ij]);
      massSourceSum = massSourceSum + rhs[ij];
      pCorr[ij] = 0.0f;
    }
  }

  // 4.
  if (s.traceSolver) traceMassSourceSum(massSourceSum);

  // 5., 6.
  solveSip(s, s.pCorr, P);
  extrapolateToBoundary(s, s.pCorr);

  // 7. A corner reference node reads the corner's pCorr, which nothing
  // writes but the stream function's zero at (1,1): it stays 0.
  const int refIJ = rowOf(s.refI) + s.refJ;
  const float pCorrRef = pCorr[refIJ];

  // 8. East-face fluxes between interior nodes.
  for (int i = 2; i <= iEnd - 1; ++i) {
    for (int j = 2; j <= jEnd; ++j) {
      const int ij = rowOf(i) + j;
      massFluxE[ij] = massFluxE[ij] + aE[ij] * (pCorr[ij + nj] - pCorr[ij]);
    }
  }

  // 9. North-face fluxes between interior nodes.
  for (int i = 2; i <= iEnd; ++i) {
    for (int j = 2; j <= jEnd - 1; ++j) {
      const int ij = rowOf(i) + j;
      massFluxN[ij] = massFluxN[ij] + aN[ij] * (pCorr[ij + 1] - pCorr[ij]);
    }
  }

  // 10. Node velocities and pressure.
  const float relaxP = s.relaxFactor[P];
  for (int i = 2; i <= iEnd; ++i) {
    const float dx = x[i] - x[i - 1];
    for (int j = 2; j <= jEnd; ++j) {
      const int ip = rowOf(i) + j;
      const float rMean = 0.5f * (r[j - 1] + r[j]);
      const float dy = y[j] - y[j - 1];
      const float pCorrE = pCorr[ip] * (1.0f - fracX[i]) + pCorr[ip + nj] * fracX[i];
      const float pCorrW = pCorr[ip - nj] * (1.0f - fracX[i - 1]) + pCorr[ip] * fracX[i - 1];
      const float pCorrN = pCorr[ip] * (1.0f - fracY[j]) + pCorr[ip + 1] * fracY[j];
      const float pCorrS = pCorr[ip - 1] * (1.0f - fracY[j - 1]) + pCorr[ip] * fracY[j - 1];
      u[ip] = u[ip] - (pCorrE - pCorrW) * centralU[ip] * dy * rMean;
      v[ip] = v[ip] - (pCorrN - pCorrS) * centralV[ip] * rMean * dx;
      p[ip] = p[ip] + relaxP * (pCorr[ip] - pCorrRef);
    }
  }
}

}  // namespace ductflow
