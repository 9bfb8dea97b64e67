// Whole outer iterations on small channels and pipes against the laminar
// fully developed solutions. The grids are kept coarse (40 x 20 cells) for a
// fast suite; the tolerances allow for the discretisation error of such
// grids, which is below 1 % for every figure checked here.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/run_driver.h"
#include "support/channel_fixture.h"
#include "support/fp_traps.h"

namespace ductflow {
namespace {

using testing::at;
using testing::Profile;
using testing::profileAt;

constexpr int kMaxOuter = 2000;

int columnNear(const SolverState& s, float xTarget) {
  int best = 2;
  for (int i = 2; i <= s.iEnd; ++i) {
    if (std::fabs(s.xNode[static_cast<std::size_t>(i)] - xTarget) <
        std::fabs(s.xNode[static_cast<std::size_t>(best)] - xTarget)) {
      best = i;
    }
  }
  return best;
}

double outflow(const SolverState& s) {
  double sum = 0;
  for (int j = 2; j <= s.jEnd; ++j) sum += s.massFluxE[at(s, s.iEnd, j)];
  return sum;
}

// Developing flow from a uniform inlet profile, 40 x 20 cells; the inflow
// carries unit mass and momentum scale, so the limit is 1e-4 of both.
void channel(SolverState& s, float height, bool axisymmetric, float viscosity = 0.01f) {
  testing::makeGrid(s, 42, 22, 10.0f, height, axisymmetric);
  testing::setControls(s, 1.0f, viscosity);
  testing::setInletAndInitial(s, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
}

TEST(FlowCases, PlanarChannelReachesThePoiseuilleProfile) {
  SolverState s;
  channel(s, 1.0f, false);
  ASSERT_LE(testing::iterate(s, 1e-4f, kMaxOuter), kMaxOuter);
  const Profile f = profileAt(s, columnNear(s, 9.0f));
  EXPECT_NEAR(f.uMean, 1.0, 1e-3);
  EXPECT_NEAR(f.uMax / f.uMean, 1.5, 0.015);
  EXPECT_NEAR(f.dpdx, -12.0 * 0.01 * f.uMean, 0.02 * 0.12);
  EXPECT_NEAR(outflow(s), s.inletMassFlux, 1e-6 * s.inletMassFlux);
}

TEST(FlowCases, PipeReachesThePoiseuilleProfile) {
  SolverState s;
  channel(s, 0.5f, true);
  ASSERT_LE(testing::iterate(s, 1e-4f * s.inletMassFlux, kMaxOuter), kMaxOuter);
  const Profile f = profileAt(s, columnNear(s, 9.0f));
  EXPECT_NEAR(f.uMean, 1.0, 1e-3);
  EXPECT_NEAR(f.uMax / f.uMean, 2.0, 0.03);
  EXPECT_NEAR(f.dpdx, -8.0 * 0.01 * f.uMean / 0.25, 0.02 * 0.32);
  EXPECT_NEAR(outflow(s), s.inletMassFlux, 1e-6 * s.inletMassFlux);
}

// South wall held at t = 0, north wall adiabatic: the fully developed
// Nusselt number on 2H is 4.861. The wall flux is the south-wall
// conductance term over the half cell.
TEST(FlowCases, HeatedChannelReachesTheDevelopedNusseltNumber) {
  SolverState s;
  channel(s, 1.0f, false, 0.02f);
  s.prandtl = 0.5f;
  s.invPrandtl = 1.0f / s.prandtl;
  s.solve[T] = true;
  ASSERT_LE(testing::iterate(s, 1e-4f, kMaxOuter), kMaxOuter);
  for (float xAt : {6.0f, 7.5f, 9.0f}) {
    const int i = columnNear(s, xAt);
    const Profile f = profileAt(s, i);
    const double tWall = s.t[at(s, i, 1)];
    const double gradient = (s.t[at(s, i, 2)] - tWall) / (s.yNode[2] - s.yNode[1]);
    const double nusselt = gradient * 2.0 / (f.tBulk - tWall);
    EXPECT_NEAR(nusselt, 4.861, 0.015 * 4.861) << "x = " << xAt;
    EXPECT_GT(f.tBulk, 0.2);
    EXPECT_LT(f.tBulk, 0.6);
  }
}

float largestUDifference(const SolverState& a, const SolverState& b) {
  float d = 0.0f;
  for (int i = 2; i <= a.iEnd; ++i) {
    for (int j = 2; j <= a.jEnd; ++j)
      d = std::max(d, std::fabs(a.u[at(a, i, j)] - b.u[at(b, i, j)]));
  }
  return d;
}

// Three-level scheme from rest towards the steady channel (20 x 10 cells).
TEST(FlowCases, UnsteadyChannelMarchesFromRestToTheSteadyFlow) {
  SolverState steady;
  testing::makeGrid(steady, 22, 12, 10.0f, 1.0f);
  testing::setControls(steady);
  testing::setInletAndInitial(steady, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
  ASSERT_LE(testing::iterate(steady, 1e-5f, kMaxOuter), kMaxOuter);

  SolverState s;
  testing::makeGrid(s, 22, 12, 10.0f, 1.0f);
  testing::setControls(s);
  s.unsteady = true;
  s.timeBlend = 1.0f;
  s.dt = 1.0f;
  s.invDt = 1.0f / s.dt;
  testing::setInletAndInitial(s, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  float previous = largestUDifference(s, steady);
  for (int step = 1; step <= 30; ++step) {
    shiftTimeLevels(s);
    ASSERT_LE(testing::iterate(s, 1e-4f, 200), 200) << "step " << step;
    const float difference = largestUDifference(s, steady);
    if (step <= 8) {
      EXPECT_LT(difference, previous) << "step " << step;
    }
    previous = difference;
  }
  EXPECT_LT(previous, 5e-3f);
}

// Gravity against the flow retards the cold (dense) fluid at the cooled
// south wall and speeds up the warm fluid at the adiabatic north wall.
TEST(FlowCases, BuoyancyChangesTheVelocityField) {
  auto run = [](float gravityX) {
    SolverState s;
    channel(s, 1.0f, false, 0.02f);
    s.prandtl = 0.5f;
    s.invPrandtl = 1.0f / s.prandtl;
    s.solve[T] = true;
    s.gravityX = gravityX;
    s.expansionCoef = 0.02f;
    s.refTemperature = 0.5f;
    EXPECT_LE(testing::iterate(s, 1e-4f, kMaxOuter), kMaxOuter);
    return s;
  };
  const SolverState buoyant = run(-10.0f);
  const SolverState neutral = run(0.0f);
  const int i = columnNear(buoyant, 9.0f);
  EXPECT_LT(buoyant.u[at(buoyant, i, 2)], neutral.u[at(neutral, i, 2)] - 0.005f);
  EXPECT_GT(buoyant.u[at(buoyant, i, buoyant.jEnd)],
            neutral.u[at(neutral, i, neutral.jEnd)] + 0.005f);
  EXPECT_NEAR(outflow(buoyant), buoyant.inletMassFlux, 1e-6 * buoyant.inletMassFlux);
}

}  // namespace
}  // namespace ductflow
