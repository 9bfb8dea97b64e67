// Whole runs with the multigrid solve of the pressure correction: the heated
// channel converges to the figures of the strongly implicit procedure's run
// within the convergence limit, in fewer outer iterations; on cells it
// cannot handle the default solver takes over; every thread count gives the
// same run; the program refuses an unknown choice of solver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "parallel/grid_threads.h"
#include "solver/pressure_multigrid.h"
#include "solver/sip_solver.h"
#include "support/channel_fixture.h"
#include "support/run_program.h"

namespace ductflow {
namespace {

using testing::at;
using testing::Figures;
using testing::figuresAt9;

int heatedChannel(SolverState& s, bool multigrid) {
  testing::makeGrid(s, 42, 22, 10.0f, 1.0f);
  testing::setControls(s, 1.0f, 0.01f);
  testing::setInletAndInitial(s, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
  s.solve[T] = true;
  s.pressureMultigrid = multigrid;
  return testing::iterate(s, 1e-4f, 3000);
}

TEST(PressureMultigridRun, HeatedChannelConvergesToTheSameFiguresInFewerIterations) {
  SolverState sip, mg;
  const int sipIterations = heatedChannel(sip, false);
  const int mgIterations = heatedChannel(mg, true);
  ASSERT_LE(sipIterations, 3000);
  ASSERT_LE(mgIterations, 3000);
  EXPECT_LT(mgIterations, sipIterations);
  const Figures a = figuresAt9(sip), b = figuresAt9(mg);
  EXPECT_NEAR(b.uRatio, a.uRatio, 1e-4 * a.uRatio);
  EXPECT_NEAR(b.dpdx, a.dpdx, 1e-3 * std::fabs(a.dpdx));
  EXPECT_NEAR(b.nusselt, a.nusselt, 1e-3 * a.nusselt);
}

// Cells stretched to an aspect ratio of about 1e4 (a long heated pipe's
// grid, x growing to 2000 over 300 cells, y crowding to the wall): the
// multigrid solve does not reach its tolerance, the strongly implicit
// procedure takes over from the first outer iteration, and the run is the
// default run bit for bit.
void stretchedChannel(SolverState& s, bool multigrid) {
  testing::makeGrid(s, 302, 42, 1.0f, 1.0f);
  for (int i = 1; i <= s.iEnd; ++i) {
    const double f = static_cast<double>(i - 1) / (s.iEnd - 1);
    s.x[static_cast<std::size_t>(i)] =
        static_cast<float>(2000.0 * (std::exp(4.0 * f) - 1.0) / (std::exp(4.0) - 1.0));
  }
  s.x[static_cast<std::size_t>(s.ni)] = s.x[static_cast<std::size_t>(s.iEnd)];
  for (int j = 1; j <= s.jEnd; ++j) {
    const double f = static_cast<double>(j - 1) / (s.jEnd - 1);
    s.y[static_cast<std::size_t>(j)] = static_cast<float>(std::sin(1.5707963267948966 * f));
  }
  s.y[static_cast<std::size_t>(s.nj)] = s.y[static_cast<std::size_t>(s.jEnd)];
  computeGeometry(s);
  testing::setControls(s, 1.0f, 0.04f);
  testing::setInletAndInitial(s, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
  s.pressureMultigrid = multigrid;
}

TEST(PressureMultigridRun, FallsBackToTheDefaultSolverOnCellsItCannotHandle) {
  SolverState sip, mg;
  stretchedChannel(sip, false);
  stretchedChannel(mg, true);
  for (int n = 0; n < 3; ++n) {
    testing::outerIteration(sip);
    testing::outerIteration(mg);
  }
  EXPECT_FALSE(mg.pressureMultigrid);
  EXPECT_EQ(mg.p, sip.p);
  EXPECT_EQ(mg.u, sip.u);
  EXPECT_EQ(mg.residual, sip.residual);
}

// A channel wide enough for the pool's threads: a few outer iterations on
// 1, 2, 3 and 8 threads leave the same state, bit for bit.
TEST(PressureMultigridRun, ThreadCountsGiveTheSameRun) {
  auto runOn = [](int threads) {
    SolverState s;
    testing::makeGrid(s, 642, 162, 10.0f, 1.0f);
    testing::setControls(s, 1.0f, 0.01f);
    testing::setInletAndInitial(s, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    s.solve[T] = true;
    s.pressureMultigrid = true;
    setGridThreads(threads, s.ni, s.nj);
    EXPECT_EQ(poolThreads(), threads);
    for (int n = 0; n < 2; ++n) testing::outerIteration(s);
    setGridThreads(1, s.ni, s.nj);
    EXPECT_TRUE(s.pressureMultigrid);
    return s;
  };
  const SolverState one = runOn(1);
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    const SolverState s = runOn(threads);
    EXPECT_EQ(s.u, one.u);
    EXPECT_EQ(s.v, one.v);
    EXPECT_EQ(s.p, one.p);
    EXPECT_EQ(s.pCorr, one.pCorr);
    EXPECT_EQ(s.t, one.t);
    EXPECT_EQ(s.residual, one.residual);
  }
}

TEST(PressureMultigridRun, AnUnknownSolverIsRefused) {
  testing::TempDir dir;
  ::setenv("DUCTFLOW_PRESSURE_SOLVER", "amg", 1);
  const testing::RunResult r = testing::runProgram(dir.path(), {});
  ::unsetenv("DUCTFLOW_PRESSURE_SOLVER");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "ductflow: DUCTFLOW_PRESSURE_SOLVER: unknown solver \"amg\" (sip or multigrid)\n");
  EXPECT_FALSE(dir.exists("OUTC.TXT"));
}

}  // namespace
}  // namespace ductflow
