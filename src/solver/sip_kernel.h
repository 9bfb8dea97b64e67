// The strongly implicit solver on the skewed block layout (sip_layout.h),
// written once for a vector type V of kLanes floats. Included by one source
// file per instruction set, inside that file's namespace and target
// options; V supplies load, store, the arithmetic, the lane shifts and the
// lane masks.
//
// Every lane performs exactly the operations of its node in the order of
// the straightforward loops, so every stored value has the same bits as
// there; only independent nodes are computed together. The residual sum is
// accumulated node by node in node order (i outer, j inner), like the
// straightforward loop, one block behind the forward substitution.
//
// Requires: sip_layout.h, solver_state.h, trace.h, <cmath>, <cstddef>.

// Padding positions take these coefficients, so that their factors come
// out as exact zeros and raise no exception.
inline void skewCoefficients(const SolverState& s, const sip::Layout& l, const sip::Arrays& a) {
  using sip::kLanes;
  const int mj = l.mj;
  for (int b = 0; b < l.blocks; ++b) {
    const std::size_t blockOff = static_cast<std::size_t>(b) * l.blockFloats;
    for (int k = 0; k < kLanes; ++k) {
      const int i = 2 + kLanes * b + k;
      float* lw = a.lowerW + blockOff + static_cast<std::size_t>(k);
      float* ls = a.lowerS + blockOff + static_cast<std::size_t>(k);
      float* un = a.upperN + blockOff + static_cast<std::size_t>(k);
      float* ue = a.upperE + blockOff + static_cast<std::size_t>(k);
      float* pi = a.pivotInverse + blockOff + static_cast<std::size_t>(k);
      auto pad = [&](int t) {
        const auto at = static_cast<std::size_t>(t) * kLanes;
        lw[at] = 0.0f;
        ls[at] = 0.0f;
        un[at] = 0.0f;
        ue[at] = 0.0f;
        pi[at] = 1.0f;
      };
      if (i > s.iEnd) {
        for (int t = 0; t < l.steps; ++t) pad(t);
        continue;
      }
      const std::size_t col = static_cast<std::size_t>(s.rowStart[static_cast<std::size_t>(i)]) + 2;
      for (int t = 0; t < k; ++t) pad(t);
      for (int jj = 0; jj < mj; ++jj) {
        const auto at = static_cast<std::size_t>(jj + k) * kLanes;
        const std::size_t ij = col + static_cast<std::size_t>(jj);
        lw[at] = s.aW[ij];
        ls[at] = s.aS[ij];
        un[at] = s.aN[ij];
        ue[at] = s.aE[ij];
        pi[at] = s.aP[ij];
      }
      for (int t = k + mj; t < l.steps; ++t) pad(t);
    }
  }
}

// The factorisation, in place over the skewed coefficients: aW becomes
// lowerW, aS lowerS, aN upperN, aE upperE, aP pivotInverse.
inline void factorise(const sip::Layout& l, const sip::Arrays& a, float alphaValue) {
  using sip::kLanes;
  const V one = V::set1(1.0f);
  const V alpha = V::set1(alphaValue);
  for (int b = 0; b < l.blocks; ++b) {
    const std::size_t blockOff = static_cast<std::size_t>(b) * l.blockFloats;
    float* lw = a.lowerW + blockOff;
    float* ls = a.lowerS + blockOff;
    float* un = a.upperN + blockOff;
    float* ue = a.upperE + blockOff;
    float* pi = a.pivotInverse + blockOff;
    // The previous block, kLanes - 1 steps ahead: its last lane is the west
    // neighbour of lane 0.
    const float* unPrev = un - l.blockFloats + (kLanes - 1) * kLanes;
    const float* uePrev = ue - l.blockFloats + (kLanes - 1) * kLanes;
    const int lanes = l.mi - kLanes * b < kLanes ? l.mi - kLanes * b : kLanes;
    for (int t = 0; t < l.steps; ++t) {
      const auto at = static_cast<std::size_t>(t) * kLanes;
      // Lanes whose node lies inside the grid; the others see zero
      // neighbours, as the boundary entries read in the node layout.
      const int lo = t - l.mj + 1 > 0 ? t - l.mj + 1 : 0;
      const int hi = t < lanes - 1 ? t : lanes - 1;
      const V inside = V::laneMask(lo, hi);
      const V southN = V::load(un + at - kLanes);
      const V southE = V::load(ue + at - kLanes);
      const V upperNW = V::maskAnd(V::shiftWest(southN, V::load(unPrev + at)), inside);
      const V upperEW = V::maskAnd(V::shiftWest(southE, V::load(uePrev + at)), inside);
      const V upperNS = V::maskAnd(southN, inside);
      const V upperES = V::maskAnd(southE, inside);

      const V lowerW = V::div(V::load(lw + at), V::add(one, V::mul(alpha, upperNW)));
      const V lowerS = V::div(V::load(ls + at), V::add(one, V::mul(alpha, upperES)));
      const V fillNW = V::mul(V::mul(alpha, lowerW), upperNW);
      const V fillSE = V::mul(V::mul(alpha, lowerS), upperES);
      const V pivotInverse = V::div(
          one,
          V::sub(V::sub(V::add(V::add(V::load(pi + at), fillNW), fillSE), V::mul(lowerW, upperEW)),
                 V::mul(lowerS, upperNS)));
      V::store(lw + at, lowerW);
      V::store(ls + at, lowerS);
      V::store(pi + at, V::maskAnd(pivotInverse, inside));
      V::store(un + at, V::mul(V::sub(V::load(un + at), fillNW), pivotInverse));
      V::store(ue + at, V::mul(V::sub(V::load(ue + at), fillSE), pivotInverse));
    }
  }
}

// Residual of every interior node in node order, from phi as it stands.
inline void nodeResiduals(const SolverState& s, const float* f, float* res) {
  const int nj = s.nj;
  const float* aE = s.aE.data();
  const float* aW = s.aW.data();
  const float* aN = s.aN.data();
  const float* aS = s.aS.data();
  const float* aP = s.aP.data();
  const float* rhs = s.rhs.data();
  for (int i = 2; i <= s.iEnd; ++i) {
    const int row = s.rowStart[static_cast<std::size_t>(i)];
    for (int j = 2; j <= s.jEnd; ++j) {
      const int ij = row + j;
      res[ij] = rhs[ij] - aN[ij] * f[ij + 1] - aS[ij] * f[ij - 1] - aE[ij] * f[ij + nj] -
                aW[ij] * f[ij - nj] - aP[ij] * f[ij];
    }
  }
}

// Copies the residuals of block b into the skewed correction array and
// their magnitudes, column after column, into `pack` (lanes beyond iEnd
// contribute zeros, which leave the sum unchanged).
inline void skewResiduals(const SolverState& s, const sip::Layout& l, const sip::Arrays& a, int b,
                          float* pack) {
  using sip::kLanes;
  const std::size_t blockOff = static_cast<std::size_t>(b) * l.blockFloats;
  const auto mj = static_cast<std::size_t>(l.mj);
  for (int k = 0; k < kLanes; ++k) {
    const int i = 2 + kLanes * b + k;
    float* p = pack + static_cast<std::size_t>(k) * mj;
    if (i > s.iEnd) {
      for (std::size_t jj = 0; jj < mj; ++jj) p[jj] = 0.0f;
      continue;
    }
    const float* r =
        a.residual + static_cast<std::size_t>(s.rowStart[static_cast<std::size_t>(i)]) + 2;
    float* c = a.correction + blockOff + static_cast<std::size_t>(k) * (kLanes + 1);
    for (std::size_t jj = 0; jj < mj; ++jj) {
      c[jj * kLanes] = r[jj];
      p[jj] = std::fabs(r[jj]);
    }
  }
}

// Forward substitution through the lower factor over one block, in place
// on the skewed residuals. Meanwhile the residual sum takes up the previous
// block's magnitudes (`pending`, kLanes per step, or none).
inline float forwardBlock(const sip::Layout& l, const sip::Arrays& a, int b, const float* pending,
                          float residualSum) {
  using sip::kLanes;
  const std::size_t blockOff = static_cast<std::size_t>(b) * l.blockFloats;
  float* c = a.correction + blockOff;
  const float* cPrev = c - l.blockFloats + (kLanes - 1) * kLanes;
  const float* lw = a.lowerW + blockOff;
  const float* ls = a.lowerS + blockOff;
  const float* pi = a.pivotInverse + blockOff;
  V south = V::load(c - kLanes);
  for (int t = 0; t < l.steps; ++t) {
    const auto at = static_cast<std::size_t>(t) * kLanes;
    const V west = V::shiftWest(south, V::load(cPrev + at));
    const V corr = V::mul(V::sub(V::sub(V::load(c + at), V::mul(V::load(ls + at), south)),
                                 V::mul(V::load(lw + at), west)),
                          V::load(pi + at));
    V::store(c + at, corr);
    south = corr;
    if (pending != nullptr && t < l.mj) {
      const float* p = pending + at;
      for (int q = 0; q < kLanes; ++q) residualSum = residualSum + p[q];
    }
  }
  return residualSum;
}

// Backward substitution through the upper factor over one block.
inline void backwardBlock(const sip::Layout& l, const sip::Arrays& a, int b) {
  using sip::kLanes;
  const std::size_t blockOff = static_cast<std::size_t>(b) * l.blockFloats;
  float* c = a.correction + blockOff;
  // The next block, kLanes - 1 steps behind: its lane 0 is the east
  // neighbour of the last lane.
  const float* cNext = c + l.blockFloats - (kLanes - 1) * kLanes;
  const float* un = a.upperN + blockOff;
  const float* ue = a.upperE + blockOff;
  V north = V::load(c + l.blockFloats);
  for (int t = l.steps - 1; t >= 0; --t) {
    const auto at = static_cast<std::size_t>(t) * kLanes;
    const V east = V::shiftEast(north, V::load(cNext + at));
    const V corr = V::sub(V::sub(V::load(c + at), V::mul(V::load(un + at), north)),
                          V::mul(V::load(ue + at), east));
    V::store(c + at, corr);
    north = corr;
  }
}

// phi = phi + correction at the interior nodes.
inline void addCorrections(const SolverState& s, const sip::Layout& l, const sip::Arrays& a,
                           float* f) {
  using sip::kLanes;
  const auto mj = static_cast<std::size_t>(l.mj);
  for (int i = 2; i <= s.iEnd; ++i) {
    const int b = (i - 2) / kLanes;
    const int k = (i - 2) % kLanes;
    const float* c = a.correction + static_cast<std::size_t>(b) * l.blockFloats +
                     static_cast<std::size_t>(k) * (kLanes + 1);
    float* phi = f + static_cast<std::size_t>(s.rowStart[static_cast<std::size_t>(i)]) + 2;
    for (std::size_t jj = 0; jj < mj; ++jj) phi[jj] = phi[jj] + c[jj * kLanes];
  }
}

inline void solve(SolverState& s, Field& phi, VarId var) {
  const sip::Layout l = sip::makeLayout(s.ni, s.nj);
  const sip::Arrays a = sip::arraysOf(s.sipWork.data(), l);
  float* f = phi.data();

  skewCoefficients(s, l, a);
  factorise(l, a, s.sipAlpha);

  const int sweeps = s.innerSweeps[static_cast<std::size_t>(var)];
  const float tolerance = s.innerTol[static_cast<std::size_t>(var)];
  float& residual = s.residual[static_cast<std::size_t>(var)];

  for (int n = 1; n <= sweeps; ++n) {
    nodeResiduals(s, f, a.residual);
    float residualSum = 0.0f;
    const float* pending = nullptr;
    for (int b = 0; b < l.blocks; ++b) {
      float* pack = a.pack[b % 2];
      skewResiduals(s, l, a, b, pack);
      residualSum = forwardBlock(l, a, b, pending, residualSum);
      pending = pack;
    }
    const std::size_t last = static_cast<std::size_t>(sip::kLanes) * static_cast<std::size_t>(l.mj);
    for (std::size_t q = 0; q < last; ++q) residualSum = residualSum + pending[q];

    if (n == 1) residual = residualSum;
    const float residualRatio = residualSum / (residual + 1e-20f);

    for (int b = l.blocks - 1; b >= 0; --b) backwardBlock(l, a, b);
    addCorrections(s, l, a, f);

    if (s.traceSolver) traceSolverSweep(n, residualSum);
    if (residualRatio < tolerance) return;
  }
}
