// Node field tables in the listing, in blocks of 12 columns.
#pragma once

#include <string_view>

#include "records/record_io.h"
#include "state/solver_state.h"

namespace ductflow {

void printField(RecordSink& listing, const SolverState& s, const Field& field,
                std::string_view title);

}  // namespace ductflow
