// The plot file, the restart record and the unsteady results records.
#pragma once

#include "records/channels.h"
#include "state/solver_state.h"

namespace ductflow {

// Opens "OUTPUTC.PLT" on channel 8 (only the first opening has an effect),
// rewinds it and writes the node values of the current step.
void writePlotBlock(const SolverState& s);

void saveRestart(Channel& ch, const SolverState& s);
void loadRestart(Channel& ch, SolverState& s);
void appendUnsteadyRecord(Channel& ch, const SolverState& s);

}  // namespace ductflow
