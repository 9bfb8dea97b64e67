// The implementations of solveSip, one per instruction set (sip_sse2.cpp,
// sip_avx2.cpp, sip_avx512.cpp); sip_solver.cpp chooses among them.
#pragma once

#include "state/solver_state.h"

namespace ductflow::sip {

namespace sse2 {
void solveSip(SolverState& s, Field& phi, VarId var);
}
namespace avx2 {
void solveSip(SolverState& s, Field& phi, VarId var);
}
namespace avx512 {
void solveSip(SolverState& s, Field& phi, VarId var);
}

}  // namespace ductflow::sip
