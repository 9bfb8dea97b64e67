// Stone's strongly implicit procedure for the five-diagonal node systems.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "state/solver_state.h"

namespace ductflow {

// The solver's work storage for one grid: its factors and its correction,
// and the system and the field in its own blocked layout (sip_layout.h), one
// block sized once by the solver. Owned by the run (the driver, or a test)
// and handed to every solve; nothing else keeps data in it. Between two
// solves it holds nothing the next one needs.
class SipWork {
 public:
  SipWork() = default;
  // All zero, for an ni x nj grid.
  SipWork(int ni, int nj);
  // Floats the work storage of an ni x nj grid takes.
  static std::size_t floats(int ni, int nj);
  // The block, for the grid it was sized for (checked: a solve on another
  // grid would run past it).
  float* blockFor(int ni, int nj) {
    if (ni != ni_ || nj != nj_) throw std::logic_error("SipWork: sized for another grid");
    return block_.data();
  }

 private:
  int ni_ = 0, nj_ = 0;
  std::vector<float> block_;
};

// Solves aP*phi + aE*phi(E) + aW*phi(W) + aN*phi(N) + aS*phi(S) = rhs at the
// interior nodes, in place, on `work` (sized for the state's grid), and
// records residual[var].
void solveSip(SolverState& s, SipWork& work, Field& phi, VarId var);

// The solver's work arrays, for inspection by tests: the entry of node
// (i, j) as the recurrences see it (boundary nodes read their zero padding).
enum class SipArray { LowerW, LowerS, UpperN, UpperE, PivotInverse, Correction };
float sipWorkEntry(const SolverState& s, const SipWork& work, SipArray array, int i, int j);

// The implementations of solveSip. All give the same bits; they differ in
// speed only. The widest one the processor supports is taken by default.
enum class SipPath { Sse2, Avx2, Avx512 };

std::vector<SipPath> availableSipPaths();
SipPath bestSipPath();
// For tests and benchmarks: every later solveSip call takes this path.
void selectSipPath(SipPath path);
std::string sipPathName(SipPath path);

}  // namespace ductflow
