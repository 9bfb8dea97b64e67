/*
 * Accumulates term magnitudes cell by cell in double and scales the total by the rounding unit,
 * leaving the state unchanged.
 */
#include "equations/round_off.h"

#include <cmath>
#include <cstddef>

namespace ductflow {

namespace {

double magnitude(float v) { return std::fabs(static_cast<double>(v)); }

}  // namespace

double equationRoundOff(const SolverState& s, const Field& phi) {
  const float* f = phi.data();
  double sum = 0.0;
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const auto ij = static_cast<std::size_t>(s.node(i, j));
      const auto nj = static_cast<std::size_t>(s.nj);
      // An offset of nj is one column and 1 is one row, so the outermost interior cells also read
      // phi's boundary nodes.
      sum += magnitude(s.aP[ij] * f[ij]) + magnitude(s.aE[ij] * f[ij + nj]) +
             magnitude(s.aW[ij] * f[ij - nj]) + magnitude(s.aN[ij] * f[ij + 1]) +
             magnitude(s.aS[ij] * f[ij - 1]) + magnitude(s.rhs[ij]);
    }
  }
  return kRoundOffUnit * sum;
}

double massRoundOff(const SolverState& s) {
  double sum = 0.0;
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const auto ij = static_cast<std::size_t>(s.node(i, j));
      const auto nj = static_cast<std::size_t>(s.nj);
      // A face between two interior cells is counted twice, once for each cell whose balance it
      // enters.
      sum += magnitude(s.massFluxE[ij - nj]) + magnitude(s.massFluxE[ij]) +
             magnitude(s.massFluxN[ij - 1]) + magnitude(s.massFluxN[ij]);
    }
  }
  return kRoundOffUnit * sum;
}

}  // namespace ductflow
