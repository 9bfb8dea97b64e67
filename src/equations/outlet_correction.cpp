#include "equations/outlet_correction.h"

namespace ductflow {

// Outlet fluxes from the last interior column (zero gradient), scaled so that
// they carry exactly the inflow; the outlet velocities follow the same scale.
void correctOutletFlux(SolverState& s) {
  const int ni = s.ni, iEnd = s.iEnd, jEnd = s.jEnd;
  const float* y = s.y.data();
  const float* r = s.r.data();
  const float density = s.density;
  float* u = s.u.data();
  float* massFluxE = s.massFluxE.data();
  const int last = s.rowStart[static_cast<std::size_t>(iEnd)];
  const int outlet = s.rowStart[static_cast<std::size_t>(ni)];

  float flowOut = 0.0f;
  for (int j = 2; j <= jEnd; ++j) {
    const int ij = last + j;
    massFluxE[ij] = (y[j] - y[j - 1]) * (r[j - 1] + r[j]) * u[ij] * density * 0.5f;
    flowOut += massFluxE[ij];
  }
  // The tiny shift keeps the division finite when nothing flows out; the
  // fluxes, all zero then, stay zero.
  const float outletRatio = s.inletMassFlux / (flowOut + 1e-30f);
  for (int j = 2; j <= jEnd; ++j) {
    const int ij = last + j;
    const int ijB = outlet + j;
    massFluxE[ij] = massFluxE[ij] * outletRatio;
    u[ijB] = u[ij] * outletRatio;
  }
}

}  // namespace ductflow
