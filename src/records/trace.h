// The trace records that the kernels write to the listing (kListingFile) when
// traceSolver is set. They are the kernels' only way to the listing.
#pragma once

namespace ductflow {

// "  ", sweep, "INNER ITER, RESL = ", residualSum
void traceSolverSweep(int sweep, float residualSum);
// "       SUM = ", massSourceSum
void traceMassSourceSum(float massSourceSum);

}  // namespace ductflow
