#include "equations/boundary_extrapolation.h"

namespace ductflow {

// Each boundary node gets the straight line through the two nearest interior
// nodes on its normal grid line. The interpolation factor of the first (last)
// interior face equals the ratio of the two node distances, so it serves
// directly as the extrapolation weight. Corners are left as they are.
void extrapolateToBoundary(const SolverState& s, Field& field) {
  const int ni = s.ni, nj = s.nj, iEnd = s.iEnd, jEnd = s.jEnd;
  const float* fracX = s.fracX.data();
  const float* fracY = s.fracY.data();
  float* f = field.data();
  auto at = [&s](int i, int j) { return s.rowStart[static_cast<std::size_t>(i)] + j; };

  // South and north boundaries.
  for (int i = 2; i <= iEnd; ++i) {
    f[at(i, 1)] = f[at(i, 2)] + (f[at(i, 2)] - f[at(i, 3)]) * fracY[2];
    f[at(i, nj)] =
        f[at(i, jEnd)] + (f[at(i, jEnd)] - f[at(i, jEnd - 1)]) * (1.0f - fracY[jEnd - 1]);
  }
  // West and east boundaries.
  for (int j = 2; j <= jEnd; ++j) {
    f[at(1, j)] = f[at(2, j)] + (f[at(2, j)] - f[at(3, j)]) * fracX[2];
    f[at(ni, j)] =
        f[at(iEnd, j)] + (f[at(iEnd, j)] - f[at(iEnd - 1, j)]) * (1.0f - fracX[iEnd - 1]);
  }
}

}  // namespace ductflow
