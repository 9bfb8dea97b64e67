#include "equations/velocity_boundaries.h"

namespace ductflow {

// The boundary faces are not part of the momentum face loops; their terms go
// into the central coefficients and sources of the adjacent interior nodes,
// and every link to a boundary node stays zero.
void applyVelocityBoundaries(SolverState& s) {
  const int nj = s.nj, iEnd = s.iEnd, jEnd = s.jEnd;
  const float* x = s.x.data();
  const float* y = s.y.data();
  const float* xNode = s.xNode.data();
  const float* yNode = s.yNode.data();
  const float* r = s.r.data();
  const float viscosity = s.viscosity;
  const float* u = s.u.data();
  const float* v = s.v.data();
  const float* massFluxE = s.massFluxE.data();
  float* centralU = s.centralU.data();
  float* centralV = s.centralV.data();
  float* rhs = s.rhs.data();
  float* rhsV = s.rhsV.data();
  auto at = [&s](int i, int j) { return s.rowStart[static_cast<std::size_t>(i)] + j; };

  // South wall: shear on u from the wall velocity u(i,1), over half a cell.
  for (int i = 2; i <= iEnd; ++i) {
    const int p = at(i, 2);
    const float cond = (x[i] - x[i - 1]) * r[1] * viscosity / (yNode[2] - yNode[1]);
    centralU[p] += cond;
    rhs[p] += u[at(i, 1)] * cond;
  }
  // North wall.
  for (int i = 2; i <= iEnd; ++i) {
    const int p = at(i, jEnd);
    const float cond = (x[i] - x[i - 1]) * r[jEnd] * viscosity / (yNode[nj] - yNode[jEnd]);
    centralU[p] += cond;
    rhs[p] += u[at(i, nj)] * cond;
  }
  // West inlet: diffusion and the (upwind) inflow of the prescribed values.
  for (int j = 2; j <= jEnd; ++j) {
    const int p = at(2, j);
    const float cond =
        (y[j] - y[j - 1]) * (r[j - 1] + r[j]) * viscosity * 0.5f / (xNode[2] - xNode[1]);
    const float cin = cond + massFluxE[at(1, j)];
    centralU[p] += cin;
    centralV[p] += cin;
    rhs[p] += u[at(1, j)] * cin;
    rhsV[p] += v[at(1, j)] * cin;
  }
  // East outlet: zero gradient, no link to the boundary node.
  for (int j = 2; j <= jEnd; ++j) s.aE[static_cast<std::size_t>(at(iEnd, j))] = 0.0f;
}

}  // namespace ductflow
