#include "records/trace.h"

#include "records/channels.h"
#include "records/text_output.h"

namespace ductflow {

namespace {
constexpr int kListing = 2;
}

void traceSolverSweep(int sweep, float residualSum) {
  writeFreeFormat(channel(kListing, RecordKind::Text),
                  {"  ", sweep, "INNER ITER, RESL = ", residualSum});
}

void traceMassSourceSum(float massSourceSum) {
  writeFreeFormat(channel(kListing, RecordKind::Text), {"       SUM = ", massSourceSum});
}

}  // namespace ductflow
