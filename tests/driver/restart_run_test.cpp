// Purpose: runs of the real program that continue from their restart
// record, and the unsteady results records of a run, read back.
#include <gtest/gtest.h>

#include "support/binary_file.h"
#include "support/cases.h"
#include "support/run_program.h"

namespace ductflow::testing {
namespace {

using Words = std::vector<std::uint32_t>;

RunResult run(const TempDir& dir, const ControlCase& c, const std::string& grid) {
  dir.write("DCPIPEC", c.text());
  dir.write("GRID.INP", grid);
  return runProgram(dir.path(), {});
}

ControlCase steadyChannel() {
  ControlCase c;
  c.monI = 10;
  c.monJ = 4;
  c.convergenceLimit = "1.0E-4";
  return c;
}

ControlCase unsteadyChannel(int steps) {
  ControlCase c;
  c.unsteady = true;
  c.writeUnsteady = true;
  c.numTimeSteps = steps;
  c.outputEvery = 5;
  c.dt = "0.5";
  c.timeBlend = "1.0";
  c.uInit = "0.0";
  c.maxOuter = 30;
  c.monI = 10;
  c.monJ = 4;
  return c;
}

const std::string kGrid = uniformGrid(14, 8, 6.0, 1.0);

TEST(RestartRun, SteadyRunContinuesAtTheResidualLevelWhereItStopped) {
  TempDir dir;
  ControlCase c = steadyChannel();
  const RunResult first = run(dir, c, kGrid);
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  const std::vector<double> r1 = maxResiduals(dir.read("OUTC.TXT"));
  ASSERT_GT(r1.size(), 5u);
  ASSERT_LT(r1.back(), 1.0e-4);  // converged
  ASSERT_GT(r1.front(), 1.0);    // from scratch the first residual is large

  c.readRestart = true;
  const RunResult second = run(dir, c, kGrid);
  ASSERT_EQ(second.exitStatus, 0) << second.err;
  const std::string listing = dir.read("OUTC.TXT");
  const std::vector<double> r2 = maxResiduals(listing);
  ASSERT_FALSE(r2.empty());
  EXPECT_LT(r2.front(), 10 * 1.0e-4) << "the continued run started from scratch";
  // The restart record held time 1 and the counter 2 (one past step 1):
  // the continued run's step is number 3 at time 2, and it stores 4.
  EXPECT_NE(listing.find("      TIME =        2.000000\r\n"), std::string::npos);
  const std::vector<Words> rec = recordsOf(dir.read("OUTRESC.TXT"));
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0][0], 4u);
}

// Without and with a block file (a rib and a baffle, the inflow developed).
TEST(RestartRun, UnsteadyRunContinuedFromItsRestartEqualsTheUninterruptedRun) {
  for (const std::string blocks : {"", "2 1\n2 2.5 0 0.4 0 0\n4 4.5 0.6 1 0 0\n"}) {
    SCOPED_TRACE(blocks.empty() ? "without blocks" : "with blocks");
    TempDir whole, halves;
    if (!blocks.empty()) {
      whole.write("BLOCKS.INP", blocks);
      halves.write("BLOCKS.INP", blocks);
    }
    const RunResult full = run(whole, unsteadyChannel(10), kGrid);
    ASSERT_EQ(full.exitStatus, 0) << full.err;

    const RunResult firstHalf = run(halves, unsteadyChannel(5), kGrid);
    ASSERT_EQ(firstHalf.exitStatus, 0) << firstHalf.err;
    ControlCase second = unsteadyChannel(5);
    second.readRestart = true;
    const RunResult secondHalf = run(halves, second, kGrid);
    ASSERT_EQ(secondHalf.exitStatus, 0) << secondHalf.err;

    // The first half stored the counter 6 (one past step 5), so the second
    // half runs the step numbers 7 to 11, at the times of steps 6 to 10. It
    // carries on from the restored state exactly: every field, flux and
    // time level equals the uninterrupted run's, only the step counter
    // differs.
    const std::vector<Words> continued = recordsOf(halves.read("OUTRESC.TXT"));
    const std::vector<Words> uninterrupted = recordsOf(whole.read("OUTRESC.TXT"));
    ASSERT_EQ(continued.size(), 1u);
    ASSERT_EQ(uninterrupted.size(), 1u);
    EXPECT_EQ(continued[0][0], 12u);
    EXPECT_EQ(uninterrupted[0][0], 11u);
    ASSERT_EQ(continued[0].size(), uninterrupted[0].size());
    EXPECT_TRUE(
        std::equal(continued[0].begin() + 1, continued[0].end(), uninterrupted[0].begin() + 1));
    EXPECT_TRUE(halves.read("OUTPUTC.PLT") == whole.read("OUTPUTC.PLT"));
    // Its one output step is step 10, four steps after the restart.
    const std::vector<Words> results = recordsOf(halves.read("UNSTEADY.BIN"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0][0], 10u);
    EXPECT_EQ(wordReal(results[0][1]), 4.5f);
  }
}

// A record of a run without blocks, continued with a block file: the solid
// cells are at rest from the continued run's first iteration on.
TEST(RestartRun, BlocksAddedToAContinuedRunStartAtRest) {
  TempDir dir;
  ControlCase c = steadyChannel();
  ASSERT_EQ(run(dir, c, kGrid).exitStatus, 0);
  dir.write("BLOCKS.INP", "1 0\n2 2.5 0 0.4 0 0\n");  // the cells (6, 2) and (6, 3)
  c.readRestart = true;
  c.maxOuter = 1;
  const RunResult continued = run(dir, c, kGrid);
  ASSERT_EQ(continued.exitStatus, 0) << continued.err;
  const Words rec = recordsOf(dir.read("OUTRESC.TXT")).at(0);
  const std::size_t nodes = 14 * 8, u = 7 + 6 * nodes, v = u + nodes;
  for (const int j : {2, 3}) {
    const std::size_t ij = (6 - 1) * 8 + (j - 1);
    EXPECT_EQ(wordReal(rec[u + ij]), 0.0f) << j;
    EXPECT_EQ(wordReal(rec[v + ij]), 0.0f) << j;
  }
  EXPECT_NE(wordReal(rec[u + (7 - 1) * 8 + 1]), 0.0f);  // the fluid beside them flows
}

TEST(RestartRun, UnsteadyResultsHoldOneRecordPerOutputStep) {
  TempDir ten, five;
  ASSERT_EQ(run(ten, unsteadyChannel(10), kGrid).exitStatus, 0);
  ASSERT_EQ(run(five, unsteadyChannel(5), kGrid).exitStatus, 0);

  const std::string file = ten.read("UNSTEADY.BIN");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(static_cast<unsigned char>(file.back()), kEndMark);
  const std::vector<Words> records = recordsOf(file);
  ASSERT_EQ(records.size(), 2u);
  const std::size_t nodes = 14 * 8;
  for (const Words& r : records) ASSERT_EQ(r.size(), 7 + 10 * nodes);
  EXPECT_EQ(records[0][0], 5u);
  EXPECT_EQ(records[1][0], 10u);
  EXPECT_EQ(wordReal(records[1][1]), 5.0f);

  // Each record holds the state of its step: the fields that a run ending
  // at that step stores in its restart record (items 2 to 17; item 1 of
  // the restart record is the next step's number).
  const Words restart5 = recordsOf(five.read("OUTRESC.TXT")).at(0);
  const Words restart10 = recordsOf(ten.read("OUTRESC.TXT")).at(0);
  EXPECT_TRUE(std::equal(records[0].begin() + 1, records[0].end(), restart5.begin() + 1));
  EXPECT_TRUE(std::equal(records[1].begin() + 1, records[1].end(), restart10.begin() + 1));
}

}  // namespace
}  // namespace ductflow::testing
