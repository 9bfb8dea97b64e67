// The block file: what it refuses, with the file, the line and the reason;
// the cells it makes solid; the inlet it closes and the developed profile
// it gives the open part.
#include "driver/block_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "driver/control_input.h"
#include "records/run_error.h"
#include "support/cases.h"
#include "support/channel_fixture.h"
#include "support/run_program.h"
#include "support/working_dir.h"

namespace ductflow {
namespace {

using testing::at;

// A channel 10 long and 1 high, 20 x 10 cells (cell centres at x = 0.25,
// 0.75, ... and y = 0.05, 0.15, ...), monitoring node (15, 8), reference
// node (19, 10).
void channel(SolverState& s, bool axisymmetric = false) {
  testing::makeGrid(s, 22, 12, 10.0f, 1.0f, axisymmetric);
  testing::setControls(s);
  s.monI = 15;
  s.monJ = 8;
  s.refI = 19;
  s.refJ = 10;
}

void read(SolverState& s, const std::string& text) {
  MemoryRecordSource in(text, "BLOCKS.INP");
  readBlocks(in, s);
}

struct RefusalRow {
  const char* name;
  const char* blocks;
  const char* line;  // after "BLOCKS.INP: "
};

const RefusalRow kRefusals[] = {
    {"count below zero", "-1 0\n",
     "line 1: the number of blocks must lie between 0 and 10000 (got -1)"},
    {"unknown inlet profile", "0 2\n", "line 1: unknown inlet profile 2 (0 uniform, 1 developed)"},
    {"empty x range", "1 0\n3 3 0 0.5 0 0\n",
     "block 1 (line 2): a block needs xStart < xEnd and yStart < yEnd (x from 3 to 3, y from 0 to "
     "0.5)"},
    {"unknown heat kind", "1 0\n3 4 0 0.5 3 0\n",
     "block 1 (line 2): unknown heat kind 3 (0 insulated, 1 temperature, 2 conducting)"},
    {"conductivity not positive", "1 0\n3 4 0 0.5 2 0\n",
     "block 1 (line 2): a conducting block needs a relative conductivity above 0 (got 0)"},
    {"outside the duct", "2 0\n3 4 0 0.5 0 0\n11 12 0 1 0 0\n",
     "block 2 (line 3): the block lies outside the duct (x from 0 to 10, y from 0 to 1)"},
    {"between cell centres", "1 0\n3.3 3.6 0 0.5 0 0\n",
     "block 1 (line 2): the block holds no cell: no cell centre lies in it"},
    {"over the monitoring node", "1 0\n6.5 7 0.6 0.7 0 0\n",
     "block 1 (line 2): the block covers the monitoring node (15, 8) of the control file"},
    {"over the reference node", "1 0\n8.5 9 0.8 0.9 0 0\n",
     "block 1 (line 2): the block covers the pressure reference node (19, 10) of the control "
     "file"},
    {"closing the inlet", "1 0\n-1 0.5 -1 2 0 0\n",
     "block 1 (line 2): the blocks close the whole inlet"},
    {"closing the duct together", "2 0\n2 3 0 0.6 0 0\n2 3 0.5 1 0 0\n",
     "block 2 (line 3): the blocks close the duct: no path through the fluid leads from the inlet "
     "to the outlet"},
    {"across the duct", "1 0\n4 5 0 1 0 0\n",
     "block 1 (line 2): the blocks close the duct: no path through the fluid leads from the inlet "
     "to the outlet"},
    {"a pocket", "3 0\n2 2.5 0 0.5 0 0\n3 3.5 0 0.5 0 0\n2 3.5 0.3 0.5 0 0\n",
     "block 3 (line 4): the blocks cut fluid cells off from the flow (cell (7, 2) and the cells "
     "joined to it)"},
};

TEST(BlockInput, RefusesWithFileLineAndReason) {
  for (const RefusalRow& row : kRefusals) {
    SCOPED_TRACE(row.name);
    SolverState s;
    channel(s);
    try {
      read(s, row.blocks);
      ADD_FAILURE() << "not refused";
    } catch (const Refusal& r) {
      EXPECT_EQ(std::string(r.what()), std::string("BLOCKS.INP: ") + row.line);
    }
  }
}

TEST(BlockInput, MarksTheCellsWhoseCentreLiesInABlock) {
  SolverState s;
  channel(s);
  read(s, "2 0\n2 3.5 0 0.3 1 2.5\n4 6 0.6 2 2 4\n");
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      int want = 0;
      if (i >= 6 && i <= 8 && j <= 4) want = 1;    // centres x 2.25..3.25, y 0.05..0.25
      if (i >= 10 && i <= 13 && j >= 8) want = 2;  // centres x 4.25..5.75, y 0.65..0.95
      EXPECT_EQ(s.cellBlock[at(s, i, j)], want) << i << ", " << j;
    }
  }
  EXPECT_EQ(s.solidCells.size(), 3u * 3u + 4u * 4u);
  EXPECT_FLOAT_EQ(s.conductivityRatio(s.node(10, 10)), 4.0f);
  EXPECT_FLOAT_EQ(s.conductivityRatio(s.node(6, 2)), 1.0f);
}

// The inlet after the set-up's own inlet step: rows behind a block take no
// inflow; the developed profile gives the open rows the mass flow the
// uniform inlet gives them, in the shape of the channel's or the pipe's
// developed flow.
TEST(BlockInput, DevelopedInletOverTheOpenRows) {
  const struct {
    const char* name;
    bool axisymmetric;
    const char* blocks;
    double peakOverMean;  // of the open stretch's node values, on this grid
  } rows[] = {
      {"step: channel inlet above y = 0.5", false, "1 1\n0 0.5 0 0.5 0 0\n", 1.5},
      {"pipe", true, "0 1\n", 2.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SolverState uniform, developed;
    for (SolverState* s : {&uniform, &developed}) {
      testing::makeGrid(*s, 22, 102, 10.0f, 1.0f, row.axisymmetric);
      testing::setControls(*s);
      s->refI = s->monI = 20;
      s->refJ = s->monJ = 80;
    }
    std::string asUniform = row.blocks;
    asUniform[2] = '0';
    read(uniform, asUniform);
    read(developed, row.blocks);
    for (SolverState* s : {&uniform, &developed}) {
      testing::setInletAndInitial(*s, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    }
    EXPECT_NEAR(developed.inletMassFlux, uniform.inletMassFlux, 1e-6 * uniform.inletMassFlux);
    double peak = 0.0;
    for (int j = 2; j <= developed.jEnd; ++j) {
      const bool open = developed.cellBlock[at(developed, 2, j)] == 0;
      EXPECT_EQ(uniform.u[at(uniform, 1, j)], open ? 1.0f : 0.0f);
      if (!open) {
        EXPECT_EQ(developed.massFluxE[at(developed, 1, j)], 0.0f);
      }
      peak = std::max(peak, static_cast<double>(developed.u[at(developed, 1, j)]));
    }
    EXPECT_NEAR(peak, row.peakOverMean, 2e-3 * row.peakOverMean);
  }
}

// Through the program: the refusal is one line on standard error and the
// run ends with status 1.
TEST(BlockInput, ProgramRefusesWithOneLine) {
  testing::TempDir dir;
  testing::ControlCase c;
  c.monI = 10;
  c.monJ = 3;
  c.refI = 10;
  c.refJ = 3;
  dir.write("DCPIPEC", c.text());
  dir.write("GRID.INP", testing::uniformGrid(12, 6, 10.0, 1.0));
  dir.write("BLOCKS.INP", "1 0\n4 5 0 2 0 0\n");
  const testing::RunResult r = testing::runProgram(dir.path(), {});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "ductflow: BLOCKS.INP: block 1 (line 2): the blocks close the duct: no path through "
            "the fluid leads from the inlet to the outlet\n");
}

}  // namespace
}  // namespace ductflow
