// Whole runs with SIMPLEC, the coupling of pressure and velocities the user
// may choose: the heated channel converges, without pressure
// under-relaxation, to the figures of the default run within the
// convergence limit (with either pressure-correction solver, and with the
// velocities relaxed by factors or by a pseudo time step), and to the same
// fields at every pseudo time step; without velocity relaxation its corrections stay bounded; the
// program refuses an unknown choice of coupling and a pseudo time step that is no positive number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "equations/pseudo_time_step.h"
#include "solver/pressure_multigrid.h"
#include "support/channel_fixture.h"
#include "support/run_program.h"

namespace ductflow {
namespace {

using testing::Figures;
using testing::figuresAt9;

void heatedChannel(SolverState& s, bool simplec, bool multigrid, float relaxVelocity,
                   float relaxPressure, float pseudoTimeStep = 0.0f, float pseudoCourant = 0.0f) {
  testing::makeGrid(s, 42, 22, 10.0f, 1.0f);
  testing::setControls(s, 1.0f, 0.01f);
  testing::setInletAndInitial(s, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
  s.solve[T] = true;
  s.relaxFactor[U] = s.relaxFactor[V] = relaxVelocity;
  s.relaxFactor[P] = relaxPressure;
  s.setSimplecCoupling(simplec);
  s.setPseudoTimeStep(pseudoTimeStep, pseudoCourant);
  s.pressureMultigrid = multigrid;
}

TEST(PressureCouplingRun, HeatedChannelConvergesToTheDefaultFiguresWithoutPressureRelaxation) {
  SolverState byDefault;
  heatedChannel(byDefault, false, false, 0.8f, 0.2f);
  const int defaultIterations = testing::iterate(byDefault, 1e-4f, 3000);
  ASSERT_LE(defaultIterations, 3000);
  const Figures a = figuresAt9(byDefault);
  // The pseudo time step is a fiftieth of the flow-through time, or each
  // cell's own, and the control file's factors of 0.5 must give way to it.
  struct Relaxation {
    float factor, pseudoTimeStep, pseudoCourant;
    const char* name;
  };
  for (const bool multigrid : {false, true}) {
    for (const Relaxation r : {Relaxation{0.9f, 0.0f, 0.0f, ", factors"},
                               Relaxation{0.5f, 0.2f, 0.0f, ", pseudo time step"},
                               Relaxation{0.5f, 0.0f, kPseudoCourant, ", automatic step"}}) {
      SCOPED_TRACE(std::string(multigrid ? "multigrid" : "strongly implicit") + r.name);
      SolverState s;
      heatedChannel(s, true, multigrid, r.factor, 1.0f, r.pseudoTimeStep, r.pseudoCourant);
      const int iterations = testing::iterate(s, 1e-4f, 3000);
      ASSERT_LE(iterations, 3000);
      const Figures b = figuresAt9(s);
      EXPECT_NEAR(b.uRatio, a.uRatio, 1e-4 * a.uRatio);
      EXPECT_NEAR(b.dpdx, a.dpdx, 1e-3 * std::fabs(a.dpdx));
      EXPECT_NEAR(b.nusselt, a.nusselt, 1e-3 * a.nusselt);
      if (r.pseudoTimeStep > 0.0f || r.pseudoCourant > 0.0f) {
        EXPECT_LT(iterations, 150);
      }
    }
  }
}

// The pseudo time term cancels in the converged node velocities, and must
// not stay in the converged face velocities either: the heated channel
// converges to the same fields, within round-off, at two global steps four
// times apart and at the automatic step, with either pressure-correction
// solver.
TEST(PressureCouplingRun, ConvergedFieldsDoNotDependOnThePseudoTimeStep) {
  struct Step {
    float pseudoTimeStep, pseudoCourant;
  };
  for (const bool multigrid : {false, true}) {
    SCOPED_TRACE(multigrid ? "multigrid" : "strongly implicit");
    std::vector<SolverState> runs(3);
    const Step steps[] = {{0.4f, 0.0f}, {0.1f, 0.0f}, {0.0f, kPseudoCourant}};
    for (std::size_t k = 0; k < runs.size(); ++k) {
      heatedChannel(runs[k], true, multigrid, 1.0f, 1.0f, steps[k].pseudoTimeStep,
                    steps[k].pseudoCourant);
      // Far beyond convergence, so that every run is at its floor.
      for (int n = 0; n < 1000; ++n) {
        ASSERT_TRUE(std::isfinite(testing::outerIteration(runs[k]))) << "step " << k;
      }
    }
    const SolverState& a = runs[0];
    for (std::size_t k = 1; k < runs.size(); ++k) {
      SCOPED_TRACE(k == 1 ? "global step 0.1 against 0.4" : "automatic step against 0.4");
      const SolverState& b = runs[k];
      auto apart = [](const Field& x, const Field& y, std::size_t ij) {
        return std::fabs(static_cast<double>(x[ij]) - y[ij]);
      };
      const std::size_t first = testing::at(a, 2, 2);
      double du = 0.0, dt = 0.0, dp = 0.0, uMax = 0.0, pRange = 0.0;
      for (int i = 2; i <= a.iEnd; ++i) {
        for (int j = 2; j <= a.jEnd; ++j) {
          const std::size_t ij = testing::at(a, i, j);
          du = std::max({du, apart(b.u, a.u, ij), apart(b.v, a.v, ij)});
          dt = std::max(dt, apart(b.t, a.t, ij));
          dp = std::max(dp, apart(b.p, a.p, ij));
          uMax = std::max(uMax, std::fabs(static_cast<double>(a.u[ij])));
          pRange = std::max(pRange, std::fabs(static_cast<double>(a.p[ij]) - a.p[first]));
        }
      }
      EXPECT_LT(du, 1e-5 * uMax);
      EXPECT_LT(dt, 1e-5);
      EXPECT_LT(dp, 1e-5 * pRange);
    }
  }
}

// Without velocity relaxation a steady cell away from walls and inlet has
// aP equal to the sum of its neighbour coefficients, and SIMPLEC's
// correction coefficient 1 / (aP - sum) would be unbounded there; so it
// would with a pseudo time step whose term is lost beside aP.
TEST(PressureCouplingRun, CorrectionsStayBoundedWithoutVelocityRelaxation) {
  for (const float pseudoTimeStep : {0.0f, 1e30f}) {
    SCOPED_TRACE(pseudoTimeStep > 0.0f ? "pseudo time step 1e30" : "factor 1");
    SolverState s;
    heatedChannel(s, true, false, 1.0f, 1.0f, pseudoTimeStep);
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
}

// Refused before any file is opened: one line on standard error, exit
// status 1.
TEST(PressureCouplingRun, UnknownCouplingsAndBadPseudoTimeStepsAreRefused) {
  struct Bad {
    const char *variable, *value, *message;
  };
  const char* const step = "DUCTFLOW_PSEUDO_TIME_STEP";
  for (const Bad& bad : {
           Bad{"DUCTFLOW_PRESSURE_COUPLING", "piso",
               "unknown coupling \"piso\" (simple or simplec)"},
           Bad{step, "0", "must be \"auto\" or a positive number (is \"0\")"},
           Bad{step, "-0.2", "must be \"auto\" or a positive number (is \"-0.2\")"},
           Bad{step, "0.2s", "must be \"auto\" or a positive number (is \"0.2s\")"},
           Bad{step, " 0.2", "must be \"auto\" or a positive number (is \" 0.2\")"},
           Bad{step, "inf", "must be \"auto\" or a positive number (is \"inf\")"},
           Bad{step, "nan", "must be \"auto\" or a positive number (is \"nan\")"},
           Bad{step, "1e60", "must be \"auto\" or a positive number (is \"1e60\")"},
           Bad{step, "1e-60", "must be \"auto\" or a positive number (is \"1e-60\")"},
       }) {
    SCOPED_TRACE(std::string(bad.variable) + "=" + bad.value);
    testing::TempDir dir;
    ::setenv(bad.variable, bad.value, 1);
    const testing::RunResult r = testing::runProgram(dir.path(), {});
    ::unsetenv(bad.variable);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, std::string("ductflow: ") + bad.variable + ": " + bad.message + "\n");
    EXPECT_FALSE(dir.exists("OUTC.TXT"));
  }
}

}  // namespace
}  // namespace ductflow
