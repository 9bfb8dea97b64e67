#include "solver/sip_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/fp_traps.h"
#include "support/solver_work.h"

namespace ductflow {
namespace {

// A ni x nj state with random five-point coefficients at the interior nodes
// (negative neighbour entries, diagonally dominant), random right-hand side
// and random values in every entry of phi, boundary included.
// With boundaryLinks the links from interior to boundary nodes are nonzero
// too, so that the boundary values of phi enter the system.
void randomSystem(SolverState& s, Field& phi, unsigned seed, bool boundaryLinks) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> link(-1.0f, 0.0f);
  std::uniform_real_distribution<float> extra(0.1f, 1.0f);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const auto ij = static_cast<std::size_t>(s.node(i, j));
      s.aE[ij] = (i < s.iEnd || boundaryLinks) ? link(gen) : 0.0f;
      s.aW[ij] = (i > 2 || boundaryLinks) ? link(gen) : 0.0f;
      s.aN[ij] = (j < s.jEnd || boundaryLinks) ? link(gen) : 0.0f;
      s.aS[ij] = (j > 2 || boundaryLinks) ? link(gen) : 0.0f;
      s.aP[ij] = -(s.aE[ij] + s.aW[ij] + s.aN[ij] + s.aS[ij]) + extra(gen);
      s.rhs[ij] = value(gen);
    }
  }
  phi.assign(static_cast<std::size_t>(s.nodeCount) + 1, 0.0f);
  for (int ij = 1; ij <= s.nodeCount; ++ij) phi[static_cast<std::size_t>(ij)] = value(gen);
}

// The interior solution in double precision by Gaussian elimination with
// partial pivoting; boundary values of phi are known and go to the right.
std::vector<double> denseSolve(const SolverState& s, const Field& phi) {
  const int mi = s.iEnd - 1, mj = s.jEnd - 1, n = mi * mj;
  auto unknown = [&](int i, int j) { return (i - 2) * mj + (j - 2); };
  auto interior = [&](int i, int j) { return i >= 2 && i <= s.iEnd && j >= 2 && j <= s.jEnd; };
  std::vector<double> a(static_cast<std::size_t>(n * n), 0.0), b(static_cast<std::size_t>(n));
  auto at = [&](int row, int col) -> double& { return a[static_cast<std::size_t>(row * n + col)]; };
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const int row = unknown(i, j);
      const auto ij = static_cast<std::size_t>(s.node(i, j));
      double rhs = s.rhs[ij];
      at(row, row) = s.aP[ij];
      const struct {
        int di, dj;
        float c;
      } nbs[] = {{1, 0, s.aE[ij]}, {-1, 0, s.aW[ij]}, {0, 1, s.aN[ij]}, {0, -1, s.aS[ij]}};
      for (const auto& nb : nbs) {
        const int ni = i + nb.di, nj = j + nb.dj;
        if (interior(ni, nj)) {
          at(row, unknown(ni, nj)) = nb.c;
        } else {
          rhs -= double{nb.c} * phi[static_cast<std::size_t>(s.node(ni, nj))];
        }
      }
      b[static_cast<std::size_t>(row)] = rhs;
    }
  }
  for (int k = 0; k < n; ++k) {
    int piv = k;
    for (int m = k + 1; m < n; ++m) {
      if (std::fabs(at(m, k)) > std::fabs(at(piv, k))) piv = m;
    }
    for (int c = 0; c < n; ++c) std::swap(at(k, c), at(piv, c));
    std::swap(b[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(piv)]);
    for (int m = k + 1; m < n; ++m) {
      const double f = at(m, k) / at(k, k);
      for (int c = k; c < n; ++c) at(m, c) -= f * at(k, c);
      b[static_cast<std::size_t>(m)] -= f * b[static_cast<std::size_t>(k)];
    }
  }
  std::vector<double> xs(static_cast<std::size_t>(n));
  for (int k = n - 1; k >= 0; --k) {
    double sum = b[static_cast<std::size_t>(k)];
    for (int c = k + 1; c < n; ++c) sum -= at(k, c) * xs[static_cast<std::size_t>(c)];
    xs[static_cast<std::size_t>(k)] = sum / at(k, k);
  }
  return xs;
}

void configure(SolverState& s, float alpha, int sweeps, float tol) {
  s.sipAlpha = alpha;
  s.innerSweeps[T] = sweeps;
  s.innerTol[T] = tol;
}

struct GridCase {
  int ni, nj;
  float alpha;
  bool boundaryLinks;
};

class SipAgainstDenseSolve : public ::testing::TestWithParam<GridCase> {};

TEST_P(SipAgainstDenseSolve, ConvergesToTheDenseSolution) {
  const GridCase c = GetParam();
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SolverState s;
    s.allocate(c.ni, c.nj);
    Field phi;
    randomSystem(s, phi, seed * 7919u + static_cast<unsigned>(c.ni * 100 + c.nj), c.boundaryLinks);
    const std::vector<double> expected = denseSolve(s, phi);
    // A tolerance of 0 is never met (strict test): all sweeps run.
    configure(s, c.alpha, 300, 0.0f);
    solveSip(s, testing::workFor(s).sip, phi, T);
    double scale = 0.0;
    for (double e : expected) scale = std::max(scale, std::fabs(e));
    const int mj = s.jEnd - 1;
    for (int i = 2; i <= s.iEnd; ++i) {
      for (int j = 2; j <= s.jEnd; ++j) {
        const double want = expected[static_cast<std::size_t>((i - 2) * mj + (j - 2))];
        EXPECT_NEAR(phi[static_cast<std::size_t>(s.node(i, j))], want, 2e-5 * scale)
            << "seed " << seed << " node (" << i << "," << j << ")";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Grids, SipAgainstDenseSolve,
                         ::testing::Values(GridCase{3, 3, 0.92f, false},
                                           GridCase{3, 7, 0.92f, false},
                                           GridCase{8, 3, 0.5f, false}, GridCase{6, 9, 0.0f, false},
                                           GridCase{12, 10, 0.92f, false},
                                           GridCase{9, 7, 0.92f, true}));

// A single interior row or column is a tridiagonal system, which the
// factorisation reproduces exactly: one sweep solves it.
TEST(SipSolver, SingleRowOrColumnIsSolvedInOneSweep) {
  for (const auto& [ni, nj] : {std::pair{3, 9}, std::pair{10, 3}}) {
    SolverState s;
    s.allocate(ni, nj);
    Field phi;
    randomSystem(s, phi, 17u, false);
    const std::vector<double> expected = denseSolve(s, phi);
    configure(s, 0.92f, 1, 0.0f);
    solveSip(s, testing::workFor(s).sip, phi, T);
    std::size_t k = 0;
    for (int i = 2; i <= s.iEnd; ++i) {
      for (int j = 2; j <= s.jEnd; ++j) {
        EXPECT_NEAR(phi[static_cast<std::size_t>(s.node(i, j))], expected[k++], 1e-5)
            << ni << "x" << nj << " node (" << i << "," << j << ")";
      }
    }
  }
}

// The relaxed factorisation is a good approximate inverse: a few sweeps cut
// the residual of a diffusion-like system by orders of magnitude.
TEST(SipSolver, FewSweepsReduceTheResidualStrongly) {
  SolverState s;
  s.allocate(14, 12);
  Field phi;
  randomSystem(s, phi, 29u, false);
  configure(s, 0.92f, 8, 0.0f);
  solveSip(s, testing::workFor(s).sip, phi, T);
  const float start = s.residual[T];
  configure(s, 0.92f, 1, 0.0f);
  solveSip(s, testing::workFor(s).sip, phi, T);
  EXPECT_LT(s.residual[T], 1e-3f * start);
}

// Work storage sized for another grid would be run past (or be mostly
// unused): every solve checks the grid it was sized for, in both layouts.
TEST(SipSolver, WorkStorageOfAnotherGridIsRefused) {
  struct Shape {
    int ni, nj, otherNi, otherNj;
  };
  for (const Shape& c : {Shape{14, 12, 12, 14}, Shape{40, 40, 40, 41}, Shape{40, 40, 0, 0}}) {
    SolverState s;
    s.allocate(c.ni, c.nj);
    Field phi;
    randomSystem(s, phi, 31u, false);
    configure(s, 0.92f, 2, 0.0f);
    SipWork other = c.otherNi > 0 ? SipWork(c.otherNi, c.otherNj) : SipWork();
    EXPECT_THROW(solveSip(s, other, phi, T), std::logic_error) << c.ni << " x " << c.nj;
  }
}

// Integer coefficients and values: the residual is evaluated exactly.
TEST(SipSolver, FieldThatSolvesTheSystemIsLeftAsItIs) {
  SolverState s;
  s.allocate(6, 5);
  Field phi(static_cast<std::size_t>(s.nodeCount) + 1, 0.0f);
  for (int ij = 1; ij <= s.nodeCount; ++ij) phi[static_cast<std::size_t>(ij)] = float(ij % 7 - 3);
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const auto ij = static_cast<std::size_t>(s.node(i, j));
      s.aE[ij] = i < s.iEnd ? -1.0f : 0.0f;
      s.aW[ij] = i > 2 ? -2.0f : 0.0f;
      s.aN[ij] = j < s.jEnd ? -1.0f : 0.0f;
      s.aS[ij] = j > 2 ? -1.0f : 0.0f;
      s.aP[ij] = 6.0f;
      s.rhs[ij] = s.aP[ij] * phi[ij] + s.aE[ij] * phi[ij + 5] + s.aW[ij] * phi[ij - 5] +
                  s.aN[ij] * phi[ij + 1] + s.aS[ij] * phi[ij - 1];
    }
  }
  const Field before = phi;
  configure(s, 0.92f, 10, 0.2f);
  s.residual[T] = 99.0f;
  solveSip(s, testing::workFor(s).sip, phi, T);
  EXPECT_EQ(s.residual[T], 0.0f);
  EXPECT_EQ(phi, before);
}

TEST(SipSolver, ZeroSweepsFactoriseOnly) {
  SolverState s;
  s.allocate(5, 4);
  Field phi;
  randomSystem(s, phi, 11u, false);
  const Field before = phi;
  configure(s, 0.92f, 0, 0.2f);
  s.residual[T] = 42.0f;
  solveSip(s, testing::workFor(s).sip, phi, T);
  EXPECT_EQ(phi, before);
  EXPECT_EQ(s.residual[T], 42.0f);
  EXPECT_NE(sipWorkEntry(s, testing::workFor(s).sip, SipArray::PivotInverse, 2, 2), 0.0f);
}

// Sweep 1 always gives the ratio 1 (for a residual that is not tiny): a
// tolerance of exactly 1 does not stop the call, the next float above does.
TEST(SipSolver, ToleranceTestIsStrict) {
  auto solved = [](int sweeps, float tol) {
    SolverState s;
    s.allocate(7, 6);
    Field phi;
    randomSystem(s, phi, 5u, false);
    configure(s, 0.92f, sweeps, tol);
    solveSip(s, testing::workFor(s).sip, phi, T);
    EXPECT_GT(s.residual[T], 1.0f);
    return phi;
  };
  const Field oneSweep = solved(1, 0.0f);
  const Field twoSweeps = solved(2, 0.0f);
  ASSERT_NE(oneSweep, twoSweeps);
  EXPECT_EQ(solved(2, 1.0f), twoSweeps);
  EXPECT_EQ(solved(2, std::nextafter(1.0f, 2.0f)), oneSweep);
}

TEST(SipSolver, RecordsTheStartingResidualOfItsOwnVariable) {
  SolverState s;
  s.allocate(5, 5);
  Field phi;
  randomSystem(s, phi, 3u, false);
  float expected = 0.0f;
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const auto ij = static_cast<std::size_t>(s.node(i, j));
      expected += std::fabs(s.rhs[ij] - s.aN[ij] * phi[ij + 1] - s.aS[ij] * phi[ij - 1] -
                            s.aE[ij] * phi[ij + 5] - s.aW[ij] * phi[ij - 5] - s.aP[ij] * phi[ij]);
    }
  }
  s.sipAlpha = 0.92f;
  s.innerSweeps[U] = 4;
  s.innerTol[U] = 0.2f;
  s.residual[T] = 7.0f;
  solveSip(s, testing::workFor(s).sip, phi, U);
  EXPECT_FLOAT_EQ(s.residual[U], expected);
  EXPECT_EQ(s.residual[T], 7.0f);
}

// Even with links to the boundary nodes the solver changes neither the
// boundary values nor its coefficients, and its work arrays stay zero at
// boundary nodes: on a narrow grid (plain loops) and on one of two blocks.
TEST(SipSolver, BoundaryEntriesAndCoefficientsAreNeverChanged) {
  for (const auto& [ni, nj] : {std::pair{7, 5}, std::pair{21, 19}}) {
    SCOPED_TRACE(std::to_string(ni) + " x " + std::to_string(nj));
    SolverState s;
    s.allocate(ni, nj);
    Field phi;
    randomSystem(s, phi, 23u, true);
    const Field before = phi;
    const std::vector<Field> coefficients = {s.aE, s.aW, s.aN, s.aS, s.aP, s.rhs};
    configure(s, 0.92f, 20, 0.0f);
    solveSip(s, testing::workFor(s).sip, phi, T);
    EXPECT_EQ((std::vector<Field>{s.aE, s.aW, s.aN, s.aS, s.aP, s.rhs}), coefficients);
    for (int i = 1; i <= s.ni; ++i) {
      for (int j = 1; j <= s.nj; ++j) {
        if (i > 1 && i < s.ni && j > 1 && j < s.nj) continue;
        const auto ij = static_cast<std::size_t>(s.node(i, j));
        EXPECT_EQ(phi[ij], before[ij]) << "(" << i << "," << j << ")";
        for (const SipArray w : {SipArray::LowerW, SipArray::LowerS, SipArray::UpperN,
                                 SipArray::UpperE, SipArray::PivotInverse, SipArray::Correction}) {
          EXPECT_EQ(sipWorkEntry(s, testing::workFor(s).sip, w, i, j), 0.0f)
              << "(" << i << "," << j << ")";
        }
      }
    }
  }
}

// The work storage stays within a few node arrays for every grid shape
// allowed: narrow grids (one interior column or row, or a few) would be
// mostly padding in blocks of 16 columns. Beyond a fixed part (each skewed
// array is rounded up to 4 KB) it is at most 320 bytes per node, the worst
// being two blocks for 17 columns with their two margin blocks; near the
// node limit it is below 200 bytes per node.
TEST(SipSolver, WorkStorageStaysWithinAFewBytesPerNode) {
  struct Case {
    int ni, nj;
    double perNode;  // bytes per node allowed beyond the fixed part
  };
  const Case cases[] = {
      {3, 3, 320},         {3, 4, 320},        {4, 3, 320},        {17, 17, 320},
      {18, 18, 320},       {19, 20, 320},      {33, 34, 320},      {3, 1'333'333, 200},
      {1'333'333, 3, 200}, {17, 235'294, 200}, {235'294, 17, 200}, {18, 222'222, 200},
      {222'222, 18, 200},  {19, 210'526, 200}, {210'526, 19, 200}, {34, 117'647, 200},
      {117'647, 34, 200},  {1002, 1002, 64},   {2000, 2000, 64},   {4, 1'000'000, 200},
      {1'000'000, 4, 200},
  };
  const double fixedBytes = 14 * 4096 + 64;
  for (const Case& c : cases) {
    const double nodes = static_cast<double>(c.ni) * c.nj;
    const double bytes = static_cast<double>(SipWork::floats(c.ni, c.nj) * sizeof(float));
    EXPECT_LE(bytes, fixedBytes + c.perNode * nodes) << c.ni << " x " << c.nj;
  }
}

}  // namespace
}  // namespace ductflow
