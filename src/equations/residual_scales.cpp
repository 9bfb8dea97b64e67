#include "equations/residual_scales.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace ductflow {

namespace {

std::size_t at(int index) { return static_cast<std::size_t>(index); }

// The inlet's cross-section: the east face areas of the inlet column (per
// radian on an axisymmetric grid, as the mass fluxes are).
double inletSection(const SolverState& s) {
  double area = 0.0;
  for (int j = 2; j <= s.jEnd; ++j) {
    area += (static_cast<double>(s.y[at(j)]) - s.y[at(j - 1)]) *
            (static_cast<double>(s.r[at(j - 1)]) + s.r[at(j)]) * 0.5;
  }
  return area;
}

double ductHeight(const SolverState& s) {
  return static_cast<double>(s.y[at(s.jEnd)]) - s.y[at(1)];
}

// A cell of the south wall without its own condition is held at the stored
// boundary temperature, except on the axis, where nothing conducts.
bool southHeldAtBoundaryNode(const SolverState& s, int i) {
  if (s.r[1] == 0.0f) return false;
  return !s.hasWallFile || s.southWall.cellKind[at(i)] == WallKind::AsWithoutFile;
}

// The heat the walls' heat fluxes bring in or take out, each cell's taken
// as a magnitude so that heating on one wall and cooling on the other do
// not cancel.
double wallHeatInput(const SolverState& s) {
  if (!s.hasWallFile) return 0.0;
  double heat = 0.0;
  for (int i = 2; i <= s.iEnd; ++i) {
    const double width = static_cast<double>(s.x[at(i)]) - s.x[at(i - 1)];
    if (s.southWall.cellKind[at(i)] == WallKind::HeatFlux)
      heat += std::fabs(static_cast<double>(s.southWall.cellValue[at(i)]) * width * s.r[1]);
    if (s.northWall.cellKind[at(i)] == WallKind::HeatFlux)
      heat +=
          std::fabs(static_cast<double>(s.northWall.cellValue[at(i)]) * width * s.r[at(s.jEnd)]);
  }
  return heat;
}

double usable(double reference) {
  return reference > 0.0 && std::isfinite(reference) ? reference : 1.0;
}

}  // namespace

double caseTemperatureRange(const SolverState& s) {
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  auto take = [&](float t) {
    low = std::min(low, static_cast<double>(t));
    high = std::max(high, static_cast<double>(t));
  };
  for (int j = 2; j <= s.jEnd; ++j) take(s.t[at(s.node(1, j))]);
  for (int i = 2; i <= s.iEnd; ++i) {
    if (southHeldAtBoundaryNode(s, i)) take(s.t[at(s.node(i, 1))]);
    if (s.hasWallFile) {
      if (s.southWall.cellKind[at(i)] == WallKind::Temperature) take(s.southWall.cellValue[at(i)]);
      if (s.northWall.cellKind[at(i)] == WallKind::Temperature) take(s.northWall.cellValue[at(i)]);
    }
  }
  return high > low ? high - low : 0.0;
}

ResidualReferences residualReferences(const SolverState& s) {
  double mass = 0.0, momentum = 0.0;
  for (int j = 2; j <= s.jEnd; ++j) {
    const std::size_t ij = at(s.node(1, j));
    mass += std::fabs(static_cast<double>(s.massFluxE[ij]));
    momentum += std::fabs(static_cast<double>(s.massFluxE[ij]) * s.u[ij]);
  }
  const double range = s.solve[T] ? caseTemperatureRange(s) : 0.0;
  const double height = ductHeight(s);
  double conduction = 0.0;
  if (!(mass > 0.0)) {
    const double gravity = std::hypot(static_cast<double>(s.gravityX), s.gravityY);
    double velocity = std::sqrt(gravity * std::fabs(s.expansionCoef) * range * height);
    if (!(velocity > 0.0)) velocity = s.viscosity / (static_cast<double>(s.density) * height);
    mass = s.density * velocity * inletSection(s);
    momentum = mass * velocity;
    const double wall =
        (static_cast<double>(s.x[at(s.iEnd)]) - s.x[1]) * std::max(s.r[1], s.r[at(s.jEnd)]);
    conduction = s.viscosity * static_cast<double>(s.invPrandtl) * range * wall / height;
  }
  const double heat = std::max({mass * range, wallHeatInput(s), conduction});
  return {0.0, usable(momentum), usable(momentum), usable(mass), usable(heat)};
}

std::array<double, 5> scaledResiduals(const SolverState& s, const ResidualReferences& ref) {
  std::array<double, 5> scaled{};
  for (const int var : {U, V, P, T}) scaled[at(var)] = s.residual[at(var)] / ref[at(var)];
  return scaled;
}

double largestScaledResidual(const SolverState& s, const ResidualReferences& ref) {
  const std::array<double, 5> scaled = scaledResiduals(s, ref);
  return std::max({scaled[U], scaled[V], scaled[P], scaled[T]});
}

}  // namespace ductflow
