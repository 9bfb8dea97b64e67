#include "equations/outlet_correction.h"

#include "state/equation_view.h"

namespace ductflow {

// Outlet fluxes from the last interior column (zero gradient), scaled so that
// they carry exactly the inflow; the outlet velocities follow the same scale.
void correctOutletFlux(SolverState& s) {
  const EquationView e(s);
  const float density = s.density;

  float flowOut = 0.0f;
  for (int j = 2; j <= e.jEnd; ++j) {
    const int ij = e.node(e.iEnd, j);
    e.massFluxE[ij] = (e.y[j] - e.y[j - 1]) * (e.r[j - 1] + e.r[j]) * e.u[ij] * density * 0.5f;
    flowOut += e.massFluxE[ij];
  }
  // The tiny shift keeps the division finite when nothing flows out; the
  // fluxes, all zero then, stay zero.
  const float outletRatio = s.inletMassFlux / (flowOut + 1e-30f);
  for (int j = 2; j <= e.jEnd; ++j) {
    const int ij = e.node(e.iEnd, j);
    const int ijB = e.node(e.ni, j);
    e.massFluxE[ij] = e.massFluxE[ij] * outletRatio;
    e.u[ijB] = e.u[ij] * outletRatio;
  }
}

}  // namespace ductflow
