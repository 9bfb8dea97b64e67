// The single store of a run's physics: grid and geometry, node fields, face
// mass fluxes, the coefficient arrays of the equation being assembled and
// the run control values. The linear solvers' work storage is not here but
// the run's (solver/solver_work.h).
//
// Indexing follows the solver's own convention: indices start at 1. Node
// (i, j) is element ij = rowStart[i] + j of every node array, with
// rowStart[i] = (i-1)*nj; east, west, north and south neighbours are ij+nj,
// ij-nj, ij+1 and ij-1. Interior nodes are i = 2..iEnd, j = 2..jEnd.
//
// Arrays are sized once from the grid (allocate) and never resized. Element
// 0 of every array is unused, so that index arithmetic reads as written in
// the discretisation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ductflow {

// Solved variables; every per-variable array has its slot at these indices.
enum VarId : int { U = 1, V = 2, P = 3, T = 4 };

using Field = std::vector<float>;
using PerVar = std::array<float, 5>;  // slots U..T, slot 0 unused

// What acts on a wall's cells in the temperature equation.
enum class WallKind : int { AsWithoutFile = 0, Temperature = 1, HeatFlux = 2, Adiabatic = 3 };

// One stretch of a wall as the wall file states it: a kind acting on the
// cells whose centre lies in [xStart, xEnd], with a value constant along it
// or interpolated between stations.
struct WallStretch {
  WallKind kind = WallKind::AsWithoutFile;
  float value = 0, xStart = 0, xEnd = 0;
  std::vector<float> stationX, stationValue;  // empty: value constant along the stretch
};

// One wall's condition as the wall file states it, and the condition of
// each of its cells (i = 2..iEnd), resolved once at set-up: the kind acting
// on the cell (Adiabatic outside the heated stretches; AsWithoutFile only
// on the south wall, isothermal at its boundary node temperature) and the
// wall temperature or the heat flux into the fluid at the cell centre. A
// wall of one record has one stretch, whose range only a temperature or a
// heat flux uses; a wall given as a sequence of stretches (inStretches) has
// each act on its own range.
struct WallCondition {
  bool inStretches = false;
  std::vector<WallStretch> stretches;
  std::vector<WallKind> cellKind;  // 1..ni
  std::vector<float> cellValue;    // 1..ni
};

// What a solid block does in the temperature equation: no heat crosses its
// faces, it is held at a given temperature, or it conducts with a given
// conductivity relative to the fluid's.
enum class BlockHeat : int { Insulated = 0, Temperature = 1, Conducting = 2 };

// One solid rectangle of the block file, in the grid's coordinates; the
// cells whose centre lies in it are solid.
struct SolidBlock {
  float xStart = 0, xEnd = 0, yStart = 0, yEnd = 0;
  BlockHeat heat = BlockHeat::Insulated;
  float value = 0;  // the temperature, or the relative conductivity
  int line = 0;     // of the block file, for the messages
};

// A face between two interior nodes with a solid cell on at least one side;
// `low` is its west or south node, `high` = low + nj (an east face) or
// low + 1 (a north face).
struct BlockFace {
  int low = 0, high = 0;
  int i = 0, j = 0;  // of the low node
  bool east = false;
};

// A boundary node whose linear extrapolation from the two nearest interior
// nodes would reach into a solid cell: it takes the value of the nearest
// interior node instead.
struct BlockEdgeNode {
  int boundary = 0, nearest = 0;
};

struct SolverState {
  // ---- GridGeometry ------------------------------------------------------
  int ni = 0, nj = 0;
  int iEnd = 0, jEnd = 0;
  int nodeCount = 0;
  std::vector<int> rowStart;              // 1..ni
  std::vector<float> x, xNode, fracX;     // 1..ni
  std::vector<float> y, yNode, fracY, r;  // 1..nj

  // ---- FlowFields (node arrays, 1..nodeCount) ------------------------------
  // pCorr holds the pressure correction of the last outer iteration. Its
  // corners are never written and stay at their initial zero, so at a
  // corner reference node the pressure moves by the full correction.
  Field u, v, p, pCorr, t;
  Field massFluxE, massFluxN;
  Field dpdx, dpdy;
  Field uOld, vOld, tOld;
  Field uOlder, vOlder, tOlder;

  // ---- CoefficientArrays (node arrays) -----------------------------------
  // rhsV: the source of the v equation while the momentum equations are
  // assembled.
  Field aE, aW, aN, aS, aP, rhs, rhsV;
  // Reciprocal central coefficients of the last momentum step, for the face
  // velocities and velocity corrections of the pressure correction. While
  // the momentum equations are assembled, the same arrays collect the parts
  // of the central coefficients that the face loops do not give.
  Field invCentralU, invCentralV;
  // With SIMPLEC only (sized by setSimplecCoupling, else empty): the sums of
  // the neighbour coefficients of the last momentum step, the same for u
  // and v, for the velocity corrections of the pressure correction (see
  // solveMomentum).
  Field linkSums;
  // With a pseudo time step only (sized by setPseudoTimeStep, else empty):
  // each node's pseudo time term of the last momentum step, the same for u
  // and v, so that the face velocities of the pressure correction can leave
  // it out (see solvePressureCorrection).
  Field pseudoTerms;

  // ---- Wall conditions of the temperature equation -------------------------
  // Set only when the optional wall file is present (hasWallFile); without
  // it the south wall is isothermal at its stored boundary temperatures and
  // the north wall adiabatic, as the walls' kind 0.
  bool hasWallFile = false;
  WallCondition southWall, northWall;

  // ---- Solid blocks and the inlet profile ---------------------------------
  // Set only when the optional block file is present (hasBlocks); without
  // it no step looks at any of these. cellBlock (1..nodeCount) holds the
  // number of the block (from 1) whose solid covers an interior cell, 0 for
  // fluid and for every boundary node. The lists are formed once at set-up
  // so that the equation steps visit only the cells and faces around the
  // blocks.
  bool hasBlocks = false;
  bool developedInlet = false;
  std::vector<SolidBlock> blocks;
  std::vector<int> cellBlock;
  std::vector<int> solidCells;      // interior solid cells, in node order
  std::vector<int> blockNearCells;  // fluid cells with a solid face neighbour, in node order
  std::vector<BlockFace> blockFaces;
  std::vector<BlockEdgeNode> blockEdgeNodes;

  // ---- Physical parameters and inlet total -------------------------------
  float density = 0, viscosity = 0, prandtl = 0, invPrandtl = 0;
  float expansionCoef = 0, gravityX = 0, gravityY = 0, refTemperature = 0;
  float inletMassFlux = 0;

  // ---- RunControl ----------------------------------------------------------
  bool readRestart = false, writeUnsteady = false, traceSolver = false;
  bool axisymmetric = false, printInitial = false, printFinal = false;
  bool unsteady = false;
  std::array<bool, 5> solve{};
  PerVar relaxFactor{}, blend{}, innerTol{}, residual{};
  // Whether the equation steps form the round-off level of each residual
  // (equations/round_off.h) before they solve, and the levels last formed.
  bool measureRoundOff = false;
  std::array<double, 5> roundOff{};
  std::array<int, 5> innerSweeps{};
  float sipAlpha = 0;
  int maxOuter = 0;
  float convergenceLimit = 0, divergenceLimit = 0;
  int monI = 0, monJ = 0, monIJ = 0;
  int refI = 0, refJ = 0;
  int timeStep = 0, numTimeSteps = 0, outputEvery = 0;
  float time = 0, dt = 0, invDt = 0, timeBlend = 0;

  // Values only the set-up uses.
  std::string title;  // 80 characters, blank-padded
  float hotWallTemp = 0, coldWallTemp = 0;
  float uInit = 0, vInit = 0, pInit = 0, tInit = 0;
  float lidVelocity = 0, period = 0;

  // ---- The pressure-correction solver the user chose ----------------------
  // False: the strongly implicit procedure, as for every other variable.
  // True: the multigrid solve (its work storage is the run's, in
  // solver/solver_work.h, as the strongly implicit solver's).
  bool pressureMultigrid = false;

  // ---- The coupling of pressure and velocities the user chose -------------
  // False: SIMPLE, the velocity corrections from the reciprocal central
  // coefficients. True: SIMPLEC, from the reciprocal of the central
  // coefficient less the neighbour coefficients (see solveMomentum). Set
  // through setSimplecCoupling.
  bool simplecCoupling = false;

  // ---- The relaxation of the momentum equations the user chose ------------
  // 0: the control file's factors for u and v. Positive: a pseudo time step
  // (in the case's time units) in their place; each node's central
  // coefficient gains density * volume / pseudoTimeStep, and its source that
  // times the current velocity (see solveMomentum).
  float pseudoTimeStep = 0.0f;
  // Positive: the pseudo time step is each cell's own, this local
  // Courant-type number times the reciprocal of the cell's rates of
  // convection and diffusion (equations/pseudo_time_step.h); pseudoTimeStep
  // is then 0.
  float pseudoCourant = 0.0f;

  // Sizes every grid and node array for an ni x nj grid, all zero. Called once, by the grid reader;
  // no array changes size afterwards.
  void allocate(int niNodes, int njNodes);
  // The number of node arrays allocate() sizes.
  static constexpr int kNodeArrays = 24;

  // Chooses the coupling (simplecCoupling) and sizes linkSums for it, once
  // at set-up, after allocate: a node array with SIMPLEC, none without.
  void setSimplecCoupling(bool simplec);

  // Sets the relaxation by pseudo time (pseudoTimeStep, pseudoCourant) and
  // sizes pseudoTerms for it, once at set-up, after allocate: a node array
  // where either is positive, none where both are 0 (the factors).
  void setPseudoTimeStep(float step, float courant);

  int node(int i, int j) const { return rowStart[static_cast<std::size_t>(i)] + j; }

  // The conductivity of node ij relative to the fluid's: a conducting
  // block's for its cells, 1 for every other node (every node without
  // blocks).
  float conductivityRatio(int ij) const;
};

}  // namespace ductflow
