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
// Requires: sip_layout.h, sip_threads.h, solver_state.h, trace.h, <array>, <atomic>,
// <cfenv>, <cmath>, <cstddef>, <limits>.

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

// Every node of columns iFirst..iLast of the field, boundary nodes
// included, into the skewed field.
inline void skewField(const SolverState& s, const sip::Layout& l, const sip::Arrays& a,
                      const float* f, int iFirst, int iLast) {
  using sip::kLanes;
  for (int i = iFirst; i <= iLast; ++i) {
    const std::ptrdiff_t o = columnOffset(l, i);
    const float* col = f + s.rowStart[static_cast<std::size_t>(i)] + 1;
    for (int j = 0; j < s.nj; ++j) a.phi[o + static_cast<std::ptrdiff_t>(j) * kLanes] = col[j];
  }
}

// The interior nodes of columns iFirst..iLast of the skewed field back
// into the field.
inline void unskewField(const SolverState& s, const sip::Layout& l, const sip::Arrays& a, float* f,
                        int iFirst, int iLast) {
  using sip::kLanes;
  for (int i = iFirst; i <= iLast; ++i) {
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
template <class Hooks>
inline void factoriseBlock(const sip::Layout& l, const sip::Arrays& a, float alphaValue, int b,
                           Hooks& hooks) {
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
    // The upper factors of the step before, south of this one's nodes. Step
    // 0 holds row 2 in lane 0 only, whose south is the boundary row.
    V southN = V::set1(0.0f);
    V southE = V::set1(0.0f);
    for (int t0 = 0; t0 < l.steps; t0 += Hooks::kChunkSteps) {
      const int t1 = t0 + Hooks::kChunkSteps < l.steps ? t0 + Hooks::kChunkSteps : l.steps;
      hooks.beforeChunk(t0, t1);
      for (int t = t0; t < t1; ++t) {
        const auto at = static_cast<std::size_t>(t) * kLanes;
        const V inside = insideLanes(l, lanes, t);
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
        southN = V::mul(V::sub(V::load(aN + at), fillNW), pivotInverse);
        southE = V::mul(V::sub(V::load(aE + at), fillSE), pivotInverse);
        V::store(un + at, southN);
        V::store(ue + at, southE);
      }
      hooks.afterChunk(t0, t1);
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
template <class Hooks, class PerStep>
inline void forwardBlock(const sip::Layout& l, const sip::Arrays& a, int b, float* absRes,
                         PerStep& perStep, Hooks& hooks) {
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
  const float* lw = a.lowerW + blockOff;
  const float* ls = a.lowerS + blockOff;
  const float* pi = a.pivotInverse + blockOff;
  // Step 0 holds row 2 in lane 0 only; its south is the boundary row, whose
  // correction is zero. (The lanes above meet lowerS = 0 there, padding.)
  V south = V::set1(0.0f);
  V phiSouth = V::load(f - kLanes);
  V phi = V::load(f);
  for (int t0 = 0; t0 < l.steps; t0 += Hooks::kChunkSteps) {
    const int t1 = t0 + Hooks::kChunkSteps < l.steps ? t0 + Hooks::kChunkSteps : l.steps;
    hooks.beforeChunk(t0, t1);
    for (int t = t0; t < t1; ++t) {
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
      const V magnitude = V::abs(nodeResidual);
      V::store(absRes + at, magnitude);
      const V west = V::shiftWest(south, V::load(cPrev + at));
      const V corr = V::mul(V::sub(V::sub(nodeResidual, V::mul(V::load(ls + at), south)),
                                   V::mul(V::load(lw + at), west)),
                            V::load(pi + at));
      V::store(c + at, corr);
      south = corr;
      phiSouth = phi;
      phi = phiNorth;
      perStep(magnitude);
    }
    hooks.afterChunk(t0, t1);
  }
}

// Backward substitution through the upper factor over one block, and the
// correction added to the field at the nodes inside the grid.
template <class Hooks>
inline void backwardBlock(const sip::Layout& l, const sip::Arrays& a, int b, Hooks& hooks) {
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
  // The last step holds row jEnd in the last lane only; its north is the
  // boundary row, whose correction is zero. (The lanes below meet upperN = 0
  // there, padding.)
  V north = V::set1(0.0f);
  for (int t1 = l.steps; t1 > 0; t1 -= Hooks::kChunkSteps) {
    const int t0 = t1 - Hooks::kChunkSteps > 0 ? t1 - Hooks::kChunkSteps : 0;
    hooks.beforeChunk(t0, t1);
    for (int t = t1 - 1; t >= t0; --t) {
      const auto at = static_cast<std::size_t>(t) * kLanes;
      const V east = V::shiftEast(north, V::load(cNext + at));
      const V corr = V::sub(V::sub(V::load(c + at), V::mul(V::load(un + at), north)),
                            V::mul(V::load(ue + at), east));
      V::store(c + at, corr);
      north = corr;
      const V phi = V::load(f + at);
      V::store(f + at, V::select(insideLanes(l, lanes, t), V::add(phi, corr), phi));
    }
    hooks.afterChunk(t0, t1);
  }
}

// Chunk hooks of the block passes on one thread: nothing to wait for.
struct NoWait {
  // The whole block in one chunk.
  static constexpr int kChunkSteps = 1 << 30;
  void beforeChunk(int, int) {}
  void afterChunk(int, int) {}
};

inline void solve(SolverState& s, Field& phi, VarId var) {
  const sip::Layout l = sip::makeLayout(s.ni, s.nj);
  const sip::Arrays a = sip::arraysOf(s.sipWork.data(), l);
  NoWait noWait;

  // Each block is skewed just before it is factorised, while its system is
  // still in the cache.
  for (int b = 0; b < l.blocks; ++b) {
    skewSystem(s, l, a, b);
    factoriseBlock(l, a, s.sipAlpha, b, noWait);
  }

  const int sweeps = s.innerSweeps[static_cast<std::size_t>(var)];
  const float tolerance = s.innerTol[static_cast<std::size_t>(var)];
  float& residual = s.residual[static_cast<std::size_t>(var)];
  if (sweeps < 1) return;

  skewField(s, l, a, phi.data(), 1, s.ni);
  for (int n = 1; n <= sweeps; ++n) {
    float residualSum = 0.0f;
    NodeOrderSum pending;
    auto addPending = [&](V) { residualSum = pending.add(residualSum, sip::kLanes); };
    for (int b = 0; b < l.blocks; ++b) {
      float* absRes = a.absResidual + static_cast<std::size_t>(b & 1) * l.blockFloats;
      forwardBlock(l, a, b, absRes, addPending, noWait);
      pending.start(absRes, l.mj);
    }
    residualSum = pending.add(residualSum, sip::kLanes * l.mj);

    if (n == 1) residual = residualSum;
    // A system its field already satisfies (a converged field, balanced
    // fluxes) has a first residual of 0, and 0 / 0 would trap as an invalid
    // operation. 1e-20 is far below any residual sum that carries meaning and
    // vanishes in float against any sum above about 1e-13, so it decides only
    // that case: the ratio is then 0 and the solver stops after one sweep.
    const float residualRatio = residualSum / (residual + 1e-20f);

    for (int b = l.blocks - 1; b >= 0; --b) backwardBlock(l, a, b, noWait);

    if (s.traceSolver) traceSolverSweep(n, residualSum);
    if (residualRatio < tolerance) break;
  }
  unskewField(s, l, a, phi.data(), 2, s.iEnd);
}

// ---- Several threads ---------------------------------------------------------
//
// Thread k of n takes the blocks k, k + n, k + 2n, ... in every pass (from
// the last one down in the backward pass), so that a block's arrays stay
// with the core that last wrote them; taken by whichever thread was free,
// they moved between the cores at every pass, and an outer iteration took
// 15 to 20 % longer. A block waits, chunk by chunk, for its west neighbour
// in the forward passes (it reads that block's last lane kLanes - 1 steps
// ahead) and for its east neighbour in the backward pass; each block
// publishes the steps it has done. So the blocks advance as a front, each
// a chunk or so behind its neighbour, and every node sees exactly the
// values it sees on one thread. Every block waits only for blocks before
// it in its thread's order or for other threads' blocks nearer the start
// of the front, so the front always moves.

// Chunk hooks of a block pass on several threads. `before` is the block
// whose progress this one reads (nullptr for none), `own` its own counter.
struct ForwardWait {
  static constexpr int kChunkSteps = sip::kChunkSteps;
  const std::atomic<int>* before;
  std::atomic<int>* own;
  int steps;
  void beforeChunk(int, int t1) {
    if (before != nullptr) {
      const int need = t1 + sip::kLanes - 1;
      sip::waitAtLeast(*before, need < steps ? need : steps);
    }
  }
  void afterChunk(int, int t1) { sip::publish(*own, t1); }
};

// The backward pass counts steps done from the last one down.
struct BackwardWait {
  static constexpr int kChunkSteps = sip::kChunkSteps;
  const std::atomic<int>* before;
  std::atomic<int>* own;
  int steps;
  void beforeChunk(int t0, int) {
    if (before != nullptr) {
      const int need = steps - t0 + sip::kLanes - 1;
      sip::waitAtLeast(*before, need < steps ? need : steps);
    }
  }
  void afterChunk(int t0, int) { sip::publish(*own, steps - t0); }
};

// First and last column of block b, with the boundary column beside the
// first and the last block.
inline void columnsOf(const SolverState& s, int b, int blocks, bool boundary, int& iFirst,
                      int& iLast) {
  iFirst = 2 + sip::kLanes * b;
  iLast = iFirst + sip::kLanes - 1 < s.iEnd ? iFirst + sip::kLanes - 1 : s.iEnd;
  if (boundary && b == 0) iFirst = 1;
  if (boundary && b == blocks - 1) iLast = s.ni;
}

// The residual sum of a sweep in node order from the magnitudes of every
// block, as solve() forms it.
inline float nodeOrderSum(const sip::Layout& l, const sip::Arrays& a) {
  float sum = 0.0f;
  NodeOrderSum pending;
  for (int b = 0; b < l.blocks; ++b) {
    pending.start(a.absResidual + static_cast<std::size_t>(b) * l.blockFloats, l.mj);
    sum = pending.add(sum, sip::kLanes * l.mj);
  }
  return sum;
}

// Whether the solve stops after a sweep, judged from an approximation of
// its residual sum, when the sum that solve() forms lies within the
// relative error `error` of `approx` (error < 0: no such bound). When the
// ratio that solve() tests lies clearly on one side of the tolerance for
// every sum within the bound, the answer is that of solve(); otherwise it
// is unknown and the sum in node order must be formed.
enum class StopDecision { Stop, Continue, Unknown };

inline StopDecision decideStop(double approx, double error, float residual, float tolerance) {
  // No ratio is below a tolerance of zero or less (nor below NaN).
  if (!(tolerance > 0.0f)) return StopDecision::Continue;
  const float denominator = residual + 1e-20f;
  if (!(error >= 0.0) || !(approx >= 0.0) || !std::isfinite(approx) ||
      !std::isfinite(denominator) || !(tolerance >= 1e-30f) || !std::isfinite(tolerance)) {
    return StopDecision::Unknown;
  }
  const double limit = static_cast<double>(tolerance) * static_cast<double>(denominator);
  // A quotient below tolerance*(1 - 2^-20) rounds to a float below the
  // tolerance, one above tolerance*(1 + 2^-20) to one not below it.
  if (approx * (1.0 + error) < limit * (1.0 - 0x1p-20)) return StopDecision::Stop;
  if (approx * (1.0 - error) > limit * (1.0 + 0x1p-20)) return StopDecision::Continue;
  return StopDecision::Unknown;
}

// solve() on `threads` threads of the pool (at least 2), on a grid of the
// threaded layout, with the same bits. Every node's operations are those of
// solve(). The residual sum of the first sweep, the variable's residual, is
// formed in node order on one thread while the others run the backward
// pass. Later sweeps need only the decision to stop, which decideStop takes
// from the threads' own sums where it can.
//
// Floating-point exceptions are only flagged meanwhile. If any was raised,
// or the sum in node order might overflow where solve() forms it and this
// does not, nothing has been written back, and the solve is done again by
// solve(), which meets the traps exactly where it would have anyway.
inline void solveThreaded(SolverState& s, Field& phi, VarId var, int threads) {
  using sip::kLanes;
  const sip::Layout l = sip::makeLayout(s.ni, s.nj);
  const sip::Arrays a = sip::arraysOf(s.sipWork.data(), l);
  sip::ThreadPool& pool = sip::threadPool();
  const int sweeps = s.innerSweeps[static_cast<std::size_t>(var)];
  const float tolerance = s.innerTol[static_cast<std::size_t>(var)];
  float& residual = s.residual[static_cast<std::size_t>(var)];
  const long nodes = static_cast<long>(l.mi) * l.mj;
  float* f = phi.data();

  std::fenv_t saved;
  std::feholdexcept(&saved);
  int raised = 0;

  auto resetCounters = [&] {
    for (int b = 0; b < l.blocks; ++b) pool.counter(b).store(0, std::memory_order_relaxed);
    pool.taken().store(0, std::memory_order_relaxed);
  };
  auto forwardWait = [&](int b) {
    return ForwardWait{b > 0 ? &pool.counter(b - 1) : nullptr, &pool.counter(b), l.steps};
  };

  resetCounters();
  // The write-back has no order and takes its blocks as threads come free.
  std::atomic<int>& taken = pool.taken();
  auto nextBlock = [&] { return taken.fetch_add(1, std::memory_order_relaxed); };
  auto factorise = [&](int k) {
    for (int b = k; b < l.blocks; b += threads) {
      ForwardWait wait = forwardWait(b);
      skewSystem(s, l, a, b);
      factoriseBlock(l, a, s.sipAlpha, b, wait);
      int iFirst = 0, iLast = 0;
      columnsOf(s, b, l.blocks, true, iFirst, iLast);
      skewField(s, l, a, f, iFirst, iLast);
    }
  };
  raised |= pool.run(threads, factorise);

  // Each thread's sum of its blocks' magnitudes (each lane summed in float
  // along the steps), in a cache line of its own.
  struct alignas(64) Partial {
    double sum;
  };
  std::array<Partial, sip::kMaxThreads> partial{};

  auto forward = [&](int k) {
    double sum = 0.0;
    for (int b = k; b < l.blocks; b += threads) {
      ForwardWait wait = forwardWait(b);
      V lanes = V::set1(0.0f);
      auto accumulate = [&](V m) { lanes = V::add(lanes, m); };
      forwardBlock(l, a, b, a.absResidual + static_cast<std::size_t>(b) * l.blockFloats, accumulate,
                   wait);
      alignas(64) float laneSums[kLanes];
      V::store(laneSums, lanes);
      for (float v : laneSums) sum += static_cast<double>(v);
    }
    partial[static_cast<std::size_t>(k)].sum = sum;
  };
  // The backward pass, blocks from the last one down: thread `rank` of
  // `count` takes those whose number leaves the remainder `rank` (as in the
  // forward passes when all threads take part).
  auto backward = [&](int rank, int count) {
    const int top = l.blocks - 1;
    for (int b = top - (top - rank) % count; b >= 0; b -= count) {
      BackwardWait wait{b + 1 < l.blocks ? &pool.counter(b + 1) : nullptr, &pool.counter(b),
                        l.steps};
      backwardBlock(l, a, b, wait);
    }
  };
  auto firstSweepBackward = [&](int k) {
    if (k == 0) {
      residual = nodeOrderSum(l, a);
    } else {
      backward(k - 1, threads - 1);
    }
  };
  auto allBackward = [&](int k) { backward(k, threads); };

  // The threads' sums differ from the exact sum of the magnitudes by less
  // than laneError relative (a lane adds at most l.steps of them in float);
  // the sum in node order differs from the exact one by at most
  // gamma(n) = n*u/(1 - n*u) relative (u = 2^-24, n nodes: the classical
  // bound for adding n non-negative terms one after the other).
  const double laneError = 2.0 * static_cast<double>(l.steps) * 0x1p-24;
  const double nu = static_cast<double>(nodes) * 0x1p-24;
  const double sumError = nu < 0.25 ? 2.0 * (nu / (1.0 - nu) + laneError) + 1e-12 : -1.0;
  const double largest = 0.5 * static_cast<double>(std::numeric_limits<float>::max());

  bool redo = false;
  for (int n = 1; n <= sweeps && !redo; ++n) {
    resetCounters();
    raised |= pool.run(threads, forward);
    resetCounters();
    if (n == 1) {
      raised |= pool.run(threads, firstSweepBackward);
      if (sweeps == 1) break;
      if (residual / (residual + 1e-20f) < tolerance) break;
      continue;
    }
    raised |= pool.run(threads, allBackward);

    double approx = 0.0;
    for (int k = 0; k < threads; ++k) approx += partial[static_cast<std::size_t>(k)].sum;
    const float denominator = residual + 1e-20f;
    const double high = approx * (1.0 + sumError);
    // solve() forms the sum and its ratio to the residual every sweep; where
    // either might overflow, this must see it happen too.
    if (sumError < 0.0 || !(high < largest) ||
        !(high < largest * static_cast<double>(denominator))) {
      const float residualSum = nodeOrderSum(l, a);
      const float residualRatio = residualSum / denominator;
      if (n < sweeps && residualRatio < tolerance) break;
      continue;
    }
    if (n == sweeps) break;
    StopDecision decision = decideStop(approx, sumError, residual, tolerance);
    if (decision == StopDecision::Unknown) {
      const float residualRatio = nodeOrderSum(l, a) / denominator;
      decision = residualRatio < tolerance ? StopDecision::Stop : StopDecision::Continue;
    }
    if (decision == StopDecision::Stop) break;
  }

  raised |= std::fetestexcept(sip::kTrapped);
  std::fesetenv(&saved);
  if (raised != 0) {
    solve(s, phi, var);
    return;
  }
  auto unskew = [&](int) {
    for (int b = nextBlock(); b < l.blocks; b = nextBlock()) {
      int iFirst = 0, iLast = 0;
      columnsOf(s, b, l.blocks, false, iFirst, iLast);
      unskewField(s, l, a, f, iFirst, iLast);
    }
  };
  taken.store(0, std::memory_order_relaxed);
  pool.run(threads, unskew);
}
