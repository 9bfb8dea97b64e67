// The linear solvers' work storage for the states of the tests: the
// driver sizes a run's at set-up, the tests at a state's first solve, for
// its grid (kept per state, and sized anew when the state's grid changed).
#pragma once

#include <map>

#include "solver/solver_work.h"
#include "state/solver_state.h"

namespace ductflow::testing {

inline SolverWork& workFor(const SolverState& s) {
  struct Sized {
    int ni = 0, nj = 0;
    SolverWork work;
  };
  static std::map<const SolverState*, Sized> kept;
  Sized& w = kept[&s];
  if (w.ni != s.ni || w.nj != s.nj) {
    w.ni = s.ni;
    w.nj = s.nj;
    w.work.sip = SipWork(s.ni, s.nj);
    w.work.multigrid = MultigridWork(s.ni, s.nj);
  }
  return w.work;
}

}  // namespace ductflow::testing
