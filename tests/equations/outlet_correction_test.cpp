#include "equations/outlet_correction.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/channel_fixture.h"
#include "support/fp_traps.h"

namespace ductflow {
namespace {

using testing::at;

struct OutletCase {
  std::string name;
  bool axisymmetric;
  std::function<float(int)> uLast;  // u(iEnd, j)
  float ratioSign;                  // sign of the correction ratio
};

class OutletCorrection : public ::testing::TestWithParam<OutletCase> {};

// Outlet fluxes sum to the inflow and equal density * area * u(ni,j); the
// outlet velocity is the last interior one scaled by a common ratio; v at
// the outlet and the corners are left alone.
TEST_P(OutletCorrection, SumsToTheInflow) {
  const OutletCase& c = GetParam();
  SolverState s;
  testing::makeGrid(s, 6, 7, 4.0f, 1.5f, c.axisymmetric);
  testing::setControls(s, 1.2f);
  testing::setInletAndInitial(s, 0.8f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  for (int j = 2; j <= s.jEnd; ++j) {
    s.u[at(s, s.iEnd, j)] = c.uLast(j);
    s.v[at(s, s.ni, j)] = 0.25f * float(j);
  }
  s.u[at(s, s.ni, 1)] = 5.0f;
  s.u[at(s, s.ni, s.nj)] = 6.0f;
  correctOutletFlux(s);

  float sum = 0.0f;
  const float ratio = s.u[at(s, s.ni, 2)] / s.u[at(s, s.iEnd, 2)];
  for (int j = 2; j <= s.jEnd; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    const float area = (s.y[jj] - s.y[jj - 1]) * (s.r[jj - 1] + s.r[jj]) * 0.5f;
    const float uOut = s.u[at(s, s.ni, j)];
    sum += s.massFluxE[at(s, s.iEnd, j)];
    EXPECT_NEAR(s.massFluxE[at(s, s.iEnd, j)], s.density * area * uOut, 1e-5f) << j;
    EXPECT_NEAR(uOut, s.u[at(s, s.iEnd, j)] * ratio, 1e-5f) << j;
    EXPECT_GT(uOut, 0.0f) << j;  // a net backflow is turned round
    EXPECT_EQ(s.v[at(s, s.ni, j)], 0.25f * float(j));
  }
  EXPECT_GT(ratio * c.ratioSign, 0.0f);
  EXPECT_NEAR(sum, s.inletMassFlux, 1e-5f * s.inletMassFlux);
  EXPECT_EQ(s.u[at(s, s.ni, 1)], 5.0f);
  EXPECT_EQ(s.u[at(s, s.ni, s.nj)], 6.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, OutletCorrection,
    ::testing::Values(OutletCase{"Uniform", false, [](int) { return 0.5f; }, 1.0f},
                      OutletCase{"AlreadyBalanced", false, [](int) { return 0.8f; }, 1.0f},
                      OutletCase{"Sheared", false, [](int j) { return 0.1f * float(j * j); }, 1.0f},
                      OutletCase{"Axisymmetric", true, [](int j) { return 2.0f - 0.2f * float(j); },
                                 1.0f},
                      OutletCase{"NetBackflow", false, [](int) { return -0.3f; }, -1.0f}),
    [](const ::testing::TestParamInfo<OutletCase>& p) { return p.param.name; });

TEST(OutletCorrectionEdge, BalancedOutflowKeepsTheVelocity) {
  SolverState s;
  testing::makeGrid(s, 5, 6, 2.0f, 1.0f);
  testing::setControls(s);
  testing::setInletAndInitial(s, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
  correctOutletFlux(s);
  for (int j = 2; j <= s.jEnd; ++j) {
    EXPECT_FLOAT_EQ(s.u[at(s, s.ni, j)], 1.0f);
    EXPECT_FLOAT_EQ(s.massFluxE[at(s, s.iEnd, j)], s.massFluxE[at(s, 1, j)]);
  }
}

// Nothing flows out: the guard keeps the ratio finite and the outlet stays
// at rest.
TEST(OutletCorrectionEdge, ZeroOutflowStaysZero) {
  SolverState s;
  testing::makeGrid(s, 5, 6, 2.0f, 1.0f);
  testing::setControls(s);
  testing::setInletAndInitial(s, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  correctOutletFlux(s);
  for (int j = 2; j <= s.jEnd; ++j) {
    EXPECT_EQ(s.massFluxE[at(s, s.iEnd, j)], 0.0f);
    EXPECT_EQ(s.u[at(s, s.ni, j)], 0.0f);
  }
}

}  // namespace
}  // namespace ductflow
