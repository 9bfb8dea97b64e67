// Whole runs with SIMPLEC, the coupling of pressure and velocities the user
// may choose: the heated channel converges, without pressure
// under-relaxation, to the figures of the default run within the
// convergence limit (with either pressure-correction solver); without
// velocity relaxation its corrections stay bounded; the program refuses an
// unknown choice of coupling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "solver/pressure_multigrid.h"
#include "support/channel_fixture.h"
#include "support/run_program.h"

namespace ductflow {
namespace {

using testing::Figures;
using testing::figuresAt9;

void heatedChannel(SolverState& s, bool simplec, bool multigrid, float relaxVelocity,
                   float relaxPressure) {
  testing::makeGrid(s, 42, 22, 10.0f, 1.0f);
  testing::setControls(s, 1.0f, 0.01f);
  testing::setInletAndInitial(s, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
  s.solve[T] = true;
  s.relaxFactor[U] = s.relaxFactor[V] = relaxVelocity;
  s.relaxFactor[P] = relaxPressure;
  s.simplecCoupling = simplec;
  s.pressureMultigrid = multigrid;
  if (multigrid) allocateMultigridWork(s);
}

TEST(PressureCouplingRun, HeatedChannelConvergesToTheDefaultFiguresWithoutPressureRelaxation) {
  SolverState byDefault;
  heatedChannel(byDefault, false, false, 0.8f, 0.2f);
  const int defaultIterations = testing::iterate(byDefault, 1e-4f, 3000);
  ASSERT_LE(defaultIterations, 3000);
  const Figures a = figuresAt9(byDefault);
  for (const bool multigrid : {false, true}) {
    SCOPED_TRACE(multigrid ? "multigrid" : "strongly implicit");
    SolverState s;
    heatedChannel(s, true, multigrid, 0.9f, 1.0f);
    const int iterations = testing::iterate(s, 1e-4f, 3000);
    ASSERT_LE(iterations, 3000);
    const Figures b = figuresAt9(s);
    EXPECT_NEAR(b.uRatio, a.uRatio, 1e-4 * a.uRatio);
    EXPECT_NEAR(b.dpdx, a.dpdx, 1e-3 * std::fabs(a.dpdx));
    EXPECT_NEAR(b.nusselt, a.nusselt, 1e-3 * a.nusselt);
  }
}

// Without velocity relaxation a steady cell away from walls and inlet has
// aP equal to the sum of its neighbour coefficients, and SIMPLEC's
// correction coefficient 1 / (aP - sum) would be unbounded there.
TEST(PressureCouplingRun, CorrectionsStayBoundedWithoutVelocityRelaxation) {
  SolverState s;
  heatedChannel(s, true, false, 1.0f, 1.0f);
  for (int n = 0; n < 5; ++n) {
    const float largest = testing::outerIteration(s);
    ASSERT_TRUE(std::isfinite(largest)) << "outer iteration " << n + 1;
  }
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      ASSERT_TRUE(std::isfinite(s.u[testing::at(s, i, j)])) << i << ", " << j;
      ASSERT_TRUE(std::isfinite(s.p[testing::at(s, i, j)])) << i << ", " << j;
    }
  }
}

TEST(PressureCouplingRun, AnUnknownCouplingIsRefused) {
  testing::TempDir dir;
  ::setenv("DUCTFLOW_PRESSURE_COUPLING", "piso", 1);
  const testing::RunResult r = testing::runProgram(dir.path(), {});
  ::unsetenv("DUCTFLOW_PRESSURE_COUPLING");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "ductflow: DUCTFLOW_PRESSURE_COUPLING: unknown coupling \"piso\" (simple or "
            "simplec)\n");
  EXPECT_FALSE(dir.exists("OUTC.TXT"));
}

}  // namespace
}  // namespace ductflow
