// Whole outer iterations with solid blocks on the grid: the flow around
// ribs, steps and orifices keeps the solid cells at rest and its mass; a
// block along a whole wall gives the narrower duct's solution; heat crosses
// layers of fluid and solid as the series resistance says; and every thread
// count gives the same bits.
#include "equations/solid_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/block_input.h"
#include "driver/grid.h"
#include "driver/run_driver.h"
#include "parallel/grid_threads.h"
#include "solver/pressure_multigrid.h"
#include "support/channel_fixture.h"
#include "support/fp_traps.h"

namespace ductflow {
namespace {

using testing::at;

std::size_t at(int k) { return static_cast<std::size_t>(k); }

void readBlockText(SolverState& s, const std::string& text) {
  MemoryRecordSource in(text, "BLOCKS.INP");
  readBlocks(in, s);
}

// A duct 10 long and 1 high (a pipe of radius 1), 40 x 20 cells, viscosity
// 0.02 (Re 50 on the inlet height; central differences on so coarse a grid
// leave the jets past the baffles unsteady at Re 100), the blocks given, the
// inlet values set after them as the run's set-up does.
void duct(SolverState& s, const std::string& blocks, bool axisymmetric = false) {
  testing::makeGrid(s, 42, 22, 10.0f, 1.0f, axisymmetric);
  testing::setControls(s, 1.0f, 0.02f);
  s.monI = s.refI = 41;
  s.monJ = s.refJ = 11;
  readBlockText(s, blocks);
  testing::setInletAndInitial(s, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
}

struct FlowCase {
  const char* name;
  const char* blocks;
  bool axisymmetric, simplec, multigrid, unsteady;
  float pseudoTimeStep;
};

const FlowCase kFlows[] = {
    {"rib on the south wall", "1 0\n3 3.5 0 0.3 0 0\n", false, false, false, false, 0.0f},
    {"step at the inlet, developed inflow", "1 1\n0 0.2 0 0.5 0 0\n", false, false, false, false,
     0.0f},
    {"baffles on both walls, SIMPLEC", "2 0\n2 2.5 0 0.6 0 0\n5 5.5 0.4 1 0 0\n", false, true,
     false, false, 0.0f},
    {"obstacle in mid-channel, multigrid", "1 0\n3 3.5 0.4 0.6 0 0\n", false, false, true, false,
     0.0f},
    {"orifice in a pipe, pseudo time step", "1 1\n4 4.25 0.5 1 0 0\n", true, false, false, false,
     0.5f},
    {"constriction, unsteady", "1 0\n3 6 0.7 1 0 0\n", false, false, false, true, 0.0f},
};

TEST(SolidBlocks, FlowsKeepSolidsAtRestAndTheirMass) {
  for (const FlowCase& c : kFlows) {
    SCOPED_TRACE(c.name);
    SolverState s;
    duct(s, c.blocks, c.axisymmetric);
    s.setSimplecCoupling(c.simplec);
    if (c.simplec) s.relaxFactor = {0.0f, 0.8f, 0.8f, 1.0f, 0.95f};
    s.setPseudoTimeStep(c.pseudoTimeStep, 0.0f);
    s.pressureMultigrid = c.multigrid;
    if (c.unsteady) {
      s.unsteady = true;
      s.dt = 0.5f;
      s.invDt = 2.0f;
      s.timeBlend = 1.0f;
    }
    const float limit = 1e-4f * s.inletMassFlux;
    for (int step = 0; step < (c.unsteady ? 3 : 1); ++step) {
      if (c.unsteady) shiftTimeLevels(s);
      ASSERT_LE(testing::iterate(s, limit, 3000), 3000);
    }
    for (const int ij : s.solidCells) {
      EXPECT_EQ(s.u[ij], 0.0f);
      EXPECT_EQ(s.v[ij], 0.0f);
    }
    for (const BlockFace& f : s.blockFaces) {
      EXPECT_EQ((f.east ? s.massFluxE : s.massFluxN)[f.low], 0.0f);
    }
    double outflow = 0.0, largestSource = 0.0;
    for (int j = 2; j <= s.jEnd; ++j) outflow += s.massFluxE[at(s, s.iEnd, j)];
    for (int i = 2; i <= s.iEnd; ++i) {
      for (int j = 2; j <= s.jEnd; ++j) {
        const std::size_t ij = at(s, i, j);
        const double source =
            s.massFluxE[ij - s.nj] - s.massFluxE[ij] + s.massFluxN[ij - 1] - s.massFluxN[ij];
        largestSource = std::max(largestSource, std::fabs(source));
      }
    }
    EXPECT_NEAR(outflow, s.inletMassFlux, 1e-5 * s.inletMassFlux);
    EXPECT_LT(largestSource, 1e-4 * s.inletMassFlux);
    // The flow goes round the block: somewhere it runs faster than the
    // inflow's mean everywhere upstream of it would.
    double fastest = 0.0;
    for (int i = 2; i <= s.iEnd; ++i) fastest = std::max(fastest, testing::profileAt(s, i).uMax);
    EXPECT_GT(fastest, 1.25);
  }
}

// Grid lines y(1)..y(jEnd) of a grid made by makeGrid replaced by `lines`
// (the last stored line repeating the north wall).
void setRows(SolverState& s, const std::vector<float>& lines) {
  for (int j = 1; j <= s.jEnd; ++j) s.y[at(j)] = lines[at(j - 1)];
  s.y[at(s.nj)] = s.y[at(s.jEnd)];
  computeGeometry(s);
}

// A block over one half of a duct, along its whole length: the fluid half
// is a duct of half the height with the same cells, walls and inlet, and
// the solution is that duct's, but for round-off, also where the cells are
// stretched towards the walls (the block's face a wall as the duct's own);
// the channel's developed profile is Poiseuille's.
TEST(SolidBlocks, BlockAlongAWallGivesTheNarrowerDuct) {
  // 20 rows across the fluid half, uniform or each 1.15 times the one
  // before towards the half's middle from both of its walls.
  auto half = [](float y0, bool stretched) {
    std::vector<float> lines{y0};
    double width = 0.0;
    std::vector<double> cells;
    for (int k = 0; k < 10; ++k) cells.push_back(stretched ? std::pow(1.15, k) : 1.0);
    for (int k = 9; k >= 0; --k) cells.push_back(cells[at(k)]);
    for (const double c : cells) width += c;
    double y = y0;
    for (const double c : cells) lines.push_back(static_cast<float>(y += 0.5 * c / width));
    lines.back() = y0 + 0.5f;
    return lines;
  };
  const struct {
    const char* name;
    bool axisymmetric, stretched;
  } rows[] = {{"channel", false, false},
              {"channel, stretched cells", false, true},
              {"annulus outside a solid core", true, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The channel's fluid is its south half, the annulus's the outer half
    // 1 <= r <= 1.5 of the radii 0.5 to 1.5.
    const float fluidFrom = row.axisymmetric ? 1.0f : 0.0f;
    const std::vector<float> fluid = half(fluidFrom, row.stretched);
    std::vector<float> solidRows;
    for (int k = 1; k <= 20; ++k) {
      const float step = 0.025f * static_cast<float>(row.axisymmetric ? k - 1 : k);
      solidRows.push_back(0.5f + step);
    }
    std::vector<float> wideLines = row.axisymmetric ? solidRows : fluid;
    const std::vector<float>& rest = row.axisymmetric ? fluid : solidRows;
    wideLines.insert(wideLines.end(), rest.begin(), rest.end());
    SolverState wide, narrow;
    testing::makeGrid(wide, 42, 42, 10.0f, 1.0f, row.axisymmetric);
    testing::makeGrid(narrow, 42, 22, 10.0f, 0.5f, row.axisymmetric);
    setRows(wide, wideLines);
    setRows(narrow, fluid);
    for (SolverState* s : {&wide, &narrow}) {
      testing::setControls(*s);
      s->monI = s->refI = 30;
      s->monJ = s->refJ = 5;
    }
    const int offset = row.axisymmetric ? 20 : 0;  // rows of the solid core below the fluid
    wide.monJ = wide.refJ = 5 + offset;
    readBlockText(wide, row.axisymmetric ? "1 0\n-1 11 0 1 0 0\n" : "1 0\n-1 11 0.5 2 0 0\n");
    for (SolverState* s : {&wide, &narrow}) {
      testing::setInletAndInitial(*s, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    }
    ASSERT_NEAR(wide.inletMassFlux, narrow.inletMassFlux, 1e-6 * narrow.inletMassFlux);
    const int wideIterations = testing::iterate(wide, 1e-4f * wide.inletMassFlux, 3000);
    const int narrowIterations = testing::iterate(narrow, 1e-4f * narrow.inletMassFlux, 3000);
    ASSERT_LE(wideIterations, 3000);
    EXPECT_EQ(wideIterations, narrowIterations);
    double largest = 0.0;
    for (int i = 1; i <= narrow.ni; ++i) {
      for (int j = 2; j <= narrow.jEnd; ++j) {
        const double a = wide.u[at(wide, i, j + offset)], b = narrow.u[at(narrow, i, j)];
        largest = std::max(largest, std::fabs(a - b));
        EXPECT_NEAR(wide.p[at(wide, i, j + offset)], narrow.p[at(narrow, i, j)], 1e-5);
      }
    }
    EXPECT_LT(largest, 1e-5);
    // On the uniform rows a node lies near the middle, where the peak is.
    if (!row.axisymmetric && !row.stretched) {
      const testing::Profile f = testing::profileAt(narrow, 38);
      EXPECT_NEAR(f.uMax / f.uMean, 1.5, 0.01);
    }
  }
}

// No flow; the south wall's nodes at t = 0, the north wall's at t = 1 (the
// wall file's temperature), between them fluid and a block over the whole
// length. Heat crosses the layers in series, and the temperatures, linear
// in each layer, are exact on the grid: the harmonic mean of the
// conductivities at the interface gives the flux the series resistance
// gives. A held block is a wall at its temperature; an insulated one lets
// no heat through, and the fluid takes the south wall's temperature.
TEST(SolidBlocks, ConductionThroughLayersInSeries) {
  const struct {
    const char* name;
    const char* blocks;
    double kBlock;  // relative conductivity of the block layer 0.6 <= y <= 1
    double tFace;   // the temperature at y = 0.6
  } rows[] = {
      {"conducting layer", "1 0\n-1 11 0.6 2 2 4\n", 4.0, (0.6 / 1.0) / (0.6 / 1.0 + 0.4 / 4.0)},
      {"held layer", "1 0\n-1 11 0.6 2 1 1\n", -1.0, 1.0},
      {"insulated layer", "1 0\n-1 11 0.6 2 0 0\n", -1.0, 0.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SolverState s;
    testing::makeGrid(s, 12, 22, 10.0f, 1.0f);
    testing::setControls(s);
    s.solve = {false, false, false, false, true};
    s.relaxFactor[T] = 1.0f;
    s.innerSweeps[T] = 200;
    s.innerTol[T] = 1e-6f;
    s.monI = s.refI = 5;
    s.monJ = s.refJ = 3;
    s.hasWallFile = true;
    s.southWall.cellKind.assign(s.ni + 1, WallKind::AsWithoutFile);
    s.southWall.cellValue.assign(s.ni + 1, 0.0f);
    s.northWall.cellKind.assign(s.ni + 1, WallKind::Temperature);
    s.northWall.cellValue.assign(s.ni + 1, 1.0f);
    readBlockText(s, row.blocks);
    testing::setInletAndInitial(s, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    // The analytical temperature at height y, given to the open inlet rows
    // too, so that nothing varies along the duct.
    auto exact = [&](double y) {
      if (y <= 0.6) return row.tFace * y / 0.6;
      return row.kBlock < 0 ? row.tFace : row.tFace + (1.0 - row.tFace) * (y - 0.6) / 0.4;
    };
    for (int j = 2; j <= s.jEnd; ++j) s.t[at(s, 1, j)] = static_cast<float>(exact(s.yNode[j]));
    for (int n = 0; n < 20; ++n) testing::outerIteration(s);
    for (int i = 2; i <= s.iEnd; ++i) {
      for (int j = 2; j <= s.jEnd; ++j) {
        if (row.kBlock < 0 && s.yNode[j] > 0.6f) continue;  // not conducting
        EXPECT_NEAR(s.t[at(s, i, j)], exact(s.yNode[j]), 2e-5) << i << ", " << j;
      }
    }
    // The heat the block gives the fluid: through its faces over the length
    // 10, the flux of the fluid layer's gradient (conductivity 0.01).
    const double flux = 0.01 * row.tFace / 0.6 * 10.0;
    EXPECT_NEAR(blockHeatFlow(s, 1), row.kBlock < 0 && row.tFace == 0.0 ? 0.0 : flux, 1e-4 * 0.2);
  }
}

// The fields of two outer iterations with blocks, on every thread count.
TEST(SolidBlocks, SameBitsOnEveryThreadCount) {
  const struct {
    const char* name;
    bool axisymmetric, multigrid, simplec;
  } rows[] = {{"channel", false, false, false}, {"pipe, multigrid, SIMPLEC", true, true, true}};
  for (const auto& row : rows) {
    auto run = [&](int threads) {
      SolverState s;
      testing::makeGrid(s, 402, 258, 10.0f, 1.0f, row.axisymmetric);
      testing::setControls(s);
      s.solve[T] = true;
      s.monI = s.refI = 300;
      s.monJ = s.refJ = 100;
      readBlockText(s,
                    "3 1\n0 0.5 0 0.4 2 3\n2 2.6 0.7 1 1 2\n"
                    "5 5.5 0 0.3 0 0\n");
      testing::setInletAndInitial(s, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f);
      s.setSimplecCoupling(row.simplec);
      s.pressureMultigrid = row.multigrid;
      setGridThreads(threads, s.ni, s.nj);
      for (int n = 0; n < 2; ++n) testing::outerIteration(s);
      setGridThreads(1, 0, 0);
      return std::vector<Field>{s.u, s.v, s.p, s.t, s.pCorr, s.massFluxE, s.massFluxN};
    };
    const std::vector<Field> one = run(1);
    for (const int threads : {2, 3, 8}) {
      SCOPED_TRACE(std::string(row.name) + ", threads " + std::to_string(threads));
      const std::vector<Field> other = run(threads);
      for (std::size_t k = 0; k < one.size(); ++k) {
        EXPECT_EQ(std::memcmp(one[k].data(), other[k].data(), one[k].size() * sizeof(float)), 0)
            << "field " << k;
      }
    }
  }
}

}  // namespace
}  // namespace ductflow
