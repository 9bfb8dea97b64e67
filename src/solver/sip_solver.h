// Stone's strongly implicit procedure for the five-diagonal node systems.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "state/solver_state.h"

namespace ductflow {

// Solves aP*phi + aE*phi(E) + aW*phi(W) + aN*phi(N) + aS*phi(S) = rhs at the
// interior nodes, in place, and records residual[var].
void solveSip(SolverState& s, Field& phi, VarId var);

// Floats of work storage (SolverState::sipWork) the solver needs on an
// ni x nj grid.
std::size_t sipWorkSize(int ni, int nj);

// Sizes SolverState::sipWork for the state's grid, all zero. Called once,
// after SolverState::allocate and before the first solveSip.
void allocateSipWork(SolverState& s);

// Every solve writes its factors and its correction afresh before it reads
// them, so between two solves those stretches of the work storage hold
// nothing the solver needs: another solver that never runs during one of
// its solves may keep its own data there. `count` stretches of `floats`
// floats each, 64-byte aligned, inside `work` (the state's sipWork; null:
// the sizes alone). None on the plain layout.
inline constexpr int kSipFreeStretches = 6;
struct SipFreeStretches {
  int count = 0;
  std::size_t floats = 0;
  std::array<float*, kSipFreeStretches> start{};
};
SipFreeStretches sipFreeStretches(int ni, int nj, float* work);

// The solver's work arrays, for inspection by tests: the entry of node
// (i, j) as the recurrences see it (boundary nodes read their zero padding).
enum class SipArray { LowerW, LowerS, UpperN, UpperE, PivotInverse, Correction };
float sipWorkEntry(const SolverState& s, SipArray array, int i, int j);

// The implementations of solveSip. All give the same bits; they differ in
// speed only. The widest one the processor supports is taken by default.
enum class SipPath { Sse2, Avx2, Avx512 };

std::vector<SipPath> availableSipPaths();
SipPath bestSipPath();
// For tests and benchmarks: every later solveSip call takes this path.
void selectSipPath(SipPath path);
std::string sipPathName(SipPath path);

}  // namespace ductflow
