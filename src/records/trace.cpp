/*
 * Writes solver trace values to the listing channel in free format; each number follows text, so
 * no separator blank is added.
 */
#include "records/trace.h"

#include "records/run_channels.h"
#include "records/text_output.h"

namespace ductflow {

void traceSolverSweep(int sweep, float residualSum) {
  writeFreeFormat(channel(kListingFile), {"  ", sweep, "INNER ITER, RESL = ", residualSum});
}

void traceMassSourceSum(float massSourceSum) {
  writeFreeFormat(channel(kListingFile), {"       SUM = ", massSourceSum});
}

}  // namespace ductflow
