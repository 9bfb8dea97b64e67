// The plot file, the restart record and the unsteady results records.
#pragma once

#include "records/channels.h"
#include "state/solver_state.h"

namespace ductflow {

// Opens the plot file (kPlotFile; only the first opening has an effect),
// rewinds it and writes the node values of the current step.
void writePlotBlock(const SolverState& s);
// The block itself: the VARIABLES and ZONE records, then one free-format
// write of x, y, u, v, p, t per node, j outer, i inner.
void writePlotBlock(RecordSink& out, const SolverState& s);

void saveRestart(Channel& ch, const SolverState& s);
// Refuses a record whose ni, nj, iEnd, jEnd or nodeCount do not fit the
// grid the state was set up with, before anything is stored.
void loadRestart(Channel& ch, SolverState& s);
void appendUnsteadyRecord(Channel& ch, const SolverState& s);

}  // namespace ductflow
