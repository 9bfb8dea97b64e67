// A channel or pipe set up in code through the run set-up's own steps:
// uniform grid, control values, inlet values and inlet mass fluxes, initial
// fields; iterated with the run's own outer iteration.
#pragma once

#include <algorithm>
#include <cstddef>

#include "driver/control_input.h"
#include "driver/grid.h"
#include "driver/run_driver.h"
#include "state/solver_state.h"
#include "support/solver_work.h"

namespace ductflow::testing {

inline std::size_t at(const SolverState& s, int i, int j) {
  return static_cast<std::size_t>(s.node(i, j));
}

// Uniform grid lines x = 0..length, y = yStart..yStart+height; the last
// stored line (x(ni), y(nj)) repeats the boundary line.
inline void makeGrid(SolverState& s, int ni, int nj, float length, float height,
                     bool axisymmetric = false, float yStart = 0.0f) {
  s.axisymmetric = axisymmetric;
  allocateGrid(s, ni, nj);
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
// fields and their old time level. The inlet may differ from the interior,
// which the control file cannot say: the steady inlet step runs with the
// inlet values as initial values, the initial-field step with the others.
inline void setInletAndInitial(SolverState& s, float uInlet, float tInlet, float uInit, float vInit,
                               float pInit, float tInit) {
  s.uInit = uInlet;
  s.tInit = tInlet;
  setSteadyInletValues(s);
  s.uInit = uInit;
  s.vInit = vInit;
  s.pInit = pInit;
  s.tInit = tInit;
  setInitialFields(s);
}

// One outer iteration of the run; returns the largest residual.
inline float outerIteration(SolverState& s) {
  runOuterIteration(s, workFor(s));
  return largestResidual(s);
}

// Outer iterations until the largest residual falls below `limit`; returns
// the number of iterations run, or maxOuter + 1 when the limit was not met.
inline int iterate(SolverState& s, float limit, int maxOuter) {
  for (int n = 1; n <= maxOuter; ++n) {
    if (outerIteration(s) < limit) return n;
  }
  return maxOuter + 1;
}

// Of column i: the largest u, the area-mean u, the mean of dpdx over the
// rows and the mass-weighted mean temperature (face areas per unit radian on
// an axisymmetric grid; r is 1 on a planar one).
struct Profile {
  double uMax, uMean, dpdx, tBulk;
};

inline Profile profileAt(const SolverState& s, int i) {
  double area = 0, flow = 0, heat = 0, grad = 0, uMax = 0;
  for (int j = 2; j <= s.jEnd; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    const double a = (s.y[jj] - s.y[jj - 1]) * (s.r[jj - 1] + s.r[jj]) * 0.5;
    const double u = s.u[at(s, i, j)];
    area += a;
    flow += a * u;
    heat += a * u * s.t[at(s, i, j)];
    grad += s.dpdx[at(s, i, j)];
    uMax = std::max(uMax, u);
  }
  return {uMax, flow / area, grad / (s.jEnd - 1), heat / flow};
}

// The figures of the heated channels at the column nearest x = 9:
// u_max/u_mean, the mean dp/dx over the rows and the south wall's Nusselt
// number on 2H.
struct Figures {
  double uRatio, dpdx, nusselt;
};

inline Figures figuresAt9(const SolverState& s) {
  int i = 2;
  while (i < s.iEnd && s.xNode[static_cast<std::size_t>(i)] < 9.0f) ++i;
  const Profile c = profileAt(s, i);
  const double tWall = s.t[at(s, i, 1)];
  const double gradient = (s.t[at(s, i, 2)] - tWall) / (s.yNode[2] - s.yNode[1]);
  return {c.uMax / c.uMean, c.dpdx, gradient * 2.0 / (c.tBulk - tWall)};
}

}  // namespace ductflow::testing
