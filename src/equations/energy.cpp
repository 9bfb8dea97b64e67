#include "equations/energy.h"

#include <algorithm>

#include "equations/round_off.h"
#include "equations/solid_blocks.h"
#include "equations/temperature_boundaries.h"
#include "parallel/column_threads.h"
#include "solver/sip_solver.h"
#include "state/equation_view.h"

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
void solveEnergy(SolverState& s, SolverWork& work) {
  const EquationView e(s);
  const float viscosity = s.viscosity;
  const float invPrandtl = s.invPrandtl;
  const float blendT = s.blend[T];
  const float relaxT = s.relaxFactor[T];

  // 2.
  const float invRelaxT = 1.0f / relaxT;

  // 1., 3.-5. on the columns iFirst..iLast, on several threads where the
  // grid is wide enough: each range clears and assembles its own columns.
  auto assemble = [&](int iFirst, int iLast) {
    // 1. Until the central coefficients are formed, aP collects only the
    // time and boundary terms.
    const int last = lastRangeNode(s, iLast);
    for (int ij = firstRangeNode(s, iFirst); ij <= last; ++ij) {
      e.rhs[ij] = 0.0f;
      e.aP[ij] = 0.0f;
    }

    // 3. East faces between interior nodes. A face on the edge of the range
    // is computed by both ranges, each writing its own column.
    for (int i = firstRangeEastFace(iFirst); i <= lastRangeEastFace(s, iLast); ++i) {
      const bool westOwn = i >= iFirst, eastOwn = i < iLast;
      for (int j = 2; j <= e.jEnd; ++j) {
        const int ij = e.node(i, j);
        const int ijE = ij + e.nj;
        const float wE = e.fracX[i];
        const float wP = 1.0f - e.fracX[i];
        const float dxPE = e.xNode[i + 1] - e.xNode[i];
        const float diff = viscosity * invPrandtl * e.eastArea(j) / dxPE;
        const float fMinus = std::min(e.massFluxE[ij], 0.0f);
        const float fPlus = std::max(e.massFluxE[ij], 0.0f);
        const float fluxUpwind = fMinus * e.t[ijE] + fPlus * e.t[ij];
        const float fluxCentral = (e.t[ij] * wP + e.t[ijE] * wE) * e.massFluxE[ij];
        if (westOwn) {
          e.aE[ij] = fMinus - diff;
          e.rhs[ij] = e.rhs[ij] + blendT * (fluxUpwind - fluxCentral);
        }
        if (eastOwn) {
          e.aW[ijE] = -fPlus - diff;
          e.rhs[ijE] = e.rhs[ijE] - blendT * (fluxUpwind - fluxCentral);
        }
      }
    }

    // 4. North faces between interior nodes. Each face touches only its own
    // column, so the columns run in storage order (i outer), the rows of
    // each column ascending.
    for (int i = iFirst; i <= iLast; ++i) {
      for (int j = 2; j <= e.jEnd - 1; ++j) {
        const int ij = e.node(i, j);
        const int ijN = ij + 1;
        const float wN = e.fracY[j];
        const float wP = 1.0f - e.fracY[j];
        const float dyPN = e.yNode[j + 1] - e.yNode[j];
        const float diff = viscosity * invPrandtl * e.northArea(i, j) / dyPN;
        const float fMinus = std::min(e.massFluxN[ij], 0.0f);
        const float fPlus = std::max(e.massFluxN[ij], 0.0f);
        const float fluxUpwind = fMinus * e.t[ijN] + fPlus * e.t[ij];
        const float fluxCentral = (e.t[ijN] * wN + e.t[ij] * wP) * e.massFluxN[ij];
        e.aN[ij] = fMinus - diff;
        e.aS[ijN] = -fPlus - diff;
        e.rhs[ij] = e.rhs[ij] + blendT * (fluxUpwind - fluxCentral);
        e.rhs[ijN] = e.rhs[ijN] - blendT * (fluxUpwind - fluxCentral);
      }
    }

    // 5. The three-level scheme (1.5 t - 2 tOld + 0.5 tOlder)/dt at
    // timeBlend = 1, implicit Euler at 0; the 0.5 factors are its halves.
    if (s.unsteady) {
      const float tb = s.timeBlend;
      for (int i = iFirst; i <= iLast; ++i) {
        const float dx = e.x[i] - e.x[i - 1];
        for (int j = 2; j <= e.jEnd; ++j) {
          const int ij = e.node(i, j);
          const float dy = e.y[j] - e.y[j - 1];
          const float rMean = 0.5f * (e.r[j - 1] + e.r[j]);
          const float vol = dy * dx * rMean;
          const float aTime = s.invDt * s.density * vol;
          e.rhs[ij] =
              e.rhs[ij] + (1.0f + tb) * aTime * e.tOld[ij] - 0.5f * tb * aTime * e.tOlder[ij];
          e.aP[ij] = e.aP[ij] + (1.0f + 0.5f * tb) * aTime;
        }
      }
    }
  };
  forColumnRanges(s, assemble);

  // 6. With solid blocks, also the conductances of their faces.
  applyTemperatureBoundaries(s);
  if (s.hasBlocks) applyBlocksToEnergyLinks(s);

  // 7.
  forEachColumn(s, 2, e.iEnd, {e.aP, e.rhs}, [&](int i) {
    for (int j = 2; j <= e.jEnd; ++j) {
      const int ij = e.node(i, j);
      e.aP[ij] = (e.aP[ij] - e.aW[ij] - e.aE[ij] - e.aN[ij] - e.aS[ij]) * invRelaxT;
      e.rhs[ij] = e.rhs[ij] + (1.0f - relaxT) * e.aP[ij] * e.t[ij];
    }
  });

  if (s.hasBlocks) applyBlocksToEnergyRows(s);

  // 8.
  if (s.measureRoundOff) s.roundOff[T] = equationRoundOff(s, s.t);
  solveSip(s, work.sip, s.t, T);

  // 9.
  if (s.hasWallFile) setFluxWallTemperatures(s);
  if (s.hasWallFile && s.hasBlocks) setBlockFluxWallTemperatures(s);
}

}  // namespace ductflow
