// ductflow-grid: its grid files read back with the solver's grid reader as
// the grid lines asked for, and impossible requests are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/grid.h"
#include "records/record_io.h"
#include "records/run_error.h"
#include "state/solver_state.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kGridTool = DUCTFLOW_GRID_TOOL;

class GridTool : public ductflow::testing::ToolRun {
 protected:
  int run(const std::string& args) { return ToolRun::run(kGridTool, args); }

  // The grid file as the solver reads it.
  ductflow::SolverState readBack(bool axisymmetric) {
    ductflow::SolverState s;
    // The flag has to be set before the grid is read, because the radii depend on it: the test
    // below expects r[1] to be the first y line for a pipe or annulus and 1 for a channel.
    s.axisymmetric = axisymmetric;
    ductflow::MemoryRecordSource in(ductflow::testing::readFile(dir_ / "GRID.INP"), "GRID.INP");
    ductflow::readGrid(in, s);
    return s;
  }
};

// Grid lines a..b over n cells, computed independently in double and
// rounded once to single precision.
std::vector<float> expectedLines(double a, double b, int n,
                                 const std::function<double(int)>& fraction) {
  std::vector<float> g;
  for (int k = 0; k <= n; ++k) {
    double v = a + (b - a) * fraction(k);
    // The end lines are set directly, since a + (b - a) * 1 can miss b by a rounding error and the
    // comparison with the tool's grid is exact.
    if (k == 0) v = a;
    if (k == n) v = b;
    g.push_back(static_cast<float>(v));
  }
  return g;
}

// Returns the fraction of the length that lies below line k when cell sizes are powers of q. A q
// above 1 puts the smallest cells at the chosen side, a q below 1 the largest. For n = 3, q = 2,
// side 1 the cells weigh 4, 2, 1, so the lines lie at 0, 4/7, 6/7 and 1. The lambda captures by
// value because it outlives the parameters.
std::function<double(int)> geometric(int n, double q, int side) {  // 0 low, 1 high, 2 both
  return [=](int k) {
    double total = 0, part = 0;
    for (int c = 0; c < n; ++c) {
      // The power counts cells from the refined end. For both ends it is the distance to the
      // nearer one: nine cells get 0 1 2 3 4 3 2 1 0, with a single largest cell in the middle.
      int steps = side == 0 ? c : side == 1 ? n - 1 - c : std::min(c, n - 1 - c);
      const double s = std::pow(q, static_cast<double>(steps));
      total += s;
      if (c < k) part += s;
    }
    return part / total;
  };
}

// Each branch is scaled to run from 0 at k = 0 to 1 at k = n. tanh is flattest far from its
// centre, so lines crowd at the end away from it: the centre is at xi = 1 for side 0, at xi = 0
// for side 1 and in the middle for both sides. A larger b crowds them more.
std::function<double(int)> tanhLaw(int n, double b, int side) {
  return [=](int k) {
    const double xi = static_cast<double>(k) / n;
    if (side == 0) return 1.0 + std::tanh(b * (xi - 1.0)) / std::tanh(b);
    if (side == 1) return std::tanh(b * xi) / std::tanh(b);
    return 0.5 * (1.0 + std::tanh(b * (xi - 0.5)) / std::tanh(0.5 * b));
  };
}

std::function<double(int)> uniform(int n) {
  // The cast comes before the division; in integers every fraction but the last would be 0.
  return [=](int k) { return static_cast<double>(k) / n; };
}

struct GoodCase {
  const char* name;
  std::string args;
  bool axisymmetric;
  int nx, ny;
  // Expected grid lines, nx + 1 and ny + 1 of them, counted from 0 while the solver's arrays count
  // from 1.
  std::vector<float> x, y;
};

TEST_F(GridTool, GridReadsBackAsRequested) {
  // The cases also fix the defaults when no --y-towards is given: a channel or annulus is refined
  // at both walls, a pipe only at the north, since its south side is the axis. Clustering in x
  // goes to the inlet, the low end.
  const std::vector<GoodCase> cases = {
      {"uniform channel", "channel --length 10 --height 1 --nx 20 --ny 10", false, 20, 10,
       expectedLines(0, 10, 20, uniform(20)), expectedLines(0, 1, 10, uniform(10))},
      {"channel, ratio to both walls, odd count",
       "channel --length 2.5 --height 0.3 --nx 7 --ny 9 --y-ratio 1.15", false, 7, 9,
       expectedLines(0, 2.5, 7, uniform(7)), expectedLines(0, 0.3, 9, geometric(9, 1.15, 2))},
      {"channel, tanh to the south wall, ratio to the inlet",
       "channel --length 4 --height 1 --nx 12 --ny 8 --y-tanh 2.5 --y-towards south "
       "--x-ratio 1.08",
       false, 12, 8, expectedLines(0, 4, 12, geometric(12, 1.08, 0)),
       expectedLines(0, 1, 8, tanhLaw(8, 2.5, 0))},
      {"pipe: walls means the pipe wall at the north",
       "pipe --length 5 --radius 0.5 --nx 10 --ny 6 --y-ratio 1.3", true, 10, 6,
       expectedLines(0, 5, 10, uniform(10)), expectedLines(0, 0.5, 6, geometric(6, 1.3, 1))},
      {"annulus, tanh to both walls, tanh to the inlet",
       "annulus --length 3 --inner 0.25 --outer 1.75 --nx 5 --ny 10 --y-tanh 3 --x-tanh 1.5", true,
       5, 10, expectedLines(0, 3, 5, tanhLaw(5, 1.5, 0)),
       expectedLines(0.25, 1.75, 10, tanhLaw(10, 3, 2))},
      {"one cell each way", "channel --length 1 --height 1 --nx 1 --ny 1", false, 1, 1,
       expectedLines(0, 1, 1, uniform(1)), expectedLines(0, 1, 1, uniform(1))},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(c.args), 0) << err_;
    ductflow::SolverState s = readBack(c.axisymmetric);
    // Twenty cells have 21 grid lines, and one more entry repeats the last line, which makes ni =
    // 22.
    ASSERT_EQ(s.ni, c.nx + 2);
    ASSERT_EQ(s.nj, c.ny + 2);
    // The comparison is exact: the tool's decimal text, read back in single precision, must give
    // the same float as the double result rounded once.
    for (int i = 1; i <= s.iEnd; ++i) EXPECT_EQ(s.x[i], c.x[i - 1]) << "x(" << i << ")";
    for (int j = 1; j <= s.jEnd; ++j) EXPECT_EQ(s.y[j], c.y[j - 1]) << "y(" << j << ")";
    // The unused last entries repeat the last grid line.
    EXPECT_EQ(s.x[s.ni], s.x[s.iEnd]);
    EXPECT_EQ(s.y[s.nj], s.y[s.jEnd]);
    EXPECT_EQ(s.r[1], c.axisymmetric ? c.y.front() : 1.0f);
    EXPECT_NE(out_.find("ni = " + std::to_string(s.ni) + ", nj = " + std::to_string(s.nj)),
              std::string::npos)
        << out_;
  }
}

TEST_F(GridTool, ReportsCellSizesAndRatio) {
  // Asking for north replaces the refinement at both walls, which would give cells of 1/4, 1/2 and
  // 1/4 here. The run also shows that a neighbour ratio of 2 is still accepted.
  ASSERT_EQ(run("channel --length 1 --height 1 --nx 4 --ny 3 --y-ratio 2 --y-towards north"), 0);
  // y cells 4/7, 2/7, 1/7 from the south: smallest 1/7, largest 4/7, ratio 2.
  EXPECT_NE(out_.find("y: 3 cells from 0 to 1, smallest cell 0.142857, largest 0.571429, "
                      "largest ratio of neighbouring cells 2"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("axisymmetric flag F"), std::string::npos) << out_;
}

TEST_F(GridTool, RefusesImpossibleRequests) {
  // With 9223372036854775807 cells each way, the largest signed 64-bit value, the product of the
  // counts overflows, yet the size message is expected. A ratio of 1e30 over 60 cells needs powers
  // up to 1e1770, beyond a double. The ratio 0.5 halves cells towards mid-height, down to about
  // 0.5^19 / 4 = 4.77e-07. The size limit is relative to the length or height. Neighbours are
  // compared larger to smaller, so a ratio of 0.4 is reported as 2.5.
  const struct {
    std::string args, message;
  } cases[] = {
      {"channel --length 1 --height 1 --nx 0 --ny 4", "at least 1 cell in each direction"},
      {"pipe --length 1 --radius 1 --nx 4 --ny -2", "at least 1 cell in each direction"},
      {"channel --length 1 --height 1 --nx 4 --ny 4 --y-ratio 0", "ratio must be positive"},
      {"channel --length 1 --height 1 --nx 4 --ny 4 --x-ratio -1.1", "ratio must be positive"},
      {"channel --length 1 --height 1 --nx 4 --ny 4 --y-tanh 0", "strength must be positive"},
      {"annulus --length 1 --inner 2 --outer 1 --nx 4 --ny 4", "must be below the outer radius"},
      {"annulus --length 1 --inner 1 --outer 1 --nx 4 --ny 4", "must be below the outer radius"},
      {"annulus --length 1 --inner 0 --outer 1 --nx 4 --ny 4", "inner radius must be positive"},
      {"channel --length 0 --height 1 --nx 4 --ny 4", "length must be positive"},
      {"channel --length 1 --height -1 --nx 4 --ny 4", "height must be positive"},
      {"channel --height 1 --nx 4 --ny 4", "--length missing"},
      {"pipe --length 1 --height 1 --nx 4 --ny 4", "a pipe --radius"},
      {"channel --length 1 --height 1 --nx 4", "--nx and --ny are needed"},
      {"channel --length 1 --height 1 --nx four --ny 4", "not a whole number"},
      {"duct --length 1", "unknown shape"},
      {"channel --length 1 --height 1 --nx 3000 --ny 3000", "more than the"},
      {"channel --length 1 --height 1 --nx 9223372036854775807 --ny 9223372036854775807",
       "more than the"},
      {"channel --length 1 --height 1 --nx 60 --ny 4 --x-ratio 1e30", "beyond the range"},
      {"channel --length 1 --height 1 --nx 200 --ny 4 --x-tanh 40", "fall together"},
      // Cells too small for single precision, neighbours too unequal.
      {"channel --length 1 --height 1 --nx 4 --ny 40 --y-ratio 0.5",
       "y: the smallest cell, 4.77e-07, is below 1e-05 of the height (1)"},
      {"pipe --length 2 --radius 1 --nx 8000 --ny 4 --x-ratio 1.001",
       "x: the smallest cell, 6.74e-07, is below 1e-05 of the length (2)"},
      {"channel --length 1 --height 1 --nx 10 --ny 20 --y-ratio 2.5",
       "y: neighbouring cells differ in size by a factor of 2.5"},
      {"annulus --length 1 --inner 1 --outer 2 --nx 20 --ny 20 --y-tanh 8",
       "y: neighbouring cells differ in size by a factor of 2.2"},
      {"channel --length 1 --height 1 --nx 8 --ny 4 --x-ratio 0.4",
       "x: neighbouring cells differ in size by a factor of 2.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(run(c.args), 1);
    EXPECT_EQ(err_.rfind("ductflow-grid: ", 0), 0u) << err_;
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
    // No case in this test succeeds, so a grid file found here was written by a refused request.
    EXPECT_FALSE(fs::exists(dir_ / "GRID.INP"));
  }
}

}  // namespace
