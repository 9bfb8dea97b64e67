// Grid file and geometry.
#pragma once

#include "records/record_io.h"
#include "state/solver_state.h"

namespace ductflow {

// Reads the seven grid records from `in`, sizes the state's arrays and
// computes node coordinates, interpolation factors and radii. Refuses grids
// that are too small, too large, or whose grid lines do not increase.
void readGrid(RecordSource& in, SolverState& s);

// Sizes every array of the state and the solver's work storage for an
// ni x nj grid, all zero.
void allocateGrid(SolverState& s, int ni, int nj);

// From the grid lines x[1..ni], y[1..nj] of an allocated state and its
// axisymmetric flag: xNode, yNode, fracX, fracY and r.
void computeGeometry(SolverState& s);

}  // namespace ductflow
