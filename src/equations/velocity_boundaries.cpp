#include "equations/velocity_boundaries.h"

#include "state/equation_view.h"

namespace ductflow {

// The boundary faces are not part of the momentum face loops; their terms go
// into the central parts and sources of the adjacent interior nodes, and
// every link to a boundary node stays zero. The central parts are collected
// in invCentralU and invCentralV until the momentum step replaces them by
// the reciprocal central coefficients.
void applyVelocityBoundaries(SolverState& s) {
  const EquationView e(s);
  const float viscosity = s.viscosity;

  // South wall: shear on u from the wall velocity u(i,1), over half a cell.
  for (int i = 2; i <= e.iEnd; ++i) {
    const int ij = e.node(i, 2);
    const int ijB = e.node(i, 1);
    const float cond = (e.x[i] - e.x[i - 1]) * e.r[1] * viscosity / (e.yNode[2] - e.yNode[1]);
    e.invCentralU[ij] += cond;
    e.rhs[ij] += e.u[ijB] * cond;
  }
  // North wall.
  for (int i = 2; i <= e.iEnd; ++i) {
    const int ij = e.node(i, e.jEnd);
    const int ijB = e.node(i, e.nj);
    const float cond =
        (e.x[i] - e.x[i - 1]) * e.r[e.jEnd] * viscosity / (e.yNode[e.nj] - e.yNode[e.jEnd]);
    e.invCentralU[ij] += cond;
    e.rhs[ij] += e.u[ijB] * cond;
  }
  // West inlet: diffusion and the (upwind) inflow of the prescribed values.
  for (int j = 2; j <= e.jEnd; ++j) {
    const int ij = e.node(2, j);
    const int ijB = e.node(1, j);
    const float cond = (e.y[j] - e.y[j - 1]) * (e.r[j - 1] + e.r[j]) * viscosity * 0.5f /
                       (e.xNode[2] - e.xNode[1]);
    const float cin = cond + e.massFluxE[ijB];
    e.invCentralU[ij] += cin;
    e.invCentralV[ij] += cin;
    e.rhs[ij] += e.u[ijB] * cin;
    e.rhsV[ij] += e.v[ijB] * cin;
  }
  // East outlet: zero gradient, no link to the boundary node.
  for (int j = 2; j <= e.jEnd; ++j) e.aE[e.node(e.iEnd, j)] = 0.0f;
}

}  // namespace ductflow
