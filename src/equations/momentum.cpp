#include "equations/momentum.h"

#include <algorithm>
#include <cmath>

#include "equations/boundary_extrapolation.h"
#include "equations/pseudo_time_step.h"
#include "equations/round_off.h"
#include "equations/solid_blocks.h"
#include "equations/velocity_boundaries.h"
#include "parallel/column_threads.h"
#include "solver/sip_solver.h"
#include "state/equation_view.h"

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
//     of axisymmetric flow, time terms, and the pseudo time term when the
//     user chose that relaxation.
//  7. Wall, inlet and outlet terms.
//  8.-11. Central coefficients with implicit under-relaxation (factor 1 with
//     a pseudo time step), then u and v
//     solved in turn. The reciprocal central coefficients stay in
//     invCentralU and invCentralV for the face velocities of the pressure
//     correction; with SIMPLEC the sums of the neighbour coefficients (the
//     same for u and v) stay in linkSums for its velocity corrections, and
//     with a pseudo time step its terms (the same for u and v) in
//     pseudoTerms for the face velocities.
void solveMomentum(SolverState& s, SolverWork& work) {
  const EquationView e(s);
  // Until steps 8 and 10 invCentralU and invCentralV collect the parts of the
  // central coefficients that the face loops do not give (time, hoop, wall
  // and inlet terms); there they are replaced by the reciprocals they are
  // named for.
  const float viscosity = s.viscosity;
  const float density = s.density;
  const float blendU = s.blend[U];
  // A pseudo time step, if the user chose one, relaxes u and v in place of
  // the factors (step 6).
  const bool pseudo = relaxedByPseudoTime(s);
  const float relaxU = pseudo ? 1.0f : s.relaxFactor[U];
  const float relaxV = pseudo ? 1.0f : s.relaxFactor[V];

  // 1.
  const float invRelaxU = 1.0f / relaxU;
  const float invRelaxV = 1.0f / relaxV;

  // 2.
  extrapolateToBoundary(s, s.p);
  if (s.hasBlocks) extrapolateAroundBlocks(s, s.p);

  // 3.-6. on the columns iFirst..iLast, on several threads where the grid
  // is wide enough: each range clears and assembles its own columns.
  const bool buoyant = s.solve[T];
  auto assemble = [&](int iFirst, int iLast) {
    // 3. The neighbour coefficients are all overwritten below (or stay zero
    // on the boundary links), so only the accumulated arrays are cleared.
    const int last = lastRangeNode(s, iLast);
    for (int ij = firstRangeNode(s, iFirst); ij <= last; ++ij) {
      e.rhs[ij] = 0.0f;
      e.rhsV[ij] = 0.0f;
      e.invCentralU[ij] = 0.0f;
      e.invCentralV[ij] = 0.0f;
    }

    // 4. East faces between interior nodes. A face on the edge of the range
    // is computed by both ranges, each writing its own column.
    for (int i = firstRangeEastFace(iFirst); i <= lastRangeEastFace(s, iLast); ++i) {
      const bool westOwn = i >= iFirst, eastOwn = i < iLast;
      for (int j = 2; j <= e.jEnd; ++j) {
        const int ij = e.node(i, j);
        const int ijE = ij + e.nj;
        const float wE = e.fracX[i];
        const float dxPE = e.xNode[i + 1] - e.xNode[i];
        const float cond = e.eastArea(j) * viscosity / dxPE;
        const float flux = e.massFluxE[ij];
        const float fPlus = std::max(flux, 0.0f);
        const float fMinus = std::min(flux, 0.0f);
        const float upU = fMinus * e.u[ijE] + fPlus * e.u[ij];
        const float upV = fPlus * e.v[ij] + fMinus * e.v[ijE];
        const float cenU = (wE * e.u[ijE] + (1.0f - wE) * e.u[ij]) * flux;
        const float cenV = ((1.0f - wE) * e.v[ij] + wE * e.v[ijE]) * flux;
        if (westOwn) {
          e.aE[ij] = fMinus - cond;
          e.rhs[ij] += blendU * (upU - cenU);
          e.rhsV[ij] += blendU * (upV - cenV);
        }
        if (eastOwn) {
          e.aW[ijE] = -fPlus - cond;
          e.rhs[ijE] -= blendU * (upU - cenU);
          e.rhsV[ijE] -= blendU * (upV - cenV);
        }
      }
    }

    // 5. North faces between interior nodes. Each face touches only its own
    // column, so the columns may run in storage order (i outer) with the
    // rows of each column ascending as before.
    for (int i = iFirst; i <= iLast; ++i) {
      for (int j = 2; j <= e.jEnd - 1; ++j) {
        const int ij = e.node(i, j);
        const int ijN = ij + 1;
        const float wN = e.fracY[j];
        const float dyPN = e.yNode[j + 1] - e.yNode[j];
        const float cond = e.northArea(i, j) * viscosity / dyPN;
        const float flux = e.massFluxN[ij];
        const float fPlus = std::max(flux, 0.0f);
        const float fMinus = std::min(flux, 0.0f);
        const float upU = fPlus * e.u[ij] + fMinus * e.u[ijN];
        const float upV = fPlus * e.v[ij] + fMinus * e.v[ijN];
        const float cenU = ((1.0f - wN) * e.u[ij] + wN * e.u[ijN]) * flux;
        const float cenV = ((1.0f - wN) * e.v[ij] + wN * e.v[ijN]) * flux;
        e.aN[ij] = fMinus - cond;
        e.aS[ijN] = -fPlus - cond;
        e.rhs[ij] += blendU * (upU - cenU);
        e.rhs[ijN] -= blendU * (upU - cenU);
        e.rhsV[ij] += blendU * (upV - cenV);
        e.rhsV[ijN] -= blendU * (upV - cenV);
      }
    }

    // 6. Cell terms.
    for (int i = iFirst; i <= iLast; ++i) {
      const float dx = e.x[i] - e.x[i - 1];
      for (int j = 2; j <= e.jEnd; ++j) {
        const int ij = e.node(i, j);
        const float dy = e.y[j] - e.y[j - 1];
        const float rc = (e.r[j - 1] + e.r[j]) * 0.5f;
        const float vol = rc * dy * dx;

        const int ijE = ij + e.nj, ijW = ij - e.nj, ijN = ij + 1, ijS = ij - 1;
        const float pFaceE = (1.0f - e.fracX[i]) * e.p[ij] + e.fracX[i] * e.p[ijE];
        const float pFaceW = (1.0f - e.fracX[i - 1]) * e.p[ijW] + e.fracX[i - 1] * e.p[ij];
        const float pFaceN = (1.0f - e.fracY[j]) * e.p[ij] + e.fracY[j] * e.p[ijN];
        const float pFaceS = (1.0f - e.fracY[j - 1]) * e.p[ijS] + e.fracY[j - 1] * e.p[ij];
        e.dpdx[ij] = (pFaceE - pFaceW) / dx;
        e.dpdy[ij] = (pFaceN - pFaceS) / dy;
        e.rhs[ij] -= e.dpdx[ij] * vol;
        e.rhsV[ij] -= e.dpdy[ij] * vol;

        if (buoyant) {
          const float buoy = -((e.t[ij] - s.refTemperature) * density * s.expansionCoef * vol);
          e.rhs[ij] += buoy * s.gravityX;
          e.rhsV[ij] += s.gravityY * buoy;
        }

        if (s.axisymmetric) e.invCentralV[ij] += viscosity * vol / std::pow(rc, 2.0f);

        if (s.unsteady) {
          // Three-level scheme blended with implicit Euler: 1.5, 2 and 0.5
          // times mt at timeBlend = 1; the 0.5 factors are the halves of that
          // scheme.
          const float tb = s.timeBlend;
          const float mt = s.invDt * density * vol;
          e.rhs[ij] = (tb + 1.0f) * e.uOld[ij] * mt + e.rhs[ij] - e.uOlder[ij] * tb * mt * 0.5f;
          e.rhsV[ij] = (tb + 1.0f) * e.vOld[ij] * mt + e.rhsV[ij] - e.vOlder[ij] * tb * mt * 0.5f;
          e.invCentralV[ij] += (tb * 0.5f + 1.0f) * mt;
          e.invCentralU[ij] += (tb * 0.5f + 1.0f) * mt;
        }

        if (pseudo) {
          // Pseudo time term: density * volume / step in the central part,
          // and that times the current velocity in the source. A node's
          // relaxation is thus aP / (aP + that term), close to 1 where
          // diffusion dominates aP on a fine grid. In a transient run it
          // relaxes the outer iterations of each time step, as the factors
          // do, beside the physical time term.
          const float mTau = pseudoTimeTerm(s, e.u[ij], e.v[ij], dx, dy, vol);
          e.rhs[ij] += mTau * e.u[ij];
          e.rhsV[ij] += mTau * e.v[ij];
          e.invCentralU[ij] += mTau;
          e.invCentralV[ij] += mTau;
          e.pseudoTerms[ij] = mTau;
        }
      }
    }
  };
  forColumnRanges(s, assemble);

  // 7. With solid blocks, also the walls of their faces.
  applyVelocityBoundaries(s);
  if (s.hasBlocks) applyBlocksToMomentum(s);

  // 8. u equation, under-relaxed implicitly; the central part of u gives way
  // to the reciprocal central coefficient.
  forEachColumn(s, 2, e.iEnd, {e.rhs, e.invCentralU}, [&](int i) {
    for (int j = 2; j <= e.jEnd; ++j) {
      const int ij = e.node(i, j);
      e.aP[ij] = (-e.aE[ij] - e.aW[ij] - e.aN[ij] - e.aS[ij] + e.invCentralU[ij]) * invRelaxU;
      e.rhs[ij] = (1.0f - relaxU) * e.aP[ij] * e.u[ij] + e.rhs[ij];
      e.invCentralU[ij] = 1.0f / e.aP[ij];
    }
  });

  // 9.
  if (s.measureRoundOff) s.roundOff[U] = equationRoundOff(s, s.u);
  solveSip(s, work.sip, s.u, U);

  // 10. v equation; the u source in rhs is replaced by the v source, the
  // central part of v by its reciprocal central coefficient; with SIMPLEC
  // the sums of the neighbour coefficients are kept.
  const bool simplec = s.simplecCoupling;
  forEachColumn(s, 2, e.iEnd, {e.invCentralV}, [&](int i) {
    for (int j = 2; j <= e.jEnd; ++j) {
      const int ij = e.node(i, j);
      e.aP[ij] = (-e.aE[ij] - e.aW[ij] - e.aN[ij] - e.aS[ij] + e.invCentralV[ij]) * invRelaxV;
      e.rhs[ij] = (1.0f - relaxV) * e.aP[ij] * e.v[ij] + e.rhsV[ij];
      e.invCentralV[ij] = 1.0f / e.aP[ij];
      if (simplec) e.linkSums[ij] = -e.aE[ij] - e.aW[ij] - e.aN[ij] - e.aS[ij];
    }
  });

  // 11.
  if (s.measureRoundOff) s.roundOff[V] = equationRoundOff(s, s.v);
  solveSip(s, work.sip, s.v, V);
}

}  // namespace ductflow
