#include "output/post_process.h"

#include <cstddef>

#include "records/run_summary.h"
#include "records/text_output.h"
#include "state/equation_view.h"

namespace ductflow {

namespace {

std::size_t at(int index) { return static_cast<std::size_t>(index); }

// Diffusive heat flow through one boundary, counted in -x, between the
// node columns iLow and iHigh = iLow + 1 (1 and 2 at the west boundary, iEnd
// and ni at the east one): sum over the rows of the face's conductance times
// t(iHigh) - t(iLow).
float boundaryHeatFlow(const SolverState& s, const EquationView& e, int iLow, int iHigh) {
  float heatFlow = 0.0f;
  for (int j = 2; j <= e.jEnd; ++j) {
    const int ijLow = e.node(iLow, j);
    const int ijHigh = e.node(iHigh, j);
    const float faceCoef =
        s.viscosity * s.invPrandtl * e.eastArea(j) / (e.xNode[iHigh] - e.xNode[iLow]);
    heatFlow = heatFlow + (e.t[ijHigh] - e.t[ijLow]) * faceCoef;
  }
  return heatFlow;
}

// Heat flow into the fluid through one wall of the wall file, the
// boundary row jWall next to the cell row jCell, the face at radius
// r(jFace): a heat flux enters as given, a wall temperature by conduction
// from the boundary node to the cell node; adiabatic cells add nothing.
float wallHeatFlow(const SolverState& s, const EquationView& e, const WallCondition& w, int jWall,
                   int jCell, int jFace) {
  const float distance =
      jWall < jCell ? e.yNode[jCell] - e.yNode[jWall] : e.yNode[jWall] - e.yNode[jCell];
  float heatFlow = 0.0f;
  for (int i = 2; i <= e.iEnd; ++i) {
    const float faceArea = e.northArea(i, jFace);
    switch (w.cellKind[at(i)]) {
      case WallKind::AsWithoutFile:
      case WallKind::Temperature: {
        // A conducting block at the wall takes the heat with its own
        // conductivity (the ratio is 1 for fluid cells).
        const float faceCoef = s.viscosity * s.invPrandtl * faceArea / distance *
                               s.conductivityRatio(e.node(i, jCell));
        heatFlow = heatFlow + (e.t[e.node(i, jWall)] - e.t[e.node(i, jCell)]) * faceCoef;
        break;
      }
      case WallKind::HeatFlux:
        heatFlow = heatFlow + w.cellValue[at(i)] * faceArea;
        break;
      case WallKind::Adiabatic:
        break;
    }
  }
  return heatFlow;
}

}  // namespace

void postProcess(RecordSink& listing, SolverState& s) {
  const EquationView e(s);
  writeFreeFormat(listing, {"  "});

  SummaryFigures figures;
  figures.timeStep = s.timeStep;
  figures.time = s.time;
  if (s.solve[T]) {
    figures.heatFlows = true;
    figures.west = boundaryHeatFlow(s, e, 1, 2);
    figures.east = boundaryHeatFlow(s, e, e.iEnd, e.ni);
    writeFreeFormat(listing, {"  HEAT FLUX THROUGH WEST WALL: ", figures.west});
    writeFreeFormat(listing, {"  HEAT FLUX THROUGH EAST WALL: ", figures.east});
    // The wall file's walls, counted into the fluid.
    if (s.hasWallFile) {
      figures.wallHeatFlows = true;
      figures.south = wallHeatFlow(s, e, s.southWall, 1, 2, 1);
      figures.north = wallHeatFlow(s, e, s.northWall, e.nj, e.jEnd, e.jEnd);
      writeFreeFormat(listing, {"  HEAT FLUX THROUGH SOUTH WALL:", figures.south});
      writeFreeFormat(listing, {"  HEAT FLUX THROUGH NORTH WALL:", figures.north});
    }
  }

  // Stream function at the cell corners (x(i), y(j)), i = 1..iEnd,
  // j = 1..jEnd: zero at the south end of the inlet, rising by the east-face
  // flux of each row up a grid line x(i), falling by the flux through the
  // south boundary from one grid line to the next. Only its extremes are
  // wanted, so it is integrated one grid line at a time, each value met in
  // the order i outer, j inner (which decides between equal extremes), and
  // nothing of it is stored.
  float psiMin = 1e20f;
  float psiMax = -1e20f;
  auto meet = [&](float value) {
    if (psiMin > value) psiMin = value;
    if (psiMax < value) psiMax = value;
  };
  float psiSouth = 0.0f;  // at (x(i), y(1))
  for (int i = 1; i <= e.iEnd; ++i) {
    if (i > 1) psiSouth = psiSouth - e.massFluxN[e.node(i, 1)];
    float psi = psiSouth;
    meet(psi);
    for (int j = 2; j <= e.jEnd; ++j) {
      psi = psi + e.massFluxE[e.node(i, j)];
      meet(psi);
    }
  }

  writeFreeFormat(listing, {"  "});
  writeFreeFormat(listing, {"  MAXIMUM STREAMFUNCTION VALUE:  ", psiMax});
  writeFreeFormat(listing, {"  MINIMUM STREAMFUNCTION VALUE:  ", psiMin});

  // The mass flows through the inlet and the outlet faces, for the run
  // summary.
  figures.psiMax = psiMax;
  figures.psiMin = psiMin;
  for (int j = 2; j <= e.jEnd; ++j) {
    figures.inflow = figures.inflow + e.massFluxE[e.node(1, j)];
    figures.outflow = figures.outflow + e.massFluxE[e.node(e.iEnd, j)];
  }
  noteSummaryFigures(figures);
}

}  // namespace ductflow
