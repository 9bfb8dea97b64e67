// The strongly implicit solver on the skewed block layout (sip_layout.h),
// written once for a vector type V of kLanes floats. Included by one source
// file per instruction set, inside that file's namespace and target
// options; V supplies load, store, the arithmetic, the lane shifts and the
// lane masks.
//
// One call copies the system and the field into the skewed layout, factorises,
// sweeps there and copies the field back. Every lane performs exactly the
// operations of its node in the order of the straightforward loops, so every
// stored value has the same bits as there; only independent nodes are
// computed together. The residual sum is accumulated node by node in node
// order (i outer, j inner), like the straightforward loop, one block behind
// the forward substitution so that its chain of additions overlaps it.
//
// Requires: sip_layout.h, solver_state.h, trace.h, <cmath>, <cstddef>.

// Offset of node (i, 1) in the skewed arrays; node (i, j) lies j-1 steps on.
inline std::ptrdiff_t columnOffset(const sip::Layout& l, int i) {
  return sip::skewedOffset(l, i, 1);
}

// The system at the interior nodes of block b. Padding positions are never
// written and keep their zeros, which make their residuals exact zeros.
inline void skewSystem(const SolverState& s, const sip::Layout& l, const sip::Arrays& a, int b) {
  using sip::kLanes;
  const int iFirst = 2 + kLanes * b;
  const int iLast = iFirst + kLanes - 1 < s.iEnd ? iFirst + kLanes - 1 : s.iEnd;
  for (int i = iFirst; i <= iLast; ++i) {
    const std::ptrdiff_t o = columnOffset(l, i) + kLanes;  // row 2
    const auto row = static_cast<std::size_t>(s.rowStart[static_cast<std::size_t>(i)]);
    for (int j = 2; j <= s.jEnd; ++j) {
      const std::size_t ij = row + static_cast<std::size_t>(j);
      const std::ptrdiff_t at = o + static_cast<std::ptrdiff_t>(j - 2) * kLanes;
      a.aN[at] = s.aN[ij];
      a.aS[at] = s.aS[ij];
      a.aE[at] = s.aE[ij];
      a.aW[at] = s.aW[ij];
      a.aP[at] = s.aP[ij];
      a.rhs[at] = s.rhs[ij];
    }
  }
}

// Every node of the field, boundary nodes included, into the skewed field.
inline void skewField(const SolverState& s, const sip::Layout& l, const sip::Arrays& a,
                      const float* f) {
  using sip::kLanes;
  for (int i = 1; i <= s.ni; ++i) {
    const std::ptrdiff_t o = columnOffset(l, i);
    const float* col = f + s.rowStart[static_cast<std::size_t>(i)] + 1;
    for (int j = 0; j < s.nj; ++j) a.phi[o + static_cast<std::ptrdiff_t>(j) * kLanes] = col[j];
  }
}

// The interior nodes of the skewed field back into the field.
inline void unskewField(const SolverState& s, const sip::Layout& l, const sip::Arrays& a,
                        float* f) {
  using sip::kLanes;
  for (int i = 2; i <= s.iEnd; ++i) {
    const std::ptrdiff_t o = columnOffset(l, i) + kLanes;
    float* col = f + s.rowStart[static_cast<std::size_t>(i)] + 2;
    for (int j = 0; j < l.mj; ++j) col[j] = a.phi[o + static_cast<std::ptrdiff_t>(j) * kLanes];
  }
}

// Lanes of step t of a block with `lanes` columns whose node lies inside
// the grid.
inline V insideLanes(const sip::Layout& l, int lanes, int t) {
  const int lo = t - l.mj + 1 > 0 ? t - l.mj + 1 : 0;
  const int hi = t < lanes - 1 ? t : lanes - 1;
  return V::laneMask(lo, hi);
}

inline int lanesOf(const sip::Layout& l, int b) {
  return l.mi - sip::kLanes * b < sip::kLanes ? l.mi - sip::kLanes * b : sip::kLanes;
}

// The factorisation of block b (after block b-1). Padding lanes see zero
// neighbours, as the boundary entries read in the node layout, and a unit
// diagonal, so that their factors come out as exact zeros and raise no
// exception.
inline void factoriseBlock(const sip::Layout& l, const sip::Arrays& a, float alphaValue, int b) {
  using sip::kLanes;
  const V one = V::set1(1.0f);
  const V alpha = V::set1(alphaValue);
  {
    const std::size_t blockOff = static_cast<std::size_t>(b) * l.blockFloats;
    float* lw = a.lowerW + blockOff;
    float* ls = a.lowerS + blockOff;
    float* un = a.upperN + blockOff;
    float* ue = a.upperE + blockOff;
    float* pi = a.pivotInverse + blockOff;
    const float* aN = a.aN + blockOff;
    const float* aS = a.aS + blockOff;
    const float* aE = a.aE + blockOff;
    const float* aW = a.aW + blockOff;
    const float* aP = a.aP + blockOff;
    // The previous block, kLanes - 1 steps ahead: its last lane is the west
    // neighbour of lane 0.
    const float* unPrev = un - l.blockFloats + (kLanes - 1) * kLanes;
    const float* uePrev = ue - l.blockFloats + (kLanes - 1) * kLanes;
    const int lanes = lanesOf(l, b);
    for (int t = 0; t < l.steps; ++t) {
      const auto at = static_cast<std::size_t>(t) * kLanes;
      const V inside = insideLanes(l, lanes, t);
      const V southN = V::load(un + at - kLanes);
      const V southE = V::load(ue + at - kLanes);
      const V upperNW = V::maskAnd(V::shiftWest(southN, V::load(unPrev + at)), inside);
      const V upperEW = V::maskAnd(V::shiftWest(southE, V::load(uePrev + at)), inside);
      const V upperNS = V::maskAnd(southN, inside);
      const V upperES = V::maskAnd(southE, inside);
      const V diagonal = V::select(inside, V::load(aP + at), one);

      const V lowerW = V::div(V::load(aW + at), V::add(one, V::mul(alpha, upperNW)));
      const V lowerS = V::div(V::load(aS + at), V::add(one, V::mul(alpha, upperES)));
      const V fillNW = V::mul(V::mul(alpha, lowerW), upperNW);
      const V fillSE = V::mul(V::mul(alpha, lowerS), upperES);
      const V pivotInverse = V::div(
          one, V::sub(V::sub(V::add(V::add(diagonal, fillNW), fillSE), V::mul(lowerW, upperEW)),
                      V::mul(lowerS, upperNS)));
      V::store(lw + at, lowerW);
      V::store(ls + at, lowerS);
      V::store(pi + at, V::maskAnd(pivotInverse, inside));
      V::store(un + at, V::mul(V::sub(V::load(aN + at), fillNW), pivotInverse));
      V::store(ue + at, V::mul(V::sub(V::load(aE + at), fillSE), pivotInverse));
    }
  }
}

// Adds the residual magnitudes of one block to the sum in node order:
// column after column (lane after lane), rows ascending. `count` at most
// per call, continuing where the last call stopped.
struct NodeOrderSum {
  const float* block = nullptr;  // the block's absResidual, step 0
  int mj = 0;
  int lane = 0, row = 0;
  const float* at = nullptr;

  void start(const float* b, int rows) {
    block = b;
    mj = rows;
    lane = 0;
    row = 0;
    at = b;
  }
  float add(float sum, int count) {
    if (block == nullptr) return sum;
    for (int q = 0; q < count && lane < sip::kLanes; ++q) {
      sum = sum + *at;
      at += sip::kLanes;
      if (++row == mj) {
        row = 0;
        ++lane;
        at = block + lane * (sip::kLanes + 1);
      }
    }
    return sum;
  }
};

// Residual and forward substitution through the lower factor over one
// block, in the skewed layout. Meanwhile `pending` adds the previous block's
// residual magnitudes to the sum: it needs mj steps' worth of the block's
// mj + kLanes - 1, so it is done before block b+1 overwrites the residual
// magnitudes of block b-1 (two blocks in turn hold them).
inline float forwardBlock(const sip::Layout& l, const sip::Arrays& a, int b, NodeOrderSum& pending,
                          float residualSum) {
  using sip::kLanes;
  const std::size_t blockOff = static_cast<std::size_t>(b) * l.blockFloats;
  float* c = a.correction + blockOff;
  const float* cPrev = c - l.blockFloats + (kLanes - 1) * kLanes;
  const float* f = a.phi + blockOff;
  const float* fPrev = f - l.blockFloats + (kLanes - 1) * kLanes;
  const float* fNext = f + l.blockFloats - (kLanes - 1) * kLanes;
  const float* aN = a.aN + blockOff;
  const float* aS = a.aS + blockOff;
  const float* aE = a.aE + blockOff;
  const float* aW = a.aW + blockOff;
  const float* aP = a.aP + blockOff;
  const float* rhs = a.rhs + blockOff;
  float* absRes = a.absResidual + static_cast<std::size_t>(b & 1) * l.blockFloats;
  const float* lw = a.lowerW + blockOff;
  const float* ls = a.lowerS + blockOff;
  const float* pi = a.pivotInverse + blockOff;
  V south = V::load(c - kLanes);
  V phiSouth = V::load(f - kLanes);
  V phi = V::load(f);
  for (int t = 0; t < l.steps; ++t) {
    const auto at = static_cast<std::size_t>(t) * kLanes;
    const V phiNorth = V::load(f + at + kLanes);
    const V phiEast = V::shiftEast(phiNorth, V::load(fNext + at));
    const V phiWest = V::shiftWest(phiSouth, V::load(fPrev + at));
    const V nodeResidual =
        V::sub(V::sub(V::sub(V::sub(V::sub(V::load(rhs + at), V::mul(V::load(aN + at), phiNorth)),
                                    V::mul(V::load(aS + at), phiSouth)),
                             V::mul(V::load(aE + at), phiEast)),
                      V::mul(V::load(aW + at), phiWest)),
               V::mul(V::load(aP + at), phi));
    V::store(absRes + at, V::abs(nodeResidual));
    const V west = V::shiftWest(south, V::load(cPrev + at));
    const V corr = V::mul(V::sub(V::sub(nodeResidual, V::mul(V::load(ls + at), south)),
                                 V::mul(V::load(lw + at), west)),
                          V::load(pi + at));
    V::store(c + at, corr);
    south = corr;
    phiSouth = phi;
    phi = phiNorth;
    residualSum = pending.add(residualSum, kLanes);
  }
  return residualSum;
}

// Backward substitution through the upper factor over one block, and the
// correction added to the field at the nodes inside the grid.
inline void backwardBlock(const sip::Layout& l, const sip::Arrays& a, int b) {
  using sip::kLanes;
  const std::size_t blockOff = static_cast<std::size_t>(b) * l.blockFloats;
  float* c = a.correction + blockOff;
  // The next block, kLanes - 1 steps behind: its lane 0 is the east
  // neighbour of the last lane.
  const float* cNext = c + l.blockFloats - (kLanes - 1) * kLanes;
  const float* un = a.upperN + blockOff;
  const float* ue = a.upperE + blockOff;
  float* f = a.phi + blockOff;
  const int lanes = lanesOf(l, b);
  // The first north values come from the next block's step 0; lanes that
  // hold a real correction there meet upperN = 0 exactly (top padding).
  V north = V::load(c + l.blockFloats);
  for (int t = l.steps - 1; t >= 0; --t) {
    const auto at = static_cast<std::size_t>(t) * kLanes;
    const V east = V::shiftEast(north, V::load(cNext + at));
    const V corr = V::sub(V::sub(V::load(c + at), V::mul(V::load(un + at), north)),
                          V::mul(V::load(ue + at), east));
    V::store(c + at, corr);
    north = corr;
    const V phi = V::load(f + at);
    V::store(f + at, V::select(insideLanes(l, lanes, t), V::add(phi, corr), phi));
  }
}

inline void solve(SolverState& s, Field& phi, VarId var) {
  const sip::Layout l = sip::makeLayout(s.ni, s.nj);
  const sip::Arrays a = sip::arraysOf(s.sipWork.data(), l);

  // Each block is skewed just before it is factorised, while its system is
  // still in the cache.
  for (int b = 0; b < l.blocks; ++b) {
    skewSystem(s, l, a, b);
    factoriseBlock(l, a, s.sipAlpha, b);
  }

  const int sweeps = s.innerSweeps[static_cast<std::size_t>(var)];
  const float tolerance = s.innerTol[static_cast<std::size_t>(var)];
  float& residual = s.residual[static_cast<std::size_t>(var)];
  if (sweeps < 1) return;

  skewField(s, l, a, phi.data());
  for (int n = 1; n <= sweeps; ++n) {
    float residualSum = 0.0f;
    NodeOrderSum pending;
    for (int b = 0; b < l.blocks; ++b) {
      residualSum = forwardBlock(l, a, b, pending, residualSum);
      pending.start(a.absResidual + static_cast<std::size_t>(b & 1) * l.blockFloats, l.mj);
    }
    residualSum = pending.add(residualSum, sip::kLanes * l.mj);

    if (n == 1) residual = residualSum;
    // A system its field already satisfies (a converged field, balanced
    // fluxes) has a first residual of 0, and 0 / 0 would trap as an invalid
    // operation. 1e-20 is far below any residual sum that carries meaning and
    // vanishes in float against any sum above about 1e-13, so it decides only
    // that case: the ratio is then 0 and the solver stops after one sweep.
    const float residualRatio = residualSum / (residual + 1e-20f);

    for (int b = l.blocks - 1; b >= 0; --b) backwardBlock(l, a, b);

    if (s.traceSolver) traceSolverSweep(n, residualSum);
    if (residualRatio < tolerance) break;
  }
  unskewField(s, l, a, phi.data());
}
