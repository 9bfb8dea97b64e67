// Purpose: a buoyant channel run of the real program converges, and the
// buoyancy term (on only when the temperature is solved) changes the flow.
#include <gtest/gtest.h>

#include <cmath>

#include "support/binary_file.h"
#include "support/cases.h"
#include "support/run_program.h"

namespace ductflow::testing {
namespace {

struct BuoyantRun {
  std::vector<float> u;     // item 14 of the restart record
  double lastResidual = 0;  // largest residual of the last iteration line
  int iterations = 0;
};

// A heated channel with gravity along -y: the cold south wall (t = 0)
// against the inflow at t = 1 and the reference temperature 0.5.
BuoyantRun runBuoyant(const std::string& gravityY, const std::string& solve) {
  ControlCase c;
  c.monI = 10;
  c.monJ = 5;
  c.maxOuter = 1000;
  c.convergenceLimit = "1.0E-4";
  c.viscosity = "0.02";
  c.prandtl = "0.7";
  c.gravityY = gravityY;
  c.expansionCoef = "0.1";
  c.refTemperature = "0.5";
  c.tInit = "1.0";
  c.solve = solve;
  TempDir dir;
  dir.write("DCPIPEC", c.text());
  dir.write("GRID.INP", uniformGrid(22, 12, 5.0, 1.0));
  const RunResult r = runProgram(dir.path(), {});
  EXPECT_EQ(r.exitStatus, 0) << r.err;

  BuoyantRun out;
  const std::vector<double> residuals = maxResiduals(dir.read("OUTC.TXT"));
  out.iterations = static_cast<int>(residuals.size());  // one time step
  if (!residuals.empty()) out.lastResidual = residuals.back();
  const std::vector<std::vector<std::uint32_t>> rec = recordsOf(dir.read("OUTRESC.TXT"));
  EXPECT_EQ(rec.size(), 1u);
  if (rec.empty()) return out;
  const std::size_t nodes = rec[0][6];
  const std::size_t first = 7 + 6 * nodes;  // items 8 to 13 come before u
  for (std::size_t k = 0; k < nodes; ++k) out.u.push_back(wordReal(rec[0][first + k]));
  return out;
}

TEST(Buoyancy, BuoyantRunConvergesAndGravityChangesTheFlow) {
  const BuoyantRun buoyant = runBuoyant("-10.0", "T T T T");
  const BuoyantRun neutral = runBuoyant("0.0", "T T T T");
  const BuoyantRun isothermal = runBuoyant("-10.0", "T T T F");

  EXPECT_LT(buoyant.lastResidual, 1.0e-4) << "after " << buoyant.iterations << " iterations";
  EXPECT_LT(buoyant.iterations, 1000);
  ASSERT_EQ(buoyant.u.size(), neutral.u.size());
  double largest = 0;
  for (std::size_t k = 0; k < buoyant.u.size(); ++k) {
    largest = std::max(largest, std::fabs(double(buoyant.u[k]) - neutral.u[k]));
  }
  EXPECT_GT(largest, 1.0e-2) << "gravity left the velocity field unchanged";
  // Without the temperature equation there is no buoyancy term at all.
  EXPECT_EQ(isothermal.u, runBuoyant("0.0", "T T T F").u);
}

}  // namespace
}  // namespace ductflow::testing
