// What every equation step, and the post-processing after the last one,
// reads and writes of the grid, the fields, the face fluxes and the
// coefficient arrays, as plain pointers into SolverState's arrays taken once
// at the start of the step; nothing is copied.
//
// Index names, the same in every equation file: the node being assembled is
// ij = node(i, j); its neighbours are ijE = ij + nj, ijW = ij - nj,
// ijN = ij + 1 and ijS = ij - 1; a boundary node next to it is ijB. Face
// weights and distances carry the same letters (wE, dxPE: from the node P
// to its east neighbour E).
#pragma once

#include <cstddef>

#include "state/solver_state.h"

namespace ductflow {

struct EquationView {
  explicit EquationView(SolverState& s)
      : ni(s.ni),
        nj(s.nj),
        iEnd(s.iEnd),
        jEnd(s.jEnd),
        nodeCount(s.nodeCount),
        x(s.x.data()),
        y(s.y.data()),
        xNode(s.xNode.data()),
        yNode(s.yNode.data()),
        fracX(s.fracX.data()),
        fracY(s.fracY.data()),
        r(s.r.data()),
        aE(s.aE.data()),
        aW(s.aW.data()),
        aN(s.aN.data()),
        aS(s.aS.data()),
        aP(s.aP.data()),
        rhs(s.rhs.data()),
        rhsV(s.rhsV.data()),
        u(s.u.data()),
        v(s.v.data()),
        p(s.p.data()),
        pCorr(s.pCorr.data()),
        t(s.t.data()),
        uOld(s.uOld.data()),
        vOld(s.vOld.data()),
        tOld(s.tOld.data()),
        uOlder(s.uOlder.data()),
        vOlder(s.vOlder.data()),
        tOlder(s.tOlder.data()),
        massFluxE(s.massFluxE.data()),
        massFluxN(s.massFluxN.data()),
        dpdx(s.dpdx.data()),
        dpdy(s.dpdy.data()),
        invCentralU(s.invCentralU.data()),
        invCentralV(s.invCentralV.data()),
        linkSums(s.linkSums.data()),
        pseudoTerms(s.pseudoTerms.data()),
        rowStart_(s.rowStart.data()) {}

  int node(int i, int j) const { return rowStart_[i] + j; }

  // Area of the east face of row j, and of the north face of cell (i, j):
  // per radian in an axisymmetric run, where r is the radius.
  float eastArea(int j) const { return (y[j] - y[j - 1]) * (r[j - 1] + r[j]) * 0.5f; }
  float northArea(int i, int j) const { return (x[i] - x[i - 1]) * r[j]; }

  // ---- grid and geometry (see SolverState) ---------------------------------
  int ni, nj, iEnd, jEnd, nodeCount;
  const float *x, *y, *xNode, *yNode, *fracX, *fracY, *r;

  // ---- coefficient arrays of the equation being assembled ------------------
  // (rhsV: the v source, while the momentum equations assemble both)
  float *aE, *aW, *aN, *aS, *aP, *rhs, *rhsV;

  // ---- fields and face fluxes ----------------------------------------------
  float *u, *v, *p, *pCorr, *t;
  float *uOld, *vOld, *tOld, *uOlder, *vOlder, *tOlder;
  float *massFluxE, *massFluxN;

  // ---- what the momentum equations leave for the pressure correction -------
  // (see SolverState; linkSums only with SIMPLEC, pseudoTerms only with a
  // pseudo time step)
  float *dpdx, *dpdy, *invCentralU, *invCentralV, *linkSums, *pseudoTerms;

 private:
  const int* rowStart_;
};

}  // namespace ductflow
