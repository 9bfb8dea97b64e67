/*
 * Checks that extrapolation fills the boundary nodes of a field from its interior nodes. The
 * interior gets a linear function of the node coordinates, which linear extrapolation must
 * continue to the boundary even on uneven spacing. Corners must keep their values, and a second
 * pass must change nothing.
 */
#include "equations/boundary_extrapolation.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/grid.h"

namespace ductflow {
namespace {

// Non-uniform grid lines; the last entry repeats the boundary line.
void nonUniformGrid(SolverState& s) {
  const std::vector<float> xs = {0.0f, 0.3f, 1.0f, 1.5f, 2.6f, 3.0f, 3.0f};
  const std::vector<float> ys = {-1.0f, -0.8f, -0.3f, 0.6f, 1.0f, 1.0f};
  // Seven x and six y entries give a 7 x 6 node grid. The solver's arrays count from 1, hence the
  // shift by one below, and the geometry is computed only once the lines are set.
  s.allocate(static_cast<int>(xs.size()), static_cast<int>(ys.size()));
  for (std::size_t k = 0; k < xs.size(); ++k) s.x[k + 1] = xs[k];
  for (std::size_t k = 0; k < ys.size(); ++k) s.y[k + 1] = ys[k];
  computeGeometry(s);
}

bool isCorner(const SolverState& s, int i, int j) {
  return (i == 1 || i == s.ni) && (j == 1 || j == s.nj);
}

bool isInterior(const SolverState& s, int i, int j) {
  return i > 1 && i < s.ni && j > 1 && j < s.nj;
}

float linear(const SolverState& s, int i, int j) {
  return 1.5f + 2.0f * s.xNode[static_cast<std::size_t>(i)] -
         3.0f * s.yNode[static_cast<std::size_t>(j)];
}

TEST(BoundaryExtrapolation, LinearFieldIsExactAndCornersAreKept) {
  SolverState s;
  nonUniformGrid(s);
  Field f(static_cast<std::size_t>(s.nodeCount) + 1, 0.0f);
  for (int i = 1; i <= s.ni; ++i) {
    for (int j = 1; j <= s.nj; ++j) {
      const auto ij = static_cast<std::size_t>(s.node(i, j));
      // Each corner gets a value of its own, so a copied or swapped corner shows up. The -9 on the
      // other boundary nodes must be overwritten.
      f[ij] =
          isInterior(s, i, j) ? linear(s, i, j) : (isCorner(s, i, j) ? 77.0f + float(ij) : -9.0f);
    }
  }
  const Field before = f;
  extrapolateToBoundary(s, f);
  for (int i = 1; i <= s.ni; ++i) {
    for (int j = 1; j <= s.nj; ++j) {
      const auto ij = static_cast<std::size_t>(s.node(i, j));
      if (isInterior(s, i, j) || isCorner(s, i, j)) {
        EXPECT_EQ(f[ij], before[ij]) << "(" << i << "," << j << ")";
      } else {
        EXPECT_NEAR(f[ij], linear(s, i, j), 2e-5f) << "(" << i << "," << j << ")";
      }
    }
  }
  // The boundary values depend on interior values only.
  const Field once = f;
  extrapolateToBoundary(s, f);
  EXPECT_EQ(f, once);
}

}  // namespace
}  // namespace ductflow
