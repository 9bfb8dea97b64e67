#include "equations/pressure_correction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/channel_fixture.h"
#include "support/fp_traps.h"

namespace ductflow {
namespace {

using testing::at;

const float kProfile[] = {0.5f, 1.0f, 1.5f, 0.75f};  // u of rows j = 2..5

// A planar channel on a dyadic grid (dx = 0.5, dy = 0.25) with a sheared
// profile u(j) in every column, v = 0, p linear in x and the matching node
// gradients, and the face fluxes that carry exactly that flow. All values
// are exact in single precision.
void balancedChannel(SolverState& s) {
  testing::makeGrid(s, 8, 6, 3.0f, 1.0f);
  testing::setControls(s);
  s.relaxFactor[P] = 0.3f;
  s.refI = 4;
  s.refJ = 3;
  s.inletMassFlux = 0.0f;
  for (int i = 1; i <= s.ni; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const std::size_t ij = at(s, i, j);
      s.u[ij] = kProfile[j - 2];
      s.p[ij] = -0.25f * s.xNode[static_cast<std::size_t>(i)];
      if (i > 1 && i < s.ni) {
        s.dpdx[ij] = -0.25f;
        s.invCentralU[ij] = 0.1f;
        s.invCentralV[ij] = 0.2f;
      }
      if (i < s.ni) s.massFluxE[ij] = s.density * 0.25f * s.u[ij];
    }
  }
  for (int j = 2; j <= s.jEnd; ++j) s.inletMassFlux += s.massFluxE[at(s, 1, j)];
}

float cellImbalance(const SolverState& s, int i, int j) {
  const std::size_t ij = at(s, i, j);
  const auto nj = static_cast<std::size_t>(s.nj);
  return s.massFluxE[ij - nj] - s.massFluxE[ij] + s.massFluxN[ij - 1] - s.massFluxN[ij];
}

TEST(PressureCorrection, BalancedFluxesLeaveEveryFieldUnchanged) {
  SolverState s;
  balancedChannel(s);
  for (int ij = 1; ij <= s.nodeCount; ++ij) s.pCorr[static_cast<std::size_t>(ij)] = 3.0f;
  for (int i : {1, s.ni}) {
    for (int j : {1, s.nj}) s.pCorr[at(s, i, j)] = 0.0f;
  }
  const std::vector<Field> before = {s.u, s.v, s.p, s.massFluxE, s.massFluxN};
  s.residual[P] = 5.0f;
  solvePressureCorrection(s, testing::workFor(s));
  EXPECT_EQ(s.residual[P], 0.0f);
  EXPECT_EQ((std::vector<Field>{s.u, s.v, s.p, s.massFluxE, s.massFluxN}), before);
  for (int ij = 1; ij <= s.nodeCount; ++ij) {
    EXPECT_EQ(s.pCorr[static_cast<std::size_t>(ij)], 0.0f) << ij;
  }
}

// Disturbed velocities: solved to convergence, the correction makes every
// cell conserve mass, keeps the reference pressure and moves every other
// pressure by the relaxed correction relative to the reference node.
TEST(PressureCorrection, ConvergedCorrectionRestoresContinuity) {
  SolverState s;
  balancedChannel(s);
  std::mt19937 gen(4u);
  std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      s.u[at(s, i, j)] += noise(gen);
      s.v[at(s, i, j)] = noise(gen);
    }
  }
  s.innerSweeps[P] = 200;
  s.innerTol[P] = 1e-6f;
  const Field pBefore = s.p;
  solvePressureCorrection(s, testing::workFor(s));
  EXPECT_GT(s.residual[P], 0.1f);
  const std::size_t ref = at(s, s.refI, s.refJ);
  EXPECT_EQ(s.p[ref], pBefore[ref]);
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      EXPECT_NEAR(cellImbalance(s, i, j), 0.0f, 2e-6f) << "(" << i << "," << j << ")";
      const std::size_t ij = at(s, i, j);
      EXPECT_NEAR(s.p[ij] - pBefore[ij], 0.3f * (s.pCorr[ij] - s.pCorr[ref]), 1e-6f);
    }
  }
}

}  // namespace
}  // namespace ductflow
