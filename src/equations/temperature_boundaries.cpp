#include "equations/temperature_boundaries.h"

namespace ductflow {

//  1. South boundary: an isothermal wall at the stored boundary
//     temperatures t(i,1), conducting over half a cell; on the axis
//     (r(1) = 0) the term vanishes and the boundary is a symmetry line.
//  2. North boundary: adiabatic, the boundary temperatures copies of the
//     adjacent cells'.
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

  // 1.
  for (int i = 2; i <= iEnd; ++i) {
    const int ip = at(i, 2);
    const float cond = viscosity * invPrandtl * (x[i] - x[i - 1]) * r[1] / (yNode[2] - yNode[1]);
    aP[ip] += cond;
    rhs[ip] += cond * t[at(i, 1)];
  }

  // 2.
  for (int i = 2; i <= iEnd; ++i) t[at(i, nj)] = t[at(i, jEnd)];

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

}  // namespace ductflow
