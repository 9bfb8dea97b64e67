// The optional block file: solid rectangles on the grid, what each does in
// the temperature equation, and the shape of the inlet profile.
#pragma once

#include "records/record_io.h"
#include "state/solver_state.h"

namespace ductflow {

// More blocks than this are taken for a mistyped count rather than a case.
inline constexpr int kMaxBlocks = 10'000;

// True when the block file exists in the working folder.
bool blockFilePresent();

// Reads the block file's first record (the block count and the inlet
// profile) and its blocks from `in`, refuses blocks the equations cannot
// take (no cell, outside the duct, over the monitoring or the reference
// node, closing the duct or cutting fluid off from the flow) and marks the
// solid cells. Needs the geometry and the control values; sets hasBlocks.
void readBlocks(RecordSource& in, SolverState& s);

// After the inlet values are set (uniform, as without the file): rows whose
// first cell is solid take no inflow, and with the developed profile each
// open stretch of the inlet carries the same mass flow with the developed
// laminar profile of its channel, pipe or annulus.
void shapeInletProfile(SolverState& s);

// A developed inlet asked for by the settings file without a block file:
// the run is set up as with a block file of no blocks, whose inlet carries
// the profile.
void setUpWithoutBlocks(SolverState& s);

// After the initial fields are set: the solid cells at rest, at zero
// pressure, at their block's temperature where it holds one.
void setBlockInitialFields(SolverState& s);

// The listing header's lines on the blocks and the inlet.
void writeBlockHeader(RecordSink& out, const SolverState& s);

// The listing's heat flow from each block into the fluid at an output
// step (runs that solve the temperature).
void writeBlockHeatFlows(RecordSink& out, const SolverState& s);

}  // namespace ductflow
