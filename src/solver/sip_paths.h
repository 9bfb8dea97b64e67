// The implementations of solveSip on the solver's work block (SipWork), one per instruction set
// (sip_sse2.cpp, sip_avx2.cpp, sip_avx512.cpp) and the plain loops for narrow grids; sip_solver.cpp
// chooses among them.
#pragma once

#include "solver/sip_layout.h"
#include "state/solver_state.h"

namespace ductflow::sip {

// The node arrays of the plain layout inside the work block (SipWork).
struct PlainArrays {
  float* lowerW;
  float* lowerS;
  float* upperN;
  float* upperE;
  float* pivotInverse;
  float* correction;
};
PlainArrays plainArraysOf(float* work, const Layout& l);

// The plain loops in storage order, for the grids of the plain layout
// (sip_plain.cpp); any processor. The second form runs them on the given
// factor and correction arrays (node arrays, zero at the boundary nodes):
// the tests use it as the reference that every vector path must match.
void solvePlain(SolverState& s, float* work, Field& phi, VarId var);
void solvePlain(SolverState& s, Field& phi, VarId var, const PlainArrays& w);

namespace sse2 {
void solveSip(SolverState& s, float* work, Field& phi, VarId var);
void solveSipThreaded(SolverState& s, float* work, Field& phi, VarId var, int threads);
}  // namespace sse2
namespace avx2 {
void solveSip(SolverState& s, float* work, Field& phi, VarId var);
void solveSipThreaded(SolverState& s, float* work, Field& phi, VarId var, int threads);
}  // namespace avx2
namespace avx512 {
void solveSip(SolverState& s, float* work, Field& phi, VarId var);
void solveSipThreaded(SolverState& s, float* work, Field& phi, VarId var, int threads);
}  // namespace avx512

}  // namespace ductflow::sip
