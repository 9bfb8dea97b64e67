#include "equations/pressure_correction.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>

#include "equations/boundary_extrapolation.h"
#include "equations/pseudo_time_step.h"
#include "equations/round_off.h"
#include "equations/solid_blocks.h"
#include "parallel/column_threads.h"
#include "records/trace.h"
#include "solver/pressure_multigrid.h"
#include "solver/sip_solver.h"
#include "state/equation_view.h"

namespace ductflow {

namespace {

// SIMPLEC's coefficient of a node's velocity correction: the reciprocal of
// aP - S, where aP = 1 / invCentral is the under-relaxed central coefficient
// and S the sum of the neighbour coefficients, instead of SIMPLE's 1 / aP.
// It allows for the neighbours' corrections by taking them as the node's
// own, which fits the long waves that make up the pressure correction of a
// duct, so the pressure needs no under-relaxation. Formed as
// invCentral / (1 - S invCentral). With aP = (S + c) / relax (c the central
// part that is no link: walls, inlet, time), 1 - S invCentral is
// 1 - relax S / (S + c): at least 1 - relax, but zero without relaxation
// where c is zero (steady flow away from walls and inlet), which would make
// the correction unbounded. It is held at kSimplecLeast at the least, which
// bounds the coefficient at 1 / kSimplecLeast times the SIMPLE one (as if
// relax were 1 - kSimplecLeast at most).
//
// With a pseudo time step in place of the factors, aP - S is c plus
// density * volume / step, never zero, and 1 - S invCentral is close to 0
// on fine grids by design. There the floor of the factors would cut the
// smooth corrections short by up to that ratio and the unrelaxed pressure
// would be corrected too far, which diverges; so the floor is set far lower,
// kept only against a step so large that its term is lost in round-off.
constexpr float kSimplecLeast = 1.0f / 64.0f;
constexpr float kSimplecLeastPseudo = 1.0f / 4096.0f;

float simplecCoefficient(float invCentral, float links, float least) {
  return invCentral / std::max(1.0f - links * invCentral, least);
}

// The reciprocal central coefficient of a node's momentum equation without
// its pseudo time term, 1 / (aP - term), from invCentral = 1 / aP. Formed
// in double precision, so that the difference adds no rounding of its own
// to the face velocities' pressure term beyond that of the result.
float withoutPseudoTerm(float invCentral, float term) {
  const double inv = invCentral;
  return static_cast<float>(inv / (1.0 - static_cast<double>(term) * inv));
}

// The interpolation to a face, with weights wP and wN, of the reciprocal
// central coefficients of its nodes p and n without their pseudo time terms.
float faceWithoutPseudoTerms(const float* invCentral, const float* terms, int p, int n, float wP,
                             float wN) {
  return withoutPseudoTerm(invCentral[p], terms[p]) * wP +
         withoutPseudoTerm(invCentral[n], terms[n]) * wN;
}

}  // namespace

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
//     absolute mass sources: by the strongly implicit procedure, or by the
//     multigrid solve where the user chose it for this equation (and by the
//     former after all where the multigrid solve does not reach its
//     tolerance).
//  6. Correction extrapolated to the boundary nodes.
//  7.-10. Face fluxes and node velocities corrected in full, the pressure
//     under-relaxed, relative to the correction at the reference node.
//
// Inlet and outlet fluxes stay as they are: the boundary links are zero.
//
// With solid blocks, steps of their own close the solid cells' faces after
// 2., make each solid cell's row pCorr = 0 after 3., give the solid cells
// next to fluid their neighbours' correction after 6. and keep their
// pressure at 0 after 10. (see solid_blocks.h).
//
// With SIMPLEC (the user's choice) the links of the correction equation and
// the velocity corrections take simplecCoefficient instead of the
// reciprocal central coefficient; the face velocities keep the latter, so
// that a converged run solves the same discrete equations as by default.
//
// With a pseudo time step the face velocities take the reciprocal central
// coefficients without the pseudo time term (withoutPseudoTerm). The term
// cancels in the node velocities of a converged run, but within the
// coefficient of the face velocities' pressure term it would not: their
// converged values, and with them every field, would depend on the step.
// Without it they are those of the momentum equations the run converges
// to, whatever the step. The links of the correction equation and the
// velocity corrections keep the coefficients with the term, those of the
// equations the iterations solve. The factors' relaxation, where no
// pseudo time step replaces them, stays in the face velocities as it is.
void solvePressureCorrection(SolverState& s, SolverWork& work) {
  const EquationView e(s);
  const float density = s.density;
  const bool simplec = s.simplecCoupling;
  const bool pseudo = relaxedByPseudoTime(s);
  const float least = pseudo ? kSimplecLeastPseudo : kSimplecLeast;

  // 1., 2. on the columns iFirst..iLast, on several threads where the grid
  // is wide enough; an east face belongs to the range of its west node.
  auto faces = [&](int iFirst, int iLast) {
    // 1. East faces between interior nodes.
    for (int i = iFirst; i <= lastRangeEastFace(s, iLast); ++i) {
      for (int j = 2; j <= e.jEnd; ++j) {
        const int ij = e.node(i, j);
        const int ijE = ij + e.nj;
        const float dxPE = e.xNode[i + 1] - e.xNode[i];
        const float wE = e.fracX[i];
        const float wP = 1.0f - e.fracX[i];
        const float area = e.eastArea(j);
        const float rhoArea = density * area;
        const float gradMean = 0.5f * (e.dpdx[ijE] + e.dpdx[ij]);
        const float uBar = e.u[ijE] * wE + e.u[ij] * wP;
        const float invCentralBar = e.invCentralU[ij] * wP + e.invCentralU[ijE] * wE;
        const float faceCoef =
            pseudo ? faceWithoutPseudoTerms(e.invCentralU, e.pseudoTerms, ij, ijE, wP, wE)
                   : invCentralBar;
        const float gradFace = (e.p[ijE] - e.p[ij]) / dxPE;
        const float uFace = uBar - (gradFace - gradMean) * (area * dxPE) * faceCoef;
        e.massFluxE[ij] = rhoArea * uFace;
        const float coefBar =
            simplec ? simplecCoefficient(e.invCentralU[ij], e.linkSums[ij], least) * wP +
                          simplecCoefficient(e.invCentralU[ijE], e.linkSums[ijE], least) * wE
                    : invCentralBar;
        e.aE[ij] = -(rhoArea * area * coefBar);
        e.aW[ijE] = e.aE[ij];
      }
    }

    // 2. North faces between interior nodes. Each face touches only its own
    // column, so the columns run in storage order (i outer), the rows of each
    // column ascending.
    for (int i = iFirst; i <= iLast; ++i) {
      for (int j = 2; j <= e.jEnd - 1; ++j) {
        const int ij = e.node(i, j);
        const int ijN = ij + 1;
        const float dyPN = e.yNode[j + 1] - e.yNode[j];
        const float wN = e.fracY[j];
        const float wP = 1.0f - e.fracY[j];
        const float area = e.northArea(i, j);
        const float rhoArea = density * area;
        const float gradMean = 0.5f * (e.dpdy[ij] + e.dpdy[ijN]);
        const float vBar = e.v[ij] * wP + e.v[ijN] * wN;
        const float invCentralBar = e.invCentralV[ij] * wP + e.invCentralV[ijN] * wN;
        const float faceCoef =
            pseudo ? faceWithoutPseudoTerms(e.invCentralV, e.pseudoTerms, ij, ijN, wP, wN)
                   : invCentralBar;
        const float gradFace = (e.p[ijN] - e.p[ij]) / dyPN;
        const float vFace = vBar - (gradFace - gradMean) * faceCoef * (area * dyPN);
        e.massFluxN[ij] = rhoArea * vFace;
        const float coefBar =
            simplec ? simplecCoefficient(e.invCentralV[ij], e.linkSums[ij], least) * wP +
                          simplecCoefficient(e.invCentralV[ijN], e.linkSums[ijN], least) * wN
                    : invCentralBar;
        e.aN[ij] = -(rhoArea * coefBar * area);
        e.aS[ijN] = e.aN[ij];
      }
    }
  };
  forColumnRanges(s, faces);
  if (s.hasBlocks) closeBlockFaces(s);

  // 3. Mass sources; the correction starts from zero. The largest magnitude
  // of a source bounds their sum (4.). It is found on the sources' bit
  // patterns, sign cleared, which order as the magnitudes do (a NaN above
  // infinity) and compare without raising any floating-point exception.
  std::atomic<std::uint32_t> largestSource{0};
  auto sources = [&](int iFirst, int iLast) {
    std::uint32_t largest = 0;
    for (int i = iFirst; i <= iLast; ++i) {
      for (int j = 2; j <= e.jEnd; ++j) {
        const int ij = e.node(i, j);
        e.rhs[ij] =
            e.massFluxE[ij - e.nj] - e.massFluxE[ij] + e.massFluxN[ij - 1] - e.massFluxN[ij];
        e.aP[ij] = -(e.aN[ij] + e.aW[ij] + e.aE[ij] + e.aS[ij]);
        largest = std::max(largest, std::bit_cast<std::uint32_t>(e.rhs[ij]) & 0x7fffffffu);
        e.pCorr[ij] = 0.0f;
      }
    }
    std::uint32_t seen = largestSource.load(std::memory_order_relaxed);
    while (seen < largest &&
           !largestSource.compare_exchange_weak(seen, largest, std::memory_order_relaxed)) {
    }
  };
  forColumnRanges(s, sources);
  if (s.hasBlocks) isolateBlockCells(s);

  // 4. The sum of the sources in node order, for the trace; and where it
  // might overflow, also without the trace, so that it stops the run there
  // as it would if formed with the sources. Rounded in float, a sum of n
  // terms of magnitude at most m stays below n m (1 + 2^-24)^n, less than
  // 1.3 n m on every grid.
  const std::uint32_t largestBits = largestSource.load();
  const double cells = static_cast<double>(e.iEnd - 1) * static_cast<double>(e.jEnd - 1);
  const bool finite = largestBits < 0x7f800000u;
  const double bound =
      finite ? static_cast<double>(std::bit_cast<float>(largestBits)) * cells : 0.0;
  if (s.traceSolver || !finite ||
      !(bound < 0.25 * static_cast<double>(std::numeric_limits<float>::max()))) {
    float massSourceSum = 0.0f;
    for (int i = 2; i <= e.iEnd; ++i) {
      for (int j = 2; j <= e.jEnd; ++j) massSourceSum = massSourceSum + e.rhs[e.node(i, j)];
    }
    if (s.traceSolver) traceMassSourceSum(massSourceSum);
    // Formed even where nothing reads it, for the overflow to show.
    [[maybe_unused]] const volatile float formed = massSourceSum;
  }

  // 5., 6.
  if (s.measureRoundOff) s.roundOff[P] = massRoundOff(s);
  if (!s.pressureMultigrid) {
    solveSip(s, work.sip, s.pCorr, P);
  } else if (solveMultigrid(s, work.multigrid, s.pCorr, P) < 0) {
    // Not reached within its cycles: solved again from zero as by default,
    // and so for the rest of the run. A grid whose pressure correction the
    // multigrid solve cannot handle (cells stretched by factors of
    // thousands) is one it should not be trusted with at all: corrections
    // of its occasional successes mixed with the others' have been seen
    // to make the outer iterations diverge.
    s.pressureMultigrid = false;
    for (int i = 2; i <= e.iEnd; ++i) {
      for (int j = 2; j <= e.jEnd; ++j) e.pCorr[e.node(i, j)] = 0.0f;
    }
    solveSip(s, work.sip, s.pCorr, P);
  }
  extrapolateToBoundary(s, s.pCorr);
  if (s.hasBlocks) fillBlockCorrections(s);

  // 7. A corner reference node reads the corner's pCorr, which no step
  // writes: the reference correction is 0 there (see SolverState).
  const float pCorrRef = e.pCorr[e.node(s.refI, s.refJ)];

  // 8. East-face fluxes between interior nodes.
  forEachColumn(s, 2, e.iEnd - 1, {e.massFluxE}, [&](int i) {
    for (int j = 2; j <= e.jEnd; ++j) {
      const int ij = e.node(i, j);
      e.massFluxE[ij] = e.massFluxE[ij] + e.aE[ij] * (e.pCorr[ij + e.nj] - e.pCorr[ij]);
    }
  });

  // 9. North-face fluxes between interior nodes.
  forEachColumn(s, 2, e.iEnd, {e.massFluxN}, [&](int i) {
    for (int j = 2; j <= e.jEnd - 1; ++j) {
      const int ij = e.node(i, j);
      e.massFluxN[ij] = e.massFluxN[ij] + e.aN[ij] * (e.pCorr[ij + 1] - e.pCorr[ij]);
    }
  });

  // 10. Node velocities and pressure.
  const float relaxP = s.relaxFactor[P];
  forEachColumn(s, 2, e.iEnd, {e.u, e.v, e.p}, [&](int i) {
    const float dx = e.x[i] - e.x[i - 1];
    const float fE = e.fracX[i], fW = e.fracX[i - 1];
    for (int j = 2; j <= e.jEnd; ++j) {
      const int ij = e.node(i, j);
      const int ijE = ij + e.nj, ijW = ij - e.nj, ijN = ij + 1, ijS = ij - 1;
      const float fN = e.fracY[j], fS = e.fracY[j - 1];
      const float rMean = 0.5f * (e.r[j - 1] + e.r[j]);
      const float dy = e.y[j] - e.y[j - 1];
      const float pCorrE = e.pCorr[ij] * (1.0f - fE) + e.pCorr[ijE] * fE;
      const float pCorrW = e.pCorr[ijW] * (1.0f - fW) + e.pCorr[ij] * fW;
      const float pCorrN = e.pCorr[ij] * (1.0f - fN) + e.pCorr[ijN] * fN;
      const float pCorrS = e.pCorr[ijS] * (1.0f - fS) + e.pCorr[ij] * fS;
      const float coefU = simplec ? simplecCoefficient(e.invCentralU[ij], e.linkSums[ij], least)
                                  : e.invCentralU[ij];
      const float coefV = simplec ? simplecCoefficient(e.invCentralV[ij], e.linkSums[ij], least)
                                  : e.invCentralV[ij];
      e.u[ij] = e.u[ij] - (pCorrE - pCorrW) * coefU * dy * rMean;
      e.v[ij] = e.v[ij] - (pCorrN - pCorrS) * coefV * rMean * dx;
      e.p[ij] = e.p[ij] + relaxP * (e.pCorr[ij] - pCorrRef);
    }
  });
  if (s.hasBlocks) clearBlockPressures(s);
}

}  // namespace ductflow
