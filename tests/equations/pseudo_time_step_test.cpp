// Purpose: the automatic pseudo time step's term for a cell, worked by hand,
// that its cells' own steps relax cells of very different sizes alike where
// the global step does not, and that its flow-through part of a duct many
// viscous times long is a fiftieth of the viscous time across it.
#include "equations/pseudo_time_step.h"

#include <gtest/gtest.h>

#include "support/channel_fixture.h"

namespace ductflow {
namespace {

SolverState properties(float step, float courant) {
  SolverState s;
  s.density = 2.0f;
  s.viscosity = 0.01f;
  s.pseudoTimeStep = step;
  s.pseudoCourant = courant;
  return s;
}

TEST(PseudoTimeStep, TheCellsOwnTermFromItsRates) {
  // nu = 0.005; rates |u|/dx = 3 / 0.5, |v|/dy = 0.5 / 0.25, diffusion
  // 2 nu (4 + 16) = 0.2: 8.2 in all, times density * volume 2 * 0.1, over
  // the number 10, where the flow-through part is the shorter step ...
  const SolverState automatic = properties(1e-3f, 10.0f);
  EXPECT_FLOAT_EQ(pseudoTimeTerm(automatic, -3.0f, 0.5f, 0.5f, 0.25f, 0.1f), 0.164f);
  EXPECT_TRUE(relaxedByPseudoTime(automatic));
  // ... and that part's 2 * 0.1 / 10 where it is the longer one.
  EXPECT_FLOAT_EQ(pseudoTimeTerm(properties(10.0f, 10.0f), -3.0f, 0.5f, 0.5f, 0.25f, 0.1f), 0.02f);
  // The global step: density * volume / step, whatever the cell.
  const SolverState global = properties(0.4f, 0.0f);
  EXPECT_FLOAT_EQ(pseudoTimeTerm(global, -3.0f, 0.5f, 0.5f, 0.25f, 0.1f), 0.5f);
  EXPECT_TRUE(relaxedByPseudoTime(global));
  EXPECT_FALSE(relaxedByPseudoTime(properties(0.0f, 0.0f)));
}

// The term over the cell's convection and diffusion coefficients (flow
// through it and conductances across it, as the assembly forms them for a
// planar cell): the same for a wall cell 1e-3 thin as for a core cell, so
// both are relaxed alike, where a global step leaves the thin cell almost
// unrelaxed.
TEST(PseudoTimeStep, CellsOfEverySizeRelaxedAlike) {
  // The flow-through part short, so that the cells' own steps decide.
  const SolverState automatic = properties(1e-9f, kPseudoCourant);
  const SolverState global = properties(0.2f, 0.0f);
  auto coefficients = [](const SolverState& s, float u, float dx, float dy) {
    const float nu = s.viscosity / s.density;
    return s.density * (u * dy + 2.0f * nu * (dy / dx + dx / dy));
  };
  struct Cell {
    float u, dx, dy;
  };
  const Cell core{1.0f, 0.1f, 0.05f}, wall{0.01f, 0.1f, 1e-4f};
  auto share = [&](const SolverState& s, const Cell& c) {
    return pseudoTimeTerm(s, c.u, 0.0f, c.dx, c.dy, c.dx * c.dy) / coefficients(s, c.u, c.dx, c.dy);
  };
  EXPECT_NEAR(share(automatic, core), 1.0f / kPseudoCourant, 0.5f / kPseudoCourant);
  EXPECT_NEAR(share(automatic, wall), 1.0f / kPseudoCourant, 0.5f / kPseudoCourant);
  EXPECT_LT(share(global, wall), 1e-3f * share(global, core));
}

// The race's channel (10 long, 1 high, nu = 0.01, inflow 1) takes a fiftieth
// of its flow-through time, 10; one 200 long at nu = 0.5, whose flow is
// developed within a few heights, a fiftieth of its viscous time 1 / 0.5,
// not of the flow-through time 200, which would leave its cells unrelaxed.
TEST(PseudoTimeStep, FlowThroughPartIsTheShorterOfTheFlowThroughAndViscousTimes) {
  struct Duct {
    float length, viscosity, step;
  };
  for (const Duct d : {Duct{10.0f, 0.01f, 0.2f}, Duct{200.0f, 0.5f, 0.04f}}) {
    SCOPED_TRACE(d.length);
    SolverState s;
    testing::makeGrid(s, 22, 12, d.length, 1.0f);
    testing::setControls(s, 1.0f, d.viscosity);
    testing::setInletAndInitial(s, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_NEAR(flowThroughPseudoStep(s), d.step, 1e-6f * d.step);
  }
}

}  // namespace
}  // namespace ductflow
