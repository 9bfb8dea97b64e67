// Solid blocks in the equations: the cells whose centre lies in a block of
// the block file hold no flow, the faces between them and the fluid are
// walls, and in the temperature equation each block is insulated, held at a
// temperature or conducting.
//
// Every function here runs only when the state has blocks (hasBlocks), as a
// step of its own between the steps of an equation, and visits only the
// lists of cells and faces that resolveBlockCells forms; a run without the
// block file never calls one.
#pragma once

#include "state/solver_state.h"

namespace ductflow {

// The block of interior cell ij (from 1), or 0 for fluid.
inline int blockOf(const SolverState& s, int ij) {
  return s.cellBlock[static_cast<std::size_t>(ij)];
}

// Marks the solid cells of s.blocks and forms the lists of solid cells,
// fluid cells next to them, faces touching them and boundary nodes whose
// extrapolation would reach into them. Needs the geometry.
void resolveBlockCells(SolverState& s);

// After extrapolateToBoundary: boundary nodes next to a solid cell, or
// whose second interior node is solid, take the value of the nearest
// interior node.
void extrapolateAroundBlocks(SolverState& s, Field& field);

// The momentum equations, after the boundary terms and before the central
// coefficients: faces to solid cells become walls at rest (the shear of the
// velocity along the face over the distance from the node to the face, no
// link), the pressure gradient of the cells next to them takes the face
// pressure extrapolated from the fluid side, and each solid cell's rows say
// u = v = 0.
void applyBlocksToMomentum(SolverState& s);

// The pressure correction, after the face fluxes: no mass crosses a face of
// a solid cell and no link joins it; the solid cells' velocities take no
// correction.
void closeBlockFaces(SolverState& s);

// After the mass sources: each solid cell's row says pCorr = 0.
void isolateBlockCells(SolverState& s);

// After the correction is solved and extrapolated: each solid cell next to
// fluid takes the mean correction of its fluid neighbours, so that the
// fluid cells' velocity corrections see no jump at the face; the boundary
// nodes as in extrapolateAroundBlocks.
void fillBlockCorrections(SolverState& s);

// After the pressure is corrected: the solid cells' pressure stays 0.
void clearBlockPressures(SolverState& s);

// The temperature equation, after the boundary terms and before the central
// coefficients: the conductance of each face of a solid cell (none for an
// insulated block, to a held block's temperature, the harmonic mean of the
// two conductivities for a conducting one), a conducting block's own
// conductivity at the duct's walls, and no inlet where a block closes it.
void applyBlocksToEnergyLinks(SolverState& s);

// After the central coefficients: the rows of insulated and held blocks'
// cells keep their temperature.
void applyBlocksToEnergyRows(SolverState& s);

// After the temperature solve, for a run with the wall file: the wall
// temperature a heat flux implies next to a conducting block's cell, from
// the block's conductivity.
void setBlockFluxWallTemperatures(SolverState& s);

// The heat flow from block `block` (from 1) into the fluid through its
// faces with the fluid cells, in the units of the listing's heat flows.
float blockHeatFlow(const SolverState& s, int block);

}  // namespace ductflow
