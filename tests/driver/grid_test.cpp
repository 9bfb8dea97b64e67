// Purpose: the grid reader's geometry (node coordinates, interpolation
// factors, radii, index table) and its refusals.
#include "driver/grid.h"

#include <gtest/gtest.h>

#include "records/run_error.h"

namespace ductflow {
namespace {

// The flag goes in before the read, because the radii readGrid forms depend on it. Exceptions pass
// through to the caller, which the refusal tests below rely on.
SolverState readFrom(const std::string& text, bool axisymmetric = false) {
  SolverState s;
  s.axisymmetric = axisymmetric;
  MemoryRecordSource in(text, "GRID.INP");
  readGrid(in, s);
  return s;
}

TEST(Grid, NonUniformLinesGiveNodesFactorsAndIndexTable) {
  // The last x value (99) is stored but enters no geometry.
  const SolverState s = readFrom("1\n1\n5\n4\n1\n0 1 2 3 99\n0.0 0.25\n1.0 7\n");
  EXPECT_EQ(s.iEnd, 4);
  EXPECT_EQ(s.jEnd, 3);
  EXPECT_EQ(s.nodeCount, 20);
  // With nj = 4, column i starts at (i-1)*4, so column 5 starts at 16.
  EXPECT_EQ(s.rowStart[1], 0);
  EXPECT_EQ(s.rowStart[5], 16);
  EXPECT_EQ(s.x[5], 99.0f);
  const float xNode[] = {0, 0, 0.5f, 1.5f, 2.5f, 3};
  const float fracX[] = {0, 0, 0.5f, 0.5f, 1};
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(s.xNode[i], xNode[i]) << i;
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(s.fracX[i], fracX[i]) << i;
  // The last node has no eastern neighbour to interpolate to, so its factor keeps the zero from
  // allocate.
  EXPECT_EQ(s.fracX[5], 0.0f);
  // y lines 0, 0.25, 1: nodes 0, 0.125, 0.625, 1.
  EXPECT_EQ(s.yNode[2], 0.125f);
  EXPECT_EQ(s.yNode[3], 0.625f);
  EXPECT_EQ(s.yNode[4], 1.0f);
  EXPECT_EQ(s.fracY[1], 0.0f);
  EXPECT_EQ(s.fracY[2], 0.25f);  // (0.25 - 0.125) / (0.625 - 0.125)
  EXPECT_EQ(s.fracY[3], 1.0f);
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(s.r[j], 1.0f);
}

TEST(Grid, AxisymmetricRadiiAreTheGridLines) {
  // The last line in each direction repeats the one before and is still accepted: only lines up to
  // iEnd and jEnd must increase.
  const SolverState s = readFrom("1 1\n1\n3\n3\n1\n0 1 1\n0 0.5 0.5\n", true);
  EXPECT_EQ(s.r[1], 0.0f);
  EXPECT_EQ(s.r[2], 0.5f);
  EXPECT_EQ(s.r[3], 0.5f);
  // With nj = 3, node (2,2) is 3 + 2 = 5, and (3,3) is 6 + 3 = 9, the last node.
  EXPECT_EQ(s.node(2, 2), 5);
  EXPECT_EQ(s.node(3, 3), 9);
}

TEST(Grid, ValuesOnOneLineOrManyReadTheSame) {
  const SolverState a = readFrom("1\n1\n4\n3\n1\n0 1 3 3\n0 2 2\n");
  const SolverState b = readFrom("1\n1\n4\n3\n1\n0\n1\n3\n3\n0\n2\n2\n");
  EXPECT_EQ(a.xNode, b.xNode);
  EXPECT_EQ(a.yNode, b.yNode);
  EXPECT_EQ(a.fracX, b.fracX);
}

TEST(Grid, RefusesUnusableGrids) {
  // The text of the oversized grid, 4000 * 1001 = 4004000 nodes, stops before its coordinates. The
  // refusal must therefore come before they are read, or an end-of-file error would appear
  // instead.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"1\n1\n3\n2\n1\n0 1 1\n0 1\n",
       "GRID.INP: the grid needs at least 3 nodes in each direction (ni = 3, nj = 2)"},
      {"1\n1\n4000\n1001\n1\n",
       "GRID.INP: the grid has 4004000 nodes, more than the 4000000 allowed"},
      {"1\n1\n4\n3\n1\n0 2 1 5\n0 1 1\n",
       "GRID.INP: grid lines in x must increase (x(3) = 1 after x(2) = 2)"},
      {"1\n1\n3\n4\n1\n0 1 1\n0 0.5 0.5 9\n",
       "GRID.INP: grid lines in y must increase (y(3) = 0.5 after y(2) = 0.5)"},
      // Three consecutive floats: the last cell centre rounds onto the
      // outlet line, so two nodes would coincide.
      {"1\n1\n5\n3\n1\n0 1 1.00000012 1.00000024 2\n0 1 1\n",
       "GRID.INP: grid lines in x too close for single precision (x(3) = 1.00000012, x(4) = "
       "1.00000024): node coordinates coincide"},
  };
  for (const auto& c : cases) {
    // Only a Refusal is caught: a read error thrown in its place escapes the loop and fails the
    // test.
    try {
      readFrom(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Refusal& r) {
      EXPECT_STREQ(r.what(), c.message);
    }
  }
}

TEST(Grid, ReadErrorsNameRecordLineValueAndName) {
  const struct {
    const char* text;
    const char* number;
    const char* message;
  } cases[] = {
      {"1\n1\n4\n3\n1\n0 1 2 3\n", "F6501",
       "end of file encountered: record 7 (the file ends after line 6), value 1, y(1)"},
      {"1\n1\n4.0\n", "F6101",
       "invalid character in integer value: record 3 (line 3), value 1, ni"},
      {"1\n1\n4\n3\n1\n0 1\n2 3x\n0 1 2\n", "F6103",
       "invalid character in real value: record 6 (line 7; the record starts on line 6), value 4, "
       "x(4)"},
  };
  for (const auto& c : cases) {
    try {
      readFrom(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.number, c.number);
      EXPECT_EQ(e.fileName, "GRID.INP");
      EXPECT_EQ(e.message, c.message);
    }
  }
}

}  // namespace
}  // namespace ductflow
