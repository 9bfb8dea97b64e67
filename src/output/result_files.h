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
// Moves an unsteady results file just opened past its records, so that the
// next record follows them: a continued run appending to the records of the
// run it continues. A record of time step `firstStep` or later, which the
// continued run would write again, is refused.
void skipUnsteadyRecords(Channel& ch, int firstStep);

}  // namespace ductflow
