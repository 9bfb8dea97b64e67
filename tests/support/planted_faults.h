// Values planted in a field that make a solve's first residual raise a
// floating-point exception: an overflow where a coefficient times the
// largest float exceeds it, an invalid operation where infinities of both
// signs meet in one node's residual (the nodes above and below it). For
// grids of at least 352 x 102 nodes, wide enough for the threads; the report
// is that of the fault one thread meets first, in column order.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "state/solver_state.h"

namespace ductflow::testing {

struct Planted {
  int i, j;
  float value;
};

struct PlantedFault {
  const char* name;
  std::vector<Planted> planted;
  const char* report;
};

inline constexpr float kInfinite = std::numeric_limits<float>::infinity();
inline constexpr float kLargest = std::numeric_limits<float>::max();

inline const PlantedFault kPlantedFaults[] = {
    {"the largest value", {{300, 100, kLargest}}, "floating-point error: overflow"},
    {"infinities of both signs in a column before the largest value",
     {{30, 99, -kInfinite}, {30, 101, kInfinite}, {350, 100, kLargest}},
     "floating-point error: invalid"},
    {"the largest value in a column before infinities of both signs",
     {{350, 99, -kInfinite}, {350, 101, kInfinite}, {30, 100, kLargest}},
     "floating-point error: overflow"},
};

inline void plant(const SolverState& s, Field& f, const PlantedFault& fault) {
  for (const Planted& p : fault.planted) f[static_cast<std::size_t>(s.node(p.i, p.j))] = p.value;
}

}  // namespace ductflow::testing
