// The work storage of the linear solvers of one run: each solver's own,
// sized by that solver once the grid is known, owned by the run and handed
// by it to the steps that solve.
#pragma once

#include "solver/pressure_multigrid.h"
#include "solver/sip_solver.h"

namespace ductflow {

struct SolverWork {
  // The strongly implicit procedure's, for every run.
  SipWork sip;
  // The multigrid solve's, where the user chose it for the pressure
  // correction; empty otherwise.
  MultigridWork multigrid;
};

}  // namespace ductflow
