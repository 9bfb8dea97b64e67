// Stone's strongly implicit procedure for the five-diagonal node systems.
#pragma once

#include <string>
#include <vector>

#include "state/solver_state.h"

namespace ductflow {

// Solves aP*phi + aE*phi(E) + aW*phi(W) + aN*phi(N) + aS*phi(S) = rhs at the
// interior nodes, in place, and records residual[var].
void solveSip(SolverState& s, Field& phi, VarId var);

// The implementations of solveSip. All give the same bits; they differ in
// speed only. The widest one the processor supports is chosen at start-up.
enum class SipPath { Scalar, Sse2, Avx2, Avx512 };

std::vector<SipPath> availableSipPaths();
SipPath bestSipPath();
// For tests and benchmarks: every later solveSip call takes this path.
void selectSipPath(SipPath path);
std::string sipPathName(SipPath path);

}  // namespace ductflow
