// Heat flows through the west and east boundaries and the stream-function
// extremes, written to the listing.
#pragma once

#include "records/record_io.h"
#include "state/solver_state.h"

namespace ductflow {

void postProcess(RecordSink& listing, SolverState& s);

}  // namespace ductflow
