// The multigrid solve against a dense direct solution of the same seeded
// random five-point systems: symmetric, negative links, diagonally dominant
// or with zero row sums (the pressure correction's kind, solved up to a
// constant); grids with odd counts, single columns and rows, strong
// anisotropy either way, and one small enough to be its own coarsest level.
#include "solver/pressure_multigrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "parallel/grid_threads.h"
#include "records/termination.h"
#include "solver/sip_solver.h"
#include "state/solver_state.h"
#include "support/planted_faults.h"
#include "support/solver_work.h"

namespace ductflow {
namespace {

struct Case {
  const char* name;
  int ni, nj;
  float eastScale, northScale;  // link strengths in the two directions
  float excess;                 // aP over the sum of the links' magnitudes; 0: zero row sums
};

const Case kCases[] = {
    {"OddSquare", 27, 21, 1.0f, 1.0f, 0.05f},
    {"FlatCellsZeroRowSums", 42, 22, 1.0f, 25.0f, 0.0f},
    {"TallCellsZeroRowSums", 22, 42, 30.0f, 1.0f, 0.0f},
    {"SingleColumn", 3, 60, 1.0f, 1.0f, 0.0f},
    {"SingleRowDominant", 70, 3, 1.0f, 1.0f, 0.01f},
    {"OwnCoarsestLevel", 9, 9, 1.0f, 1.0f, 0.0f},
};

// Fills the coefficients and the right-hand side at the interior nodes; no
// link reaches a boundary node. With zero row sums the right-hand side is
// made consistent (zero sum).
void fillSystem(SolverState& s, const Case& c, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> link(0.1f, 1.0f), source(-1.0f, 1.0f);
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const int k = s.node(i, j);
      if (i < s.iEnd) {
        s.aE[static_cast<std::size_t>(k)] = -c.eastScale * link(gen);
        s.aW[static_cast<std::size_t>(k + s.nj)] = s.aE[static_cast<std::size_t>(k)];
      }
      if (j < s.jEnd) {
        s.aN[static_cast<std::size_t>(k)] = -c.northScale * link(gen);
        s.aS[static_cast<std::size_t>(k + 1)] = s.aN[static_cast<std::size_t>(k)];
      }
    }
  }
  double sum = 0.0;
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const auto k = static_cast<std::size_t>(s.node(i, j));
      const float links = s.aE[k] + s.aW[k] + s.aN[k] + s.aS[k];
      s.aP[k] = -links * (1.0f + c.excess) + (c.excess > 0.0f ? c.excess : 0.0f);
      s.rhs[k] = source(gen);
      sum += s.rhs[k];
    }
  }
  if (c.excess == 0.0f) {
    const auto mean = static_cast<float>(sum / ((s.iEnd - 1) * (s.jEnd - 1)));
    for (int i = 2; i <= s.iEnd; ++i) {
      for (int j = 2; j <= s.jEnd; ++j) s.rhs[static_cast<std::size_t>(s.node(i, j))] -= mean;
    }
  }
}

// Gaussian elimination in double on the interior system; with zero row
// sums the last unknown is held at zero.
std::vector<double> denseSolution(const SolverState& s, bool holdLast) {
  const int nx = s.iEnd - 1, ny = s.jEnd - 1, m = nx * ny;
  auto cell = [&](int i, int j) { return (i - 2) * ny + (j - 2); };
  std::vector<double> a(static_cast<std::size_t>(m * m), 0.0), b(static_cast<std::size_t>(m));
  auto A = [&](int r, int c) -> double& { return a[static_cast<std::size_t>(r * m + c)]; };
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const auto k = static_cast<std::size_t>(s.node(i, j));
      const int r = cell(i, j);
      A(r, r) = s.aP[k];
      if (i > 2) A(r, cell(i - 1, j)) = s.aW[k];
      if (i < s.iEnd) A(r, cell(i + 1, j)) = s.aE[k];
      if (j > 2) A(r, cell(i, j - 1)) = s.aS[k];
      if (j < s.jEnd) A(r, cell(i, j + 1)) = s.aN[k];
      b[static_cast<std::size_t>(r)] = s.rhs[k];
    }
  }
  if (holdLast) {
    for (int c = 0; c < m; ++c) A(m - 1, c) = A(c, m - 1) = 0.0;
    A(m - 1, m - 1) = 1.0;
    b[static_cast<std::size_t>(m - 1)] = 0.0;
  }
  for (int c = 0; c < m; ++c) {
    for (int r = c + 1; r < m; ++r) {
      const double f = A(r, c) / A(c, c);
      if (f == 0.0) continue;
      for (int t = c; t < m; ++t) A(r, t) -= f * A(c, t);
      b[static_cast<std::size_t>(r)] -= f * b[static_cast<std::size_t>(c)];
    }
  }
  std::vector<double> x(static_cast<std::size_t>(m));
  for (int r = m - 1; r >= 0; --r) {
    double v = b[static_cast<std::size_t>(r)];
    for (int t = r + 1; t < m; ++t) v -= A(r, t) * x[static_cast<std::size_t>(t)];
    x[static_cast<std::size_t>(r)] = v / A(r, r);
  }
  return x;
}

class MultigridSolve : public ::testing::TestWithParam<Case> {};

TEST_P(MultigridSolve, MatchesTheDenseSolution) {
  const Case& c = GetParam();
  SolverState s;
  s.allocate(c.ni, c.nj);
  fillSystem(s, c, 1234u + static_cast<unsigned>(c.ni * 100 + c.nj));
  // A field with nonzero boundary values, which must stay as they are.
  for (float& v : s.pCorr) v = 0.5f;
  const Field before = s.pCorr;

  const int cycles = solveMultigrid(s, testing::workFor(s).multigrid, s.pCorr, P, 1e-6f, 200);
  EXPECT_GT(cycles, 0);
  EXPECT_LT(cycles, 200) << "did not reach the tolerance";

  const bool zeroRowSums = c.excess == 0.0f;
  const std::vector<double> ref = denseSolution(s, zeroRowSums);
  const int ny = s.jEnd - 1;
  // Up to a constant where the rows sum to zero: both taken at zero mean.
  double meanGot = 0.0, meanRef = 0.0, largest = 0.0;
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      meanGot += s.pCorr[static_cast<std::size_t>(s.node(i, j))];
      meanRef += ref[static_cast<std::size_t>((i - 2) * ny + (j - 2))];
    }
  }
  const double cells = static_cast<double>(ref.size());
  meanGot = zeroRowSums ? meanGot / cells : 0.0;
  meanRef = zeroRowSums ? meanRef / cells : 0.0;
  for (double v : ref) largest = std::max(largest, std::fabs(v - meanRef));
  for (int i = 1; i <= s.ni; ++i) {
    for (int j = 1; j <= s.nj; ++j) {
      const auto k = static_cast<std::size_t>(s.node(i, j));
      if (i == 1 || j == 1 || i == s.ni || j == s.nj) {
        EXPECT_EQ(s.pCorr[k], before[k]) << "boundary node " << i << "," << j;
        continue;
      }
      const double want = ref[static_cast<std::size_t>((i - 2) * ny + (j - 2))] - meanRef;
      EXPECT_NEAR(s.pCorr[k] - meanGot, want, 2e-4 * largest) << "node " << i << "," << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Systems, MultigridSolve, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

// The recorded residual is the one the strongly implicit procedure records:
// the sum of the absolute residuals of the field as found, in storage
// order; a tolerance not reached is reported; an exact field is left alone.
TEST(MultigridSolveResidual, IsTheSumOfTheAbsoluteSourcesFromZeroAndZeroWhenExact) {
  SolverState s;
  s.allocate(30, 20);
  fillSystem(s, kCases[1], 7u);
  float sum = 0.0f;
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j)
      sum = sum + std::fabs(s.rhs[static_cast<std::size_t>(s.node(i, j))]);
  }
  // One cycle does not reach 1e-9: reported as not reached.
  EXPECT_EQ(solveMultigrid(s, testing::workFor(s).multigrid, s.pCorr, P, 1e-9f, 1), -1);
  EXPECT_EQ(s.residual[P], sum);

  for (float& v : s.rhs) v = 0.0f;
  for (float& v : s.pCorr) v = 0.0f;
  EXPECT_EQ(solveMultigrid(s, testing::workFor(s).multigrid, s.pCorr, P), 0);
  EXPECT_EQ(s.residual[P], 0.0f);
  for (float v : s.pCorr) EXPECT_EQ(v, 0.0f);
}

// Work storage sized for another grid would put the levels out of place:
// every solve checks the grid it was sized for.
TEST(MultigridSolveStorage, StorageOfAnotherGridIsRefused) {
  SolverState s;
  s.allocate(44, 37);
  fillSystem(s, kCases[0], 5u);
  MultigridWork other(37, 44);
  EXPECT_THROW(solveMultigrid(s, other, s.pCorr, P), std::logic_error);
  MultigridWork none;
  EXPECT_THROW(solveMultigrid(s, none, s.pCorr, P), std::logic_error);
}

// A run hands the same work storage to every solve: a solve's bits may not
// depend on what an earlier one left there, on one thread or on several.
TEST(MultigridSolveStorage, StorageUsedBeforeGivesTheBitsOfFreshStorage) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    SolverState s;
    s.allocate(402, 202);
    setGridThreads(threads, s.ni, s.nj);
    MultigridWork used(s.ni, s.nj);
    MultigridWork fresh(s.ni, s.nj);
    fillSystem(s, kCases[1], 11u);
    EXPECT_GT(solveMultigrid(s, used, s.pCorr, P), 0);
    fillSystem(s, kCases[0], 12u);
    std::fill(s.pCorr.begin(), s.pCorr.end(), 0.0f);
    EXPECT_GT(solveMultigrid(s, used, s.pCorr, P), 0);
    const Field afterUse = s.pCorr;
    std::fill(s.pCorr.begin(), s.pCorr.end(), 0.0f);
    EXPECT_GT(solveMultigrid(s, fresh, s.pCorr, P), 0);
    EXPECT_EQ(s.pCorr, afterUse);
    setGridThreads(1, 0, 0);
  }
}

// On a grid wide enough for the pool's threads the solve gives the same
// bits on every thread count: each value is formed by the same operations,
// and the sums over the grid are added in chunks fixed by its shape.
TEST(MultigridSolveThreads, EveryThreadCountGivesTheSameBits) {
  for (const Case& c : {kCases[0], kCases[1]}) {
    SCOPED_TRACE(c.name);
    SolverState s;
    s.allocate(402, 262);
    fillSystem(s, c, 21u);
    auto solvedOn = [&](int threads) {
      setGridThreads(threads, s.ni, s.nj);
      EXPECT_EQ(poolThreads(), threads);
      std::fill(s.pCorr.begin(), s.pCorr.end(), 0.0f);
      const int cycles = solveMultigrid(s, testing::workFor(s).multigrid, s.pCorr, P, 1e-3f, 20);
      EXPECT_GT(cycles, 1);
      return std::make_pair(cycles, s.pCorr);
    };
    const auto one = solvedOn(1);
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(solvedOn(threads) == one);
    }
    setGridThreads(1, s.ni, s.nj);
  }
}

// The faults of support/planted_faults.h in the field of a grid the
// threads share: the run stops with the report of the fault that one thread
// meets first, whichever thread meets its own first.
void solveWithFault(const testing::PlantedFault& fault, int threads) {
  SolverState s;
  s.allocate(402, 262);
  fillSystem(s, kCases[0], 21u);
  testing::plant(s, s.pCorr, fault);
  setGridThreads(threads, s.ni, s.nj);
  if (gridThreads(s.ni, s.nj) != threads) std::_Exit(3);
  enableFloatingPointTraps();
  solveMultigrid(s, testing::workFor(s).multigrid, s.pCorr, P, 1e-3f, 20);
  std::_Exit(0);
}

TEST(MultigridSolveThreads, StopWithTheReportOfOneThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const testing::PlantedFault& f : testing::kPlantedFaults) {
    for (const int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::string(f.name) + ", threads " + std::to_string(threads));
      EXPECT_EXIT(solveWithFault(f, threads), ::testing::ExitedWithCode(1), f.report);
    }
  }
}

}  // namespace
}  // namespace ductflow
