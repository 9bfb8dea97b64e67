#include "equations/temperature_boundaries.h"

#include <cstddef>

#include "state/equation_view.h"

namespace ductflow {

namespace {

// Distance from the node of the cell row jCell to the wall node of row jWall.
float wallDistance(const EquationView& e, int jWall, int jCell) {
  return jWall < jCell ? e.yNode[jCell] - e.yNode[jWall] : e.yNode[jWall] - e.yNode[jCell];
}

// The conditions of the wall file on one wall: the cells of row `jCell`
// next to the boundary row `jWall`, whose face has the radius r(jFace).
// A wall temperature conducts from the boundary node over the distance from
// the node to the wall, a heat flux enters through the face area, and an
// adiabatic cell adds nothing and copies its temperature to the boundary.
void applyWallConditions(SolverState& s, const EquationView& e, const WallCondition& w, int jWall,
                         int jCell, int jFace) {
  const float diffusivity = s.viscosity * s.invPrandtl;
  const float distance = wallDistance(e, jWall, jCell);
  for (int i = 2; i <= e.iEnd; ++i) {
    const int ij = e.node(i, jCell);
    const int ijB = e.node(i, jWall);
    const auto column = static_cast<std::size_t>(i);
    const float value = w.cellValue[column];
    switch (w.cellKind[column]) {
      case WallKind::AsWithoutFile:
      case WallKind::Temperature: {
        if (w.cellKind[column] == WallKind::Temperature) e.t[ijB] = value;
        const float cond = diffusivity * (e.x[i] - e.x[i - 1]) * e.r[jFace] / distance;
        e.aP[ij] += cond;
        e.rhs[ij] += cond * e.t[ijB];
        break;
      }
      case WallKind::HeatFlux:
        e.rhs[ij] += value * e.northArea(i, jFace);
        break;
      case WallKind::Adiabatic:
        e.t[ijB] = e.t[ij];
        break;
    }
  }
}

void setFluxTemperatures(SolverState& s, const EquationView& e, const WallCondition& w, int jWall,
                         int jCell) {
  const float distance = wallDistance(e, jWall, jCell);
  for (int i = 2; i <= e.iEnd; ++i) {
    const auto column = static_cast<std::size_t>(i);
    if (w.cellKind[column] != WallKind::HeatFlux) continue;
    // q = (viscosity / Prandtl) (tWall - tCell) / distance
    e.t[e.node(i, jWall)] =
        e.t[e.node(i, jCell)] + w.cellValue[column] * distance / (s.viscosity * s.invPrandtl);
  }
}

}  // namespace

//  1. South boundary: without the wall file an isothermal wall at the
//     stored boundary temperatures t(i,1), conducting over half a cell; on
//     the axis (r(1) = 0) the term vanishes and the boundary is a symmetry
//     line. With the file, the south record's conditions.
//  2. North boundary: without the wall file adiabatic, the boundary
//     temperatures copies of the adjacent cells'. With the file, the north
//     record's conditions.
//  3. Inlet: diffusion and the inflow of the inlet temperatures.
//  4. Outlet: zero gradient.
void applyTemperatureBoundaries(SolverState& s) {
  const EquationView e(s);
  const float viscosity = s.viscosity;
  const float invPrandtl = s.invPrandtl;

  // 1. and 2.
  if (s.hasWallFile) {
    applyWallConditions(s, e, s.southWall, 1, 2, 1);
    applyWallConditions(s, e, s.northWall, e.nj, e.jEnd, e.jEnd);
  } else {
    for (int i = 2; i <= e.iEnd; ++i) {
      const int ij = e.node(i, 2);
      const float cond =
          viscosity * invPrandtl * (e.x[i] - e.x[i - 1]) * e.r[1] / (e.yNode[2] - e.yNode[1]);
      e.aP[ij] += cond;
      e.rhs[ij] += cond * e.t[e.node(i, 1)];
    }
    for (int i = 2; i <= e.iEnd; ++i) e.t[e.node(i, e.nj)] = e.t[e.node(i, e.jEnd)];
  }

  // 3.
  for (int j = 2; j <= e.jEnd; ++j) {
    const int ij = e.node(2, j);
    const int ijB = e.node(1, j);
    const float dW = viscosity * invPrandtl * (e.y[j] - e.y[j - 1]) * (e.r[j - 1] + e.r[j]) * 0.5f /
                     (e.xNode[2] - e.xNode[1]);
    const float cW = dW + e.massFluxE[ijB];
    e.aP[ij] = e.aP[ij] + cW;
    e.rhs[ij] = e.rhs[ij] + cW * e.t[ijB];
  }

  // 4.
  for (int j = 2; j <= e.jEnd; ++j) e.t[e.node(e.ni, j)] = e.t[e.node(e.iEnd, j)];
}

void setFluxWallTemperatures(SolverState& s) {
  const EquationView e(s);
  setFluxTemperatures(s, e, s.southWall, 1, 2);
  setFluxTemperatures(s, e, s.northWall, e.nj, e.jEnd);
}

}  // namespace ductflow
