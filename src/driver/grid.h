// Grid file and geometry.
#pragma once

#include <string>

#include "records/record_io.h"
#include "solver/sip_solver.h"
#include "state/solver_state.h"

namespace ductflow {

// Reads the seven grid records from `in`, sizes the state's arrays and
// computes node coordinates, interpolation factors and radii. Refuses grids
// that are too small, too large, or whose grid lines do not increase.
void readGrid(RecordSource& in, SolverState& s);

// Sizes every array of the state for an ni x nj grid, all zero.
void allocateGrid(SolverState& s, int ni, int nj);

// Sizes the strongly implicit solver's work storage for the state's grid,
// read from `gridFile`; refused as the grid's arrays are where memory runs
// short.
void sizeSipWork(SipWork& work, const SolverState& s, const std::string& gridFile);

// From the grid lines x[1..ni], y[1..nj] of an allocated state and its
// axisymmetric flag: xNode, yNode, fracX, fracY and r.
void computeGeometry(SolverState& s);

}  // namespace ductflow
