// The optional wall file: the temperature conditions of the south and the
// north wall.
#pragma once

#include "records/record_io.h"
#include "state/solver_state.h"

namespace ductflow {

// More stations than this are taken for a mistyped count rather than a wall.
inline constexpr int kMaxWallStations = 100'000;
// Likewise for the stretches of one wall.
inline constexpr int kMaxWallStretches = 100'000;

// True when the wall file exists in the working folder.
bool wallFilePresent();

// Reads the south and then the north wall record (each with its stations,
// or with the stretches that follow a record of kind 4) from `in`, refuses
// conditions the temperature equation cannot take and stretches that
// overlap, and resolves the condition of every wall cell. Needs the geometry; sets
// hasWallFile.
void readWalls(RecordSource& in, SolverState& s);

}  // namespace ductflow
