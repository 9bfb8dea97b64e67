#include "equations/temperature_boundaries.h"

#include <cstddef>

namespace ductflow {

namespace {

std::size_t at(int index) { return static_cast<std::size_t>(index); }

// Distance from the node of the cell row jCell to the wall node of row jWall.
float wallDistance(const SolverState& s, int jWall, int jCell) {
  return jWall < jCell ? s.yNode[at(jCell)] - s.yNode[at(jWall)]
                       : s.yNode[at(jWall)] - s.yNode[at(jCell)];
}

// The conditions of the wall file on one wall: the cells of row `jCell`
// next to the boundary row `jWall`, whose face has the radius r(jFace).
// A wall temperature conducts from the boundary node over the distance from
// the node to the wall, a heat flux enters through the face area, and an
// adiabatic cell adds nothing and copies its temperature to the boundary.
void applyWallConditions(SolverState& s, const WallCondition& w, int jWall, int jCell, int jFace) {
  float* t = s.t.data();
  float* aP = s.aP.data();
  float* rhs = s.rhs.data();
  const float distance = wallDistance(s, jWall, jCell);
  for (int i = 2; i <= s.iEnd; ++i) {
    const int ip = s.node(i, jCell);
    const int ib = s.node(i, jWall);
    const float value = w.cellValue[at(i)];
    switch (w.cellKind[at(i)]) {
      case WallKind::AsWithoutFile:
      case WallKind::Temperature: {
        if (w.cellKind[at(i)] == WallKind::Temperature) t[ib] = value;
        const float cond =
            s.viscosity * s.invPrandtl * (s.x[at(i)] - s.x[at(i - 1)]) * s.r[at(jFace)] / distance;
        aP[ip] += cond;
        rhs[ip] += cond * t[ib];
        break;
      }
      case WallKind::HeatFlux:
        rhs[ip] += value * ((s.x[at(i)] - s.x[at(i - 1)]) * s.r[at(jFace)]);
        break;
      case WallKind::Adiabatic:
        t[ib] = t[ip];
        break;
    }
  }
}

void setFluxTemperatures(SolverState& s, const WallCondition& w, int jWall, int jCell) {
  const float distance = wallDistance(s, jWall, jCell);
  for (int i = 2; i <= s.iEnd; ++i) {
    if (w.cellKind[at(i)] != WallKind::HeatFlux) continue;
    // q = (viscosity / Prandtl) (tWall - tCell) / distance
    s.t[at(s.node(i, jWall))] =
        s.t[at(s.node(i, jCell))] + w.cellValue[at(i)] * distance / (s.viscosity * s.invPrandtl);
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
  const int ni = s.ni, nj = s.nj, iEnd = s.iEnd, jEnd = s.jEnd;
  const float* x = s.x.data();
  const float* y = s.y.data();
  const float* xNode = s.xNode.data();
  const float* yNode = s.yNode.data();
  const float* r = s.r.data();
  const float* massFluxE = s.massFluxE.data();
  float* t = s.t.data();
  float* aP = s.aP.data();
  float* rhs = s.rhs.data();
  const float viscosity = s.viscosity;
  const float invPrandtl = s.invPrandtl;
  auto at = [&s](int i, int j) { return s.rowStart[static_cast<std::size_t>(i)] + j; };

  // 1. and 2.
  if (s.hasWallFile) {
    applyWallConditions(s, s.southWall, 1, 2, 1);
    applyWallConditions(s, s.northWall, nj, jEnd, jEnd);
  } else {
    for (int i = 2; i <= iEnd; ++i) {
      const int ip = at(i, 2);
      const float cond = viscosity * invPrandtl * (x[i] - x[i - 1]) * r[1] / (yNode[2] - yNode[1]);
      aP[ip] += cond;
      rhs[ip] += cond * t[at(i, 1)];
    }
    for (int i = 2; i <= iEnd; ++i) t[at(i, nj)] = t[at(i, jEnd)];
  }

  // 3.
  for (int j = 2; j <= jEnd; ++j) {
    const int ip = at(2, j);
    const int ib = at(1, j);
    const float dW = viscosity * invPrandtl * (y[j] - y[j - 1]) * (r[j - 1] + r[j]) * 0.5f /
                     (xNode[2] - xNode[1]);
    const float cW = dW + massFluxE[ib];
    aP[ip] = aP[ip] + cW;
    rhs[ip] = rhs[ip] + cW * t[ib];
  }

  // 4.
  for (int j = 2; j <= jEnd; ++j) t[at(ni, j)] = t[at(iEnd, j)];
}

void setFluxWallTemperatures(SolverState& s) {
  setFluxTemperatures(s, s.southWall, 1, 2);
  setFluxTemperatures(s, s.northWall, s.nj, s.jEnd);
}

}  // namespace ductflow
