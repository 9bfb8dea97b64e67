#include "equations/solid_blocks.h"

#include <cstddef>

#include "state/equation_view.h"

namespace ductflow {

namespace {

std::size_t at(int index) { return static_cast<std::size_t>(index); }

bool solid(const SolverState& s, int ij) { return s.cellBlock[at(ij)] != 0; }

const SolidBlock& blockAt(const SolverState& s, int ij) {
  return s.blocks[at(s.cellBlock[at(ij)] - 1)];
}

// Column and row of node ij.
int columnOf(const SolverState& s, int ij) { return (ij - 1) / s.nj + 1; }
int rowOf(const SolverState& s, int ij) { return ij - s.rowStart[at(columnOf(s, ij))]; }

// A face of a solid cell seen from its two sides: the face's area, the
// distances from the low and the high node to it, and the links of the
// coefficient arrays that join the two nodes.
struct FaceSides {
  float area, dLow, dHigh;
  float* linkLow;   // aE or aN of the low node
  float* linkHigh;  // aW or aS of the high node
};

FaceSides sidesOf(const EquationView& e, const BlockFace& f) {
  if (f.east) {
    return {e.eastArea(f.j), e.x[f.i] - e.xNode[f.i], e.xNode[f.i + 1] - e.x[f.i], &e.aE[f.low],
            &e.aW[f.high]};
  }
  return {e.northArea(f.i, f.j), e.y[f.j] - e.yNode[f.j], e.yNode[f.j + 1] - e.y[f.j], &e.aN[f.low],
          &e.aS[f.high]};
}

// The pressure on a face of fluid cell ij: interpolated linearly from the
// two nodes, or, where the neighbour across the face is solid, extrapolated
// linearly from the cell and the fluid cell beyond it on the other side, as
// the boundary extrapolation does at the duct's walls (the cell's own value
// where the other side has no interior fluid cell). `toward` and `away` are
// the neighbours' index offsets, `wToward` the interpolation weight of the
// neighbour across the face, `wExtra` the extrapolation factor.
float facePressure(const SolverState& s, const float* p, int ij, int toward, int away,
                   bool awayInterior, float wToward, float wExtra) {
  const int across = ij + toward;
  if (!solid(s, across)) {
    return (1.0f - wToward) * p[ij] + wToward * p[across];
  }
  const int beyond = ij + away;
  if (!awayInterior || solid(s, beyond)) return p[ij];
  return p[ij] + (p[ij] - p[beyond]) * wExtra;
}

// Whether a duct wall conducts heat into the cell of column i next to it
// (a wall temperature or, without the wall file, the south wall's
// isothermal nodes).
bool wallConducts(const SolverState& s, bool south, int i) {
  if (!s.hasWallFile) return south;
  const WallKind kind = (south ? s.southWall : s.northWall).cellKind[at(i)];
  return kind == WallKind::AsWithoutFile || kind == WallKind::Temperature;
}

}  // namespace

void resolveBlockCells(SolverState& s) {
  const std::size_t nodes = at(s.nodeCount) + 1;
  s.cellBlock.assign(nodes, 0);
  for (std::size_t k = 0; k < s.blocks.size(); ++k) {
    const SolidBlock& b = s.blocks[k];
    for (int i = 2; i <= s.iEnd; ++i) {
      const float xc = s.xNode[at(i)];
      if (xc < b.xStart || xc > b.xEnd) continue;
      for (int j = 2; j <= s.jEnd; ++j) {
        const float yc = s.yNode[at(j)];
        if (yc >= b.yStart && yc <= b.yEnd) s.cellBlock[at(s.node(i, j))] = static_cast<int>(k) + 1;
      }
    }
  }

  s.solidCells.clear();
  s.blockNearCells.clear();
  s.blockFaces.clear();
  s.blockEdgeNodes.clear();
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const int ij = s.node(i, j);
      if (solid(s, ij)) {
        s.solidCells.push_back(ij);
        continue;
      }
      const bool near = (i > 2 && solid(s, ij - s.nj)) || (i < s.iEnd && solid(s, ij + s.nj)) ||
                        (j > 2 && solid(s, ij - 1)) || (j < s.jEnd && solid(s, ij + 1));
      if (near) s.blockNearCells.push_back(ij);
    }
  }
  for (int i = 2; i <= s.iEnd - 1; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const int ij = s.node(i, j);
      if (solid(s, ij) || solid(s, ij + s.nj)) s.blockFaces.push_back({ij, ij + s.nj, i, j, true});
    }
  }
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd - 1; ++j) {
      const int ij = s.node(i, j);
      if (solid(s, ij) || solid(s, ij + 1)) s.blockFaces.push_back({ij, ij + 1, i, j, false});
    }
  }
  // The boundary node, the nearest interior node and the next one inward
  // (0 where the grid has a single interior node across).
  auto edge = [&](int boundary, int nearest, int next) {
    if (solid(s, nearest) || (next != 0 && solid(s, next))) {
      s.blockEdgeNodes.push_back({boundary, nearest});
    }
  };
  for (int i = 2; i <= s.iEnd; ++i) {
    edge(s.node(i, 1), s.node(i, 2), s.jEnd > 2 ? s.node(i, 3) : 0);
    edge(s.node(i, s.nj), s.node(i, s.jEnd), s.jEnd > 2 ? s.node(i, s.jEnd - 1) : 0);
  }
  for (int j = 2; j <= s.jEnd; ++j) {
    edge(s.node(1, j), s.node(2, j), s.iEnd > 2 ? s.node(3, j) : 0);
    edge(s.node(s.ni, j), s.node(s.iEnd, j), s.iEnd > 2 ? s.node(s.iEnd - 1, j) : 0);
  }
}

void extrapolateAroundBlocks(SolverState& s, Field& field) {
  for (const BlockEdgeNode& n : s.blockEdgeNodes) field[at(n.boundary)] = field[at(n.nearest)];
}

void applyBlocksToMomentum(SolverState& s) {
  const EquationView e(s);
  const float viscosity = s.viscosity;
  float* centralPartU = s.invCentralU.data();
  float* centralPartV = s.invCentralV.data();
  float* rhsV = s.rhsV.data();
  float* dpdx = s.dpdx.data();
  float* dpdy = s.dpdy.data();
  const float* p = s.p.data();

  // Faces: no link; a face between fluid and solid is a wall at rest for the
  // velocity along it, as the duct's walls are for u, and takes no normal
  // stress.
  for (const BlockFace& f : s.blockFaces) {
    const FaceSides side = sidesOf(e, f);
    *side.linkLow = 0.0f;
    *side.linkHigh = 0.0f;
    const bool lowSolid = solid(s, f.low), highSolid = solid(s, f.high);
    if (lowSolid == highSolid) continue;
    const int fluid = lowSolid ? f.high : f.low;
    const float distance = lowSolid ? side.dHigh : side.dLow;
    const float cond = side.area * viscosity / distance;
    (f.east ? centralPartV : centralPartU)[fluid] += cond;
  }

  // The pressure gradient of the fluid cells next to blocks, from the face
  // pressures extrapolated on their solid sides; the source takes the
  // difference to the gradient the cell loop used.
  for (const int ij : s.blockNearCells) {
    const int i = columnOf(s, ij), j = rowOf(s, ij);
    const float dx = e.x[i] - e.x[i - 1];
    const float dy = e.y[j] - e.y[j - 1];
    const float vol = (e.r[j - 1] + e.r[j]) * 0.5f * dy * dx;
    const bool westInterior = i > 2, eastInterior = i < e.iEnd;
    const bool southInterior = j > 2, northInterior = j < e.jEnd;
    const float pFaceE =
        facePressure(s, p, ij, e.nj, -e.nj, westInterior, e.fracX[i], 1.0f - e.fracX[i - 1]);
    const float pFaceW =
        facePressure(s, p, ij, -e.nj, e.nj, eastInterior, 1.0f - e.fracX[i - 1], e.fracX[i]);
    const float pFaceN =
        facePressure(s, p, ij, 1, -1, southInterior, e.fracY[j], 1.0f - e.fracY[j - 1]);
    const float pFaceS =
        facePressure(s, p, ij, -1, 1, northInterior, 1.0f - e.fracY[j - 1], e.fracY[j]);
    const float gradX = (pFaceE - pFaceW) / dx;
    const float gradY = (pFaceN - pFaceS) / dy;
    e.rhs[ij] += (dpdx[ij] - gradX) * vol;
    rhsV[ij] += (dpdy[ij] - gradY) * vol;
    dpdx[ij] = gradX;
    dpdy[ij] = gradY;
  }

  // Solid cells: u = v = 0 (their velocities are 0 from the start, and the
  // rows keep them so whatever the relaxation).
  for (const int ij : s.solidCells) {
    centralPartU[ij] = 1.0f;
    centralPartV[ij] = 1.0f;
    e.rhs[ij] = 0.0f;
    rhsV[ij] = 0.0f;
    dpdx[ij] = 0.0f;
    dpdy[ij] = 0.0f;
  }
}

void closeBlockFaces(SolverState& s) {
  const EquationView e(s);
  float* massFluxE = s.massFluxE.data();
  float* massFluxN = s.massFluxN.data();
  for (const BlockFace& f : s.blockFaces) {
    const FaceSides side = sidesOf(e, f);
    *side.linkLow = 0.0f;
    *side.linkHigh = 0.0f;
    (f.east ? massFluxE : massFluxN)[f.low] = 0.0f;
  }
  for (const int ij : s.solidCells) {
    s.invCentralU[at(ij)] = 0.0f;
    s.invCentralV[at(ij)] = 0.0f;
  }
}

void isolateBlockCells(SolverState& s) {
  for (const int ij : s.solidCells) {
    s.aP[at(ij)] = 1.0f;
    s.rhs[at(ij)] = 0.0f;
  }
}

void fillBlockCorrections(SolverState& s) {
  float* pCorr = s.pCorr.data();
  for (const int ij : s.solidCells) {
    const int i = columnOf(s, ij), j = rowOf(s, ij);
    float sum = 0.0f;
    int count = 0;
    auto take = [&](bool interior, int nb) {
      if (interior && !solid(s, nb)) {
        sum += pCorr[nb];
        ++count;
      }
    };
    take(i > 2, ij - s.nj);
    take(i < s.iEnd, ij + s.nj);
    take(j > 2, ij - 1);
    take(j < s.jEnd, ij + 1);
    pCorr[ij] = count > 0 ? sum / static_cast<float>(count) : 0.0f;
  }
  extrapolateAroundBlocks(s, s.pCorr);
}

void clearBlockPressures(SolverState& s) {
  for (const int ij : s.solidCells) s.p[at(ij)] = 0.0f;
}

void applyBlocksToEnergyLinks(SolverState& s) {
  const EquationView e(s);
  const float diffusivity = s.viscosity * s.invPrandtl;
  float* t = s.t.data();

  for (const BlockFace& f : s.blockFaces) {
    const FaceSides side = sidesOf(e, f);
    *side.linkLow = 0.0f;
    *side.linkHigh = 0.0f;
    const bool lowSolid = solid(s, f.low), highSolid = solid(s, f.high);
    const BlockHeat lowHeat = lowSolid ? blockAt(s, f.low).heat : BlockHeat::Conducting;
    const BlockHeat highHeat = highSolid ? blockAt(s, f.high).heat : BlockHeat::Conducting;
    if (lowHeat == BlockHeat::Insulated || highHeat == BlockHeat::Insulated) continue;
    const float kLow = diffusivity * s.conductivityRatio(f.low);
    const float kHigh = diffusivity * s.conductivityRatio(f.high);
    if (lowHeat == BlockHeat::Conducting && highHeat == BlockHeat::Conducting) {
      // Conductances in series from node to face to node: the harmonic mean
      // of the two conductivities, weighted by the distances.
      const float link = -(side.area / (side.dLow / kLow + side.dHigh / kHigh));
      *side.linkLow = link;
      *side.linkHigh = link;
      continue;
    }
    // A held block's face is a wall at its temperature for the side that
    // conducts, over the distance from that side's node to the face.
    if (lowHeat == BlockHeat::Conducting) {
      const float cond = kLow * side.area / side.dLow;
      e.aP[f.low] += cond;
      e.rhs[f.low] += cond * blockAt(s, f.high).value;
    } else if (highHeat == BlockHeat::Conducting) {
      const float cond = kHigh * side.area / side.dHigh;
      e.aP[f.high] += cond;
      e.rhs[f.high] += cond * blockAt(s, f.low).value;
    }
  }

  for (const int ij : s.solidCells) {
    const SolidBlock& b = blockAt(s, ij);
    const int i = columnOf(s, ij), j = rowOf(s, ij);
    if (b.heat == BlockHeat::Conducting) {
      // The duct's walls conduct into the block with its conductivity: the
      // wall terms (given with the fluid's) are scaled up to it.
      const float extra = b.value - 1.0f;
      if (j == 2 && wallConducts(s, true, i)) {
        const float cond = diffusivity * (e.x[i] - e.x[i - 1]) * e.r[1] / (e.yNode[2] - e.yNode[1]);
        e.aP[ij] += extra * cond;
        e.rhs[ij] += extra * cond * t[s.node(i, 1)];
      }
      if (j == e.jEnd && wallConducts(s, false, i)) {
        const float cond =
            diffusivity * (e.x[i] - e.x[i - 1]) * e.r[e.jEnd] / (e.yNode[e.nj] - e.yNode[e.jEnd]);
        e.aP[ij] += extra * cond;
        e.rhs[ij] += extra * cond * t[s.node(i, e.nj)];
      }
      // A block on the inlet closes it: the term the inlet gave is taken
      // back, and the boundary node copies the cell, an insulated wall.
      if (i == 2) {
        const int ijB = s.node(1, j);
        const float dW = diffusivity * (e.y[j] - e.y[j - 1]) * (e.r[j - 1] + e.r[j]) * 0.5f /
                         (e.xNode[2] - e.xNode[1]);
        e.aP[ij] -= dW;
        e.rhs[ij] -= dW * t[ijB];
        t[ijB] = t[ij];
      }
    } else if (i == 2) {
      t[s.node(1, j)] = t[ij];
    }
  }
}

void applyBlocksToEnergyRows(SolverState& s) {
  for (const int ij : s.solidCells) {
    const SolidBlock& b = blockAt(s, ij);
    if (b.heat == BlockHeat::Conducting) continue;
    s.aP[at(ij)] = 1.0f;
    s.rhs[at(ij)] = b.heat == BlockHeat::Temperature ? b.value : s.t[at(ij)];
    s.aE[at(ij)] = s.aW[at(ij)] = s.aN[at(ij)] = s.aS[at(ij)] = 0.0f;
  }
}

void setBlockFluxWallTemperatures(SolverState& s) {
  const float diffusivity = s.viscosity * s.invPrandtl;
  auto wall = [&](const WallCondition& w, int jWall, int jCell) {
    const float distance = jWall < jCell ? s.yNode[at(jCell)] - s.yNode[at(jWall)]
                                         : s.yNode[at(jWall)] - s.yNode[at(jCell)];
    for (int i = 2; i <= s.iEnd; ++i) {
      const int ij = s.node(i, jCell);
      if (w.cellKind[at(i)] != WallKind::HeatFlux || !solid(s, ij)) continue;
      if (blockAt(s, ij).heat != BlockHeat::Conducting) continue;
      s.t[at(s.node(i, jWall))] =
          s.t[at(ij)] + w.cellValue[at(i)] * distance / (diffusivity * s.conductivityRatio(ij));
    }
  };
  wall(s.southWall, 1, 2);
  wall(s.northWall, s.nj, s.jEnd);
}

float blockHeatFlow(const SolverState& s, int block) {
  const float diffusivity = s.viscosity * s.invPrandtl;
  const SolidBlock& b = s.blocks[at(block - 1)];
  if (b.heat == BlockHeat::Insulated) return 0.0f;
  float heatFlow = 0.0f;
  for (const BlockFace& f : s.blockFaces) {
    const bool lowIn = s.cellBlock[at(f.low)] == block;
    const bool highIn = s.cellBlock[at(f.high)] == block;
    const int fluid = lowIn ? f.high : f.low;
    if (lowIn == highIn || solid(s, fluid)) continue;
    const std::size_t i = at(f.i), j = at(f.j);
    const float area = f.east ? (s.y[j] - s.y[j - 1]) * (s.r[j - 1] + s.r[j]) * 0.5f
                              : (s.x[i] - s.x[i - 1]) * s.r[j];
    const float dLow = f.east ? s.x[i] - s.xNode[i] : s.y[j] - s.yNode[j];
    const float dHigh = f.east ? s.xNode[i + 1] - s.x[i] : s.yNode[j + 1] - s.y[j];
    const float dFluid = lowIn ? dHigh : dLow;
    const float dBlock = lowIn ? dLow : dHigh;
    const float tBlock =
        b.heat == BlockHeat::Temperature ? b.value : s.t[at(lowIn ? f.low : f.high)];
    const float cond = b.heat == BlockHeat::Temperature
                           ? diffusivity * area / dFluid
                           : area / (dFluid / diffusivity + dBlock / (diffusivity * b.value));
    heatFlow = heatFlow + cond * (tBlock - s.t[at(fluid)]);
  }
  return heatFlow;
}

}  // namespace ductflow
