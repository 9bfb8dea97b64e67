#include "output/post_process.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ductflow {
namespace {

struct LinesSink final : RecordSink {
  std::vector<std::string> lines;
  void writeRecord(std::string_view rec) override { lines.emplace_back(rec); }
};

std::size_t at(int index) { return static_cast<std::size_t>(index); }

// Channel of 5 x 4 nodes: grid lines x = 0, 1, 2, 3 and y = 0, 0.5, 1 (plus
// the stored copies x(ni), y(nj)), boundary nodes on the boundary.
SolverState channelState(bool axisymmetric) {
  SolverState s;
  s.allocate(5, 4);
  const float x[] = {0, 0, 1, 2, 3, 3};
  const float xNode[] = {0, 0, 0.5f, 1.5f, 2.5f, 3};
  const float y[] = {0, 0, 0.5f, 1, 1};
  const float yNode[] = {0, 0, 0.25f, 0.75f, 1};
  for (int i = 1; i <= s.ni; ++i) {
    s.x[at(i)] = x[i];
    s.xNode[at(i)] = xNode[i];
  }
  for (int j = 1; j <= s.nj; ++j) {
    s.y[at(j)] = y[j];
    s.yNode[at(j)] = yNode[j];
    s.r[at(j)] = axisymmetric ? y[j] : 1.0f;
  }
  s.axisymmetric = axisymmetric;
  s.viscosity = 0.5f;
  s.invPrandtl = 2.0f;
  return s;
}

// Inflow Q = 1.5 spread evenly over the two inlet faces and carried
// unchanged through every grid line; no flow through the walls.
void setUniformThroughflow(SolverState& s) {
  for (int i = 1; i <= s.iEnd; ++i)
    for (int j = 2; j <= s.jEnd; ++j) s.massFluxE[at(s.node(i, j))] = 0.75f;
}

TEST(PostProcess, PlanarThroughflowGivesInflowAndZeroAsExtremes) {
  SolverState s = channelState(false);
  setUniformThroughflow(s);
  // The stream function is integrated for its extremes alone: the state's
  // fields, the pressure correction among them, stay as they are.
  for (float& v : s.pCorr) v = 99.0f;
  const SolverState before = s;
  LinesSink out;
  postProcess(out, s);
  for (const Field SolverState::*f :
       {&SolverState::pCorr, &SolverState::u, &SolverState::v, &SolverState::p, &SolverState::t,
        &SolverState::massFluxE, &SolverState::massFluxN}) {
    EXPECT_EQ(s.*f, before.*f);
  }

  // solve(T) is false: no heat-flow lines.
  const std::vector<std::string> expected = {
      "   ",
      "   ",
      "   MAXIMUM STREAMFUNCTION VALUE:         1.500000",
      "   MINIMUM STREAMFUNCTION VALUE:     0.000000E+00",
  };
  EXPECT_EQ(out.lines, expected);
}

TEST(PostProcess, FluxIntoTheSouthWallLowersTheStreamFunctionDownstream) {
  SolverState s = channelState(false);
  setUniformThroughflow(s);
  s.massFluxN[at(s.node(2, 1))] = 0.25f;  // inflow through the south face of cell (2,2)
  LinesSink out;
  postProcess(out, s);

  ASSERT_EQ(out.lines.size(), 4u);
  EXPECT_EQ(out.lines[2], "   MAXIMUM STREAMFUNCTION VALUE:         1.500000");
  EXPECT_EQ(out.lines[3], "   MINIMUM STREAMFUNCTION VALUE:    -2.500000E-01");
}

TEST(PostProcess, UniformTemperatureGivesNoHeatFlow) {
  SolverState s = channelState(false);
  s.solve[T] = true;
  for (float& v : s.t) v = 300.0f;
  LinesSink out;
  postProcess(out, s);

  const std::vector<std::string> expected = {
      "   ",
      "   HEAT FLUX THROUGH WEST WALL:    0.000000E+00",
      "   HEAT FLUX THROUGH EAST WALL:    0.000000E+00",
      "   ",
      "   MAXIMUM STREAMFUNCTION VALUE:     0.000000E+00",
      "   MINIMUM STREAMFUNCTION VALUE:     0.000000E+00",
  };
  EXPECT_EQ(out.lines, expected);
}

// Temperature falling by 1 from the west boundary node to its neighbour
// and rising by 1 from the last interior column to the east boundary node,
// half a cell apart in both cases. The face conductance viscosity/prandtl *
// area / distance sums to 2 over the planar inlet (area 1) and to 1 over the
// axisymmetric one (area y^2/2 = 0.5 per radian).
TEST(PostProcess, HeatFlowsFollowTheBoundaryGradients) {
  struct Case {
    bool axisymmetric;
    const char* west;
    const char* east;
  };
  const Case cases[] = {
      {false, "   HEAT FLUX THROUGH WEST WALL:       -2.000000",
       "   HEAT FLUX THROUGH EAST WALL:        2.000000"},
      {true, "   HEAT FLUX THROUGH WEST WALL:       -1.000000",
       "   HEAT FLUX THROUGH EAST WALL:        1.000000"},
  };
  for (const Case& c : cases) {
    SolverState s = channelState(c.axisymmetric);
    s.solve[T] = true;
    const float tColumn[] = {0, 0, -1, 7, 3, 4};  // column 3 must not enter
    for (int i = 1; i <= s.ni; ++i)
      for (int j = 1; j <= s.nj; ++j) s.t[at(s.node(i, j))] = tColumn[i];
    LinesSink out;
    postProcess(out, s);

    ASSERT_EQ(out.lines.size(), 6u) << "axisymmetric = " << c.axisymmetric;
    EXPECT_EQ(out.lines[1], c.west) << "axisymmetric = " << c.axisymmetric;
    EXPECT_EQ(out.lines[2], c.east) << "axisymmetric = " << c.axisymmetric;
  }
}

}  // namespace
}  // namespace ductflow
