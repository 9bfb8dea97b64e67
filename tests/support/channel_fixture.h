// A channel or pipe set up in code the way the run set-up does it: uniform
// grid, control values, inlet values and inlet mass fluxes, initial fields.
#pragma once

#include <algorithm>
#include <cstddef>

#include "driver/grid.h"
#include "equations/energy.h"
#include "equations/momentum.h"
#include "equations/outlet_correction.h"
#include "equations/pressure_correction.h"
#include "solver/sip_solver.h"
#include "state/solver_state.h"

namespace ductflow::testing {

inline std::size_t at(const SolverState& s, int i, int j) {
  return static_cast<std::size_t>(s.node(i, j));
}

// Uniform grid lines x = 0..length, y = yStart..yStart+height; the last
// stored line (x(ni), y(nj)) repeats the boundary line.
inline void makeGrid(SolverState& s, int ni, int nj, float length, float height,
                     bool axisymmetric = false, float yStart = 0.0f) {
  s.axisymmetric = axisymmetric;
  s.allocate(ni, nj);
  allocateSipWork(s);
  for (int i = 1; i <= s.iEnd; ++i) {
    s.x[static_cast<std::size_t>(i)] =
        length * static_cast<float>(i - 1) / static_cast<float>(s.iEnd - 1);
  }
  s.x[static_cast<std::size_t>(ni)] = s.x[static_cast<std::size_t>(s.iEnd)];
  for (int j = 1; j <= s.jEnd; ++j) {
    s.y[static_cast<std::size_t>(j)] =
        yStart + height * static_cast<float>(j - 1) / static_cast<float>(s.jEnd - 1);
  }
  s.y[static_cast<std::size_t>(nj)] = s.y[static_cast<std::size_t>(s.jEnd)];
  computeGeometry(s);
}

// Control values that converge for the laminar cases of the tests.
inline void setControls(SolverState& s, float density = 1.0f, float viscosity = 0.01f) {
  s.density = density;
  s.viscosity = viscosity;
  s.prandtl = 1.0f;
  s.invPrandtl = 1.0f;
  s.solve = {false, true, true, true, false};
  s.relaxFactor = {0.0f, 0.8f, 0.8f, 0.2f, 0.95f};
  s.blend = {0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
  s.innerTol = {0.0f, 0.2f, 0.2f, 0.2f, 0.2f};
  s.innerSweeps = {0, 5, 5, 20, 5};
  s.sipAlpha = 0.92f;
  s.refI = 2;
  s.refJ = 2;
}

// Inlet u and t at i = 1 with their face mass fluxes, then the interior
// fields and their old time level.
inline void setInletAndInitial(SolverState& s, float uInlet, float tInlet, float uInit, float vInit,
                               float pInit, float tInit) {
  s.inletMassFlux = 0.0f;
  for (int j = 2; j <= s.jEnd; ++j) {
    const std::size_t ij = at(s, 1, j);
    const auto jj = static_cast<std::size_t>(j);
    s.u[ij] = uInlet;
    s.t[ij] = tInlet;
    s.massFluxE[ij] =
        (s.y[jj] - s.y[jj - 1]) * (s.r[jj - 1] + s.r[jj]) * s.u[ij] * s.density * 0.5f;
    s.inletMassFlux = s.inletMassFlux + s.massFluxE[ij];
  }
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const std::size_t ij = at(s, i, j);
      s.u[ij] = uInit;
      s.v[ij] = vInit;
      s.t[ij] = tInit;
      s.p[ij] = pInit;
      s.uOld[ij] = uInit;
      s.vOld[ij] = vInit;
      s.tOld[ij] = tInit;
    }
  }
}

// One outer iteration; returns the largest residual.
inline float outerIteration(SolverState& s) {
  if (s.solve[U]) {
    solveMomentum(s);
    correctOutletFlux(s);
  }
  if (s.solve[P]) solvePressureCorrection(s);
  if (s.solve[T]) solveEnergy(s);
  return std::max({s.residual[U], s.residual[V], s.residual[P], s.residual[T]});
}

// Outer iterations until the largest residual falls below `limit`; returns
// the number of iterations run, or maxOuter + 1 when the limit was not met.
inline int iterate(SolverState& s, float limit, int maxOuter) {
  for (int n = 1; n <= maxOuter; ++n) {
    if (outerIteration(s) < limit) return n;
  }
  return maxOuter + 1;
}

}  // namespace ductflow::testing
