// Outer iterations on a grid wide enough for the solver's threads: every
// field the equations write has the same bits on 1, 2, 3 and 8 threads, with
// each branch of the assembly loops taken (time terms, buoyancy, the hoop
// term, SIMPLEC's velocity corrections, the pseudo time step).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "parallel/grid_threads.h"
#include "support/channel_fixture.h"
#include "support/fp_traps.h"

namespace ductflow {
namespace {

struct AssemblyCase {
  const char* name;
  bool unsteady, buoyant, axisymmetric, simplec;
  float pseudoTimeStep;
};

const AssemblyCase kCases[] = {
    {"steady planar channel", false, false, false, false, 0.0f},
    {"unsteady buoyant pipe with SIMPLEC and a pseudo time step", true, true, true, true, 0.5f},
};

// The fields after two outer iterations on 402 x 258 nodes.
std::vector<Field> iterated(const AssemblyCase& c, int threads) {
  SolverState s;
  testing::makeGrid(s, 402, 258, 10.0f, 1.0f, c.axisymmetric);
  testing::setControls(s);
  s.solve[T] = true;
  testing::setInletAndInitial(s, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f);
  s.setSimplecCoupling(c.simplec);
  s.setPseudoTimeStep(c.pseudoTimeStep, 0.0f);
  if (c.buoyant) {
    s.gravityY = -9.81f;
    s.expansionCoef = 0.01f;
    s.refTemperature = 0.5f;
  }
  if (c.unsteady) {
    s.unsteady = true;
    s.dt = 0.1f;
    s.invDt = 10.0f;
    s.timeBlend = 1.0f;
    shiftTimeLevels(s);
  }
  setGridThreads(threads, s.ni, s.nj);
  EXPECT_EQ(gridThreads(s.ni, s.nj), threads);
  for (int n = 0; n < 2; ++n) testing::outerIteration(s);
  setGridThreads(1, 0, 0);
  return {s.u,        s.v,           s.p,           s.t,
          s.pCorr,    s.massFluxE,   s.massFluxN,   s.dpdx,
          s.dpdy,     s.aE,          s.aW,          s.aN,
          s.aS,       s.aP,          s.rhs,         s.rhsV,
          s.linkSums, s.invCentralU, s.invCentralV, Field(s.residual.begin(), s.residual.end())};
}

bool sameBits(const std::vector<Field>& a, const std::vector<Field>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    // An array sized only for some settings (the link sums) may be empty.
    if (a[k].size() != b[k].size() ||
        (!a[k].empty() &&
         std::memcmp(a[k].data(), b[k].data(), a[k].size() * sizeof(float)) != 0)) {
      return false;
    }
  }
  return true;
}

TEST(ThreadedAssembly, SameBitsOnEveryThreadCount) {
  for (const AssemblyCase& c : kCases) {
    const std::vector<Field> one = iterated(c, 1);
    for (const int threads : {2, 3, 8}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      EXPECT_TRUE(sameBits(iterated(c, threads), one));
    }
  }
}

}  // namespace
}  // namespace ductflow
