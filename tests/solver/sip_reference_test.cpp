// The solver against its straightforward reference: fields and recorded
// residuals must agree bit for bit, on grids of every shape the vector paths
// treat differently (widths that fill the last block to every vector
// boundary, short and long columns, tall and wide grids) and on the narrow
// grids of the plain loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "parallel/grid_threads.h"
#include "solver/sip_solver.h"
#include "support/fp_traps.h"
#include "support/planted_faults.h"
#include "support/reference_sip.h"
#include "support/solver_work.h"

namespace ductflow {
namespace {

bool sameBits(const Field& a, const Field& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Random coefficients at the interior nodes; the links to boundary nodes
// are random too, so the boundary values of phi reach the residual.
void randomSystem(SolverState& s, Field& phi, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> link(-1.0f, 0.0f);
  std::uniform_real_distribution<float> extra(0.01f, 1.0f);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const auto ij = static_cast<std::size_t>(s.node(i, j));
      s.aE[ij] = link(gen);
      s.aW[ij] = link(gen);
      s.aN[ij] = link(gen);
      s.aS[ij] = link(gen);
      s.aP[ij] = -(s.aE[ij] + s.aW[ij] + s.aN[ij] + s.aS[ij]) + extra(gen);
      s.rhs[ij] = value(gen) * 1000.0f;
    }
  }
  phi.assign(static_cast<std::size_t>(s.nodeCount) + 1, 0.0f);
  for (int ij = 1; ij <= s.nodeCount; ++ij) phi[static_cast<std::size_t>(ij)] = value(gen);
}

struct Shape {
  int ni, nj;
};

// Grids with fewer than 16 interior columns or rows take the plain loops on
// both sides, so the first group compares the plain loops with themselves:
// they stay for what the second call on the same work storage tests (the
// plain layout reused by another variable and system) and for the switch
// itself (17 x 40 and 40 x 17 plain, 18 x 40 and 40 x 18 blocked).
const Shape kPlainShapes[] = {{3, 3},  {3, 4},   {4, 3},   {3, 40},  {40, 3}, {5, 5},
                              {6, 7},  {7, 6},   {9, 9},   {10, 11}, {17, 5}, {5, 17},
                              {36, 9}, {101, 7}, {7, 101}, {17, 40}, {40, 17}};

// Blocked grids, chosen for the edges of every vector path: the last block
// holding 16, 1, 2, 3, 4, 7, 8, 9, 12, 15 lanes (mi = ni - 2 interior
// columns, mi mod 16 = 0, 1, 2, 3, 4, 7, 8, 9, 12, 15, which puts the
// padding lanes at every boundary of a 4-, 8- and 16-wide vector), one to
// five blocks, and columns as short as a block's skew (mj = nj - 2 = 16
// and 17 interior rows, where the first and last steps of a block overlap)
// or much longer than it.
const Shape kBlockedShapes[] = {{18, 18}, {19, 20}, {20, 19}, {21, 37}, {22, 18}, {25, 19},
                                {26, 33}, {27, 18}, {30, 34}, {33, 18}, {33, 34}, {34, 33},
                                {35, 35}, {18, 19}, {19, 18}, {49, 35}, {50, 66}, {51, 18},
                                {66, 50}, {82, 42}, {82, 82}, {18, 40}, {40, 18}, {65, 19}};

class SipReference : public ::testing::TestWithParam<SipPath> {
 protected:
  void SetUp() override { selectSipPath(GetParam()); }
  void TearDown() override { selectSipPath(bestSipPath()); }
};

TEST_P(SipReference, MatchesOnRandomSystems) {
  std::vector<Shape> shapes(std::begin(kPlainShapes), std::end(kPlainShapes));
  shapes.insert(shapes.end(), std::begin(kBlockedShapes), std::end(kBlockedShapes));
  unsigned seed = 1;
  for (const Shape& shape : shapes) {
    for (const float alpha : {0.0f, 0.92f}) {
      for (const float tol : {0.0f, 0.3f}) {
        SCOPED_TRACE("ni " + std::to_string(shape.ni) + " nj " + std::to_string(shape.nj) +
                     " alpha " + std::to_string(alpha) + " tol " + std::to_string(tol));
        SolverState s;
        s.allocate(shape.ni, shape.nj);
        Field phi;
        randomSystem(s, phi, seed++);
        s.sipAlpha = alpha;
        s.innerSweeps[P] = 7;
        s.innerTol[P] = tol;
        s.residual[P] = -1.0f;

        SolverState r = s;
        Field phiRef = phi;
        reference::SipWork work(r);
        reference::solveSip(r, phiRef, P, work);
        solveSip(s, testing::workFor(s).sip, phi, P);

        EXPECT_TRUE(sameBits(phi, phiRef));
        EXPECT_TRUE(sameBits(s.residual[P], r.residual[P]))
            << s.residual[P] << " vs " << r.residual[P];

        // A second call on the same work storage, another variable and
        // another system: nothing of the first call may leak into it.
        randomSystem(s, phi, seed++);
        r = s;
        phiRef = phi;
        s.innerSweeps[T] = r.innerSweeps[T] = 3;
        s.innerTol[T] = r.innerTol[T] = 0.0f;
        reference::SipWork fresh(r);
        reference::solveSip(r, phiRef, T, fresh);
        solveSip(s, testing::workFor(s).sip, phi, T);
        EXPECT_TRUE(sameBits(phi, phiRef));
        EXPECT_TRUE(sameBits(s.residual[T], r.residual[T]));
      }
    }
  }
}

// The coefficient arrays are read, never written.
TEST_P(SipReference, LeavesCoefficientsUnchanged) {
  SolverState s;
  s.allocate(37, 23);
  Field phi;
  randomSystem(s, phi, 99);
  s.sipAlpha = 0.92f;
  s.innerSweeps[U] = 4;
  const SolverState before = s;
  solveSip(s, testing::workFor(s).sip, phi, U);
  for (const auto member : {&SolverState::aE, &SolverState::aW, &SolverState::aN, &SolverState::aS,
                            &SolverState::aP, &SolverState::rhs}) {
    EXPECT_TRUE(sameBits(s.*member, before.*member));
  }
}

// Grids wide enough to be shared among threads (wide and tall; the test
// below has a last block of one column), on 2, 3 and 8 threads: the
// reference's bits for every count, also where the solve stops early.
const Shape kThreadedShapes[] = {{402, 258}, {1202, 90}, {130, 800}};

class Threads {
 public:
  Threads(int count, const SolverState& s) { setGridThreads(count, s.ni, s.nj); }
  ~Threads() { setGridThreads(1, 0, 0); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
};

TEST_P(SipReference, MatchesOnSeveralThreads) {
  unsigned seed = 1000;
  for (const Shape& shape : kThreadedShapes) {
    for (const int threads : {2, 3, 8}) {
      for (const float tol : {0.0f, 0.3f}) {
        SCOPED_TRACE("ni " + std::to_string(shape.ni) + " nj " + std::to_string(shape.nj) +
                     " threads " + std::to_string(threads) + " tol " + std::to_string(tol));
        SolverState s;
        s.allocate(shape.ni, shape.nj);
        Field phi;
        randomSystem(s, phi, seed++);
        s.sipAlpha = 0.92f;
        s.innerSweeps[P] = 7;
        s.innerTol[P] = tol;
        SolverState r = s;
        Field phiRef = phi;
        reference::SipWork work(r);
        reference::solveSip(r, phiRef, P, work);

        const Threads pool(threads, s);
        ASSERT_GT(gridThreads(s.ni, s.nj), 1);
        solveSip(s, testing::workFor(s).sip, phi, P);
        EXPECT_TRUE(sameBits(phi, phiRef));
        EXPECT_TRUE(sameBits(s.residual[P], r.residual[P]));
      }
    }
  }
}

// The residual sum of the current field in node order, as a sweep forms it
// before its correction.
float nodeOrderResidualSum(const SolverState& s, const Field& f) {
  float sum = 0.0f;
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const auto ij = static_cast<std::size_t>(s.node(i, j));
      const auto nj = static_cast<std::size_t>(s.nj);
      const float r = s.rhs[ij] - s.aN[ij] * f[ij + 1] - s.aS[ij] * f[ij - 1] -
                      s.aE[ij] * f[ij + nj] - s.aW[ij] * f[ij - nj] - s.aP[ij] * f[ij];
      sum = sum + std::fabs(r);
    }
  }
  return sum;
}

// A tolerance equal to the ratio of a sweep (it goes on) or just above it
// (it stops there): threads cannot tell from their own sums and must form
// the sum in node order.
TEST_P(SipReference, StopsWhereTheReferenceStopsOnSeveralThreads) {
  SolverState s;
  s.allocate(371, 290);
  Field phi;
  randomSystem(s, phi, 77);
  s.sipAlpha = 0.92f;
  s.innerSweeps[P] = 3;
  s.innerTol[P] = 0.0f;
  SolverState r = s;
  Field phiRef = phi;
  reference::SipWork work(r);
  reference::solveSip(r, phiRef, P, work);
  const float ratio = nodeOrderResidualSum(r, phiRef) / (r.residual[P] + 1e-20f);

  for (const float tol : {ratio, std::nextafter(ratio, 2.0f)}) {
    SCOPED_TRACE("tol " + std::to_string(tol));
    SolverState t = s;
    Field phiT = phi;
    t.innerSweeps[P] = 7;
    t.innerTol[P] = tol;
    SolverState rt = t;
    Field phiRt = phi;
    reference::SipWork fresh(rt);
    reference::solveSip(rt, phiRt, P, fresh);
    // Just above the ratio, the reference stops after the fourth sweep.
    if (tol > ratio) {
      SolverState four = s;
      Field phiFour = phi;
      four.innerSweeps[P] = 4;
      reference::SipWork w4(four);
      reference::solveSip(four, phiFour, P, w4);
      EXPECT_TRUE(sameBits(phiRt, phiFour));
    }
    const Threads pool(8, t);
    solveSip(t, testing::workFor(t).sip, phiT, P);
    EXPECT_TRUE(sameBits(phiT, phiRt));
  }
}

// The faults of support/planted_faults.h in the field of a grid the
// threads share: the run stops with the report of the fault that one thread
// meets first, whichever thread meets its own first.
void solveWithFault(const testing::PlantedFault& fault, int threads) {
  SolverState s;
  s.allocate(371, 290);
  Field phi;
  randomSystem(s, phi, 78);
  s.sipAlpha = 0.92f;
  s.innerSweeps[P] = 3;
  s.innerTol[P] = 0.0f;
  testing::plant(s, phi, fault);
  setGridThreads(threads, s.ni, s.nj);
  if (gridThreads(s.ni, s.nj) != threads) std::_Exit(3);
  solveSip(s, testing::workFor(s).sip, phi, P);
  std::_Exit(0);
}

TEST_P(SipReference, StopsWithTheReportOfOneThreadOnSeveralThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const testing::PlantedFault& f : testing::kPlantedFaults) {
    for (const int threads : {1, 3, 8}) {
      SCOPED_TRACE(std::string(f.name) + ", threads " + std::to_string(threads));
      EXPECT_EXIT(solveWithFault(f, threads), ::testing::ExitedWithCode(1), f.report);
    }
  }
}

std::string pathName(const ::testing::TestParamInfo<SipPath>& info) {
  return sipPathName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Paths, SipReference, ::testing::ValuesIn(availableSipPaths()), pathName);

}  // namespace
}  // namespace ductflow
