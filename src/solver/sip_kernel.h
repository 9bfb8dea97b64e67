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
// Requires: sip_layout.h, parallel/shared_work.h, solver_state.h, trace.h, <array>, <atomic>,
// <cfenv>, <cmath>, <cstddef>, <limits>.

// Offset of node (i, 1) in the skewed arrays; node (i, j) lies j-1 steps on.
inline std::ptrdiff_t columnOffset(const sip::Layout& l, int i) {
  return sip::skewedOffset(l, i, 1);
}

// Interior columns of block b: kLanes, fewer in the last block.
inline int lanesOf(const sip::Layout& l, int b) {
  return l.mi - sip::kLanes * b < sip::kLanes ? l.mi - sip::kLanes * b : sip::kLanes;
}

// The system at the interior nodes of block b. Padding positions are never
// written and keep their zeros, which make their residuals exact zeros.
// Array by array, step by step: each step's line is filled at once from
// the kLanes columns, read as kLanes streams.
inline void skewSystem(const SolverState& s, const sip::Layout& l, const sip::Arrays& a, int b) {
  using sip::kLanes;
  const int lanes = lanesOf(l, b);
  const std::pair<const float*, float*> arrays[] = {{s.aN.data(), a.aN}, {s.aS.data(), a.aS},
                                                    {s.aE.data(), a.aE}, {s.aW.data(), a.aW},
                                                    {s.aP.data(), a.aP}, {s.rhs.data(), a.rhs}};
  const std::size_t blockOff = static_cast<std::size_t>(b) * l.blockFloats;
  for (const auto& [from, to] : arrays) {
    // Column k of the block from its row 2; lane k of step t holds its row
    // 2 + t - k.
    const float* column[kLanes];
    for (int k = 0; k < lanes; ++k) {
      column[k] =
          from + s.rowStart[static_cast<std::size_t>(parallel::blockFirstColumn(b) + k)] + 2;
    }
    float* block = to + blockOff;
    auto edgeStep = [&](int t) {
      float* line = block + static_cast<std::ptrdiff_t>(t) * kLanes;
      for (int k = 0; k < lanes; ++k) {
        const int row = t - k;
        if (row >= 0 && row < l.mj) line[k] = column[k][row];
      }
    };
    // Every lane of the steps from kLanes - 1 to mj - 1 holds a node when the
    // block is full; the steps before and after, and a part block, only some.
    const int fullFrom = lanes == kLanes ? kLanes - 1 : l.steps;
    const int fullTo = lanes == kLanes ? l.mj : l.steps;
    for (int t = 0; t < fullFrom; ++t) edgeStep(t);
    for (int t = fullFrom; t < fullTo; ++t) {
      float* line = block + static_cast<std::ptrdiff_t>(t) * kLanes;
      for (int k = 0; k < kLanes; ++k) line[k] = column[k][t - k];
    }
    for (int t = fullTo; t < l.steps; ++t) edgeStep(t);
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

// The halo of block b (sip_layout.h): entry t holds step t.
inline float* haloOf(float* halo, const sip::Layout& l, int b) {
  return halo + static_cast<std::ptrdiff_t>(b) * l.steps;
}

// skewField, with the first and the last lane of each block copied into
// the field's halos as well, for solves on several threads.
inline void skewFieldWithHalos(const SolverState& s, const sip::Layout& l, const sip::Arrays& a,
                               const float* f, int iFirst, int iLast) {
  using sip::kLanes;
  skewField(s, l, a, f, iFirst, iLast);
  for (int i = iFirst; i <= iLast; ++i) {
    // Column i is lane k of its block (column 1 the last lane of the margin
    // block before the first); a node's halo entry is its offset, less the
    // lane, over kLanes (blocks and steps are whole lines).
    const int k = (i - 2 + kLanes) % kLanes;
    float* halo = k == 0 ? a.phiFirst : k == kLanes - 1 ? a.phiLast : nullptr;
    if (halo == nullptr) continue;
    const std::ptrdiff_t o = columnOffset(l, i);
    const float* col = f + s.rowStart[static_cast<std::size_t>(i)] + 1;
    for (int j = 0; j < s.nj; ++j) halo[(o - k) / kLanes + j] = col[j];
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

// The chunks of a pass begin and end at the steps t = phase + n * chunk
// (and at 0 and steps): chunkEnd gives the first such end after t0,
// chunkStart the last start before t1.
inline int chunkEnd(int t0, int phase, int chunk, int steps) {
  const long into = ((static_cast<long>(t0) - phase) % chunk + chunk) % chunk;
  const long end = static_cast<long>(t0) + chunk - into;
  return end < steps ? static_cast<int>(end) : steps;
}
inline int chunkStart(int t1, int phase, int chunk) {
  const long into = ((static_cast<long>(t1) - 1 - phase) % chunk + chunk) % chunk;
  const long start = static_cast<long>(t1) - 1 - into;
  return start > 0 ? static_cast<int>(start) : 0;
}

// The phase of block b's chunks on several threads: their ends fall on
// whole lines of the halos, so that a neighbour reads only lines that this
// block has finished writing in the pass.
inline int chunkPhase(const sip::Layout& l, int b) {
  const int mod = static_cast<int>((static_cast<long>(b) + 1) * l.steps % sip::kChunkSteps);
  return (sip::kChunkSteps - mod) % sip::kChunkSteps;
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
    // Or, on several threads, the same lane in its halos.
    const float* unWestHalo = nullptr;
    const float* ueWestHalo = nullptr;
    float* unHalo = nullptr;
    float* ueHalo = nullptr;
    if constexpr (Hooks::kHalos) {
      unWestHalo = haloOf(a.upperNLast, l, b - 1) + (kLanes - 1);
      ueWestHalo = haloOf(a.upperELast, l, b - 1) + (kLanes - 1);
      unHalo = haloOf(a.upperNLast, l, b);
      ueHalo = haloOf(a.upperELast, l, b);
    }
    const int lanes = lanesOf(l, b);
    // The upper factors of the step before, south of this one's nodes. Step
    // 0 holds row 2 in lane 0 only, whose south is the boundary row.
    V southN = V::set1(0.0f);
    V southE = V::set1(0.0f);
    for (int t0 = 0, t1 = 0; t0 < l.steps; t0 = t1) {
      t1 = chunkEnd(t0, hooks.phase, Hooks::kChunkSteps, l.steps);
      if constexpr (Hooks::kHalos) {
        __builtin_prefetch(unHalo + t0, 1);
        __builtin_prefetch(ueHalo + t0, 1);
      }
      hooks.beforeChunk(t0, t1);
      for (int t = t0; t < t1; ++t) {
        const auto at = static_cast<std::size_t>(t) * kLanes;
        const V inside = insideLanes(l, lanes, t);
        // The west neighbour's lane of step t: from its array, or its halo.
        auto lane = [&](const float* array, const float* halo) {
          if constexpr (Hooks::kHalos) {
            return V::set1(halo[t]);
          } else {
            return V::load(array + at);
          }
        };
        const V upperNW = V::maskAnd(V::shiftWest(southN, lane(unPrev, unWestHalo)), inside);
        const V upperEW = V::maskAnd(V::shiftWest(southE, lane(uePrev, ueWestHalo)), inside);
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
        if constexpr (Hooks::kHalos) {
          unHalo[t] = V::last(southN);
          ueHalo[t] = V::last(southE);
        }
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
  // Or, on several threads, the same lanes in their halos.
  const float* cWestHalo = nullptr;
  const float* phiWestHalo = nullptr;
  const float* phiEastHalo = nullptr;
  float* cHalo = nullptr;
  if constexpr (Hooks::kHalos) {
    cWestHalo = haloOf(a.correctionLast, l, b - 1) + (kLanes - 1);
    phiWestHalo = haloOf(a.phiLast, l, b - 1) + (kLanes - 1);
    phiEastHalo = haloOf(a.phiFirst, l, b + 1) - (kLanes - 1);
    cHalo = haloOf(a.correctionLast, l, b);
  }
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
  for (int t0 = 0, t1 = 0; t0 < l.steps; t0 = t1) {
    t1 = chunkEnd(t0, hooks.phase, Hooks::kChunkSteps, l.steps);
    if constexpr (Hooks::kHalos) __builtin_prefetch(cHalo + t0, 1);
    hooks.beforeChunk(t0, t1);
    for (int t = t0; t < t1; ++t) {
      const auto at = static_cast<std::size_t>(t) * kLanes;
      // A neighbour's lane of step t: from its array, or from its halo.
      auto lane = [&](const float* array, const float* halo) {
        if constexpr (Hooks::kHalos) {
          return V::set1(halo[t]);
        } else {
          return V::load(array + at);
        }
      };
      const V phiNorth = V::load(f + at + kLanes);
      const V phiEast = V::shiftEast(phiNorth, lane(fNext, phiEastHalo));
      const V phiWest = V::shiftWest(phiSouth, lane(fPrev, phiWestHalo));
      const V nodeResidual =
          V::sub(V::sub(V::sub(V::sub(V::sub(V::load(rhs + at), V::mul(V::load(aN + at), phiNorth)),
                                      V::mul(V::load(aS + at), phiSouth)),
                               V::mul(V::load(aE + at), phiEast)),
                        V::mul(V::load(aW + at), phiWest)),
                 V::mul(V::load(aP + at), phi));
      const V magnitude = V::abs(nodeResidual);
      V::store(absRes + at, magnitude);
      const V west = V::shiftWest(south, lane(cPrev, cWestHalo));
      const V corr = V::mul(V::sub(V::sub(nodeResidual, V::mul(V::load(ls + at), south)),
                                   V::mul(V::load(lw + at), west)),
                            V::load(pi + at));
      V::store(c + at, corr);
      if constexpr (Hooks::kHalos) cHalo[t] = V::last(corr);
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
  // Or, on several threads, the same lane in its halo.
  const float* cEastHalo = nullptr;
  float* cHalo = nullptr;
  float* phiFirstHalo = nullptr;
  float* phiLastHalo = nullptr;
  if constexpr (Hooks::kHalos) {
    cEastHalo = haloOf(a.correctionFirst, l, b + 1) - (kLanes - 1);
    cHalo = haloOf(a.correctionFirst, l, b);
    phiFirstHalo = haloOf(a.phiFirst, l, b);
    phiLastHalo = haloOf(a.phiLast, l, b);
  }
  const float* un = a.upperN + blockOff;
  const float* ue = a.upperE + blockOff;
  float* f = a.phi + blockOff;
  const int lanes = lanesOf(l, b);
  // The last step holds row jEnd in the last lane only; its north is the
  // boundary row, whose correction is zero. (The lanes below meet upperN = 0
  // there, padding.)
  V north = V::set1(0.0f);
  for (int t1 = l.steps, t0 = 0; t1 > 0; t1 = t0) {
    t0 = chunkStart(t1, hooks.phase, Hooks::kChunkSteps);
    if constexpr (Hooks::kHalos) {
      __builtin_prefetch(cHalo + t0, 1);
      __builtin_prefetch(phiFirstHalo + t0, 1);
      __builtin_prefetch(phiLastHalo + t0, 1);
    }
    hooks.beforeChunk(t0, t1);
    for (int t = t1 - 1; t >= t0; --t) {
      const auto at = static_cast<std::size_t>(t) * kLanes;
      V eastLane;
      if constexpr (Hooks::kHalos) {
        eastLane = V::set1(cEastHalo[t]);
      } else {
        eastLane = V::load(cNext + at);
      }
      const V east = V::shiftEast(north, eastLane);
      const V corr = V::sub(V::sub(V::load(c + at), V::mul(V::load(un + at), north)),
                            V::mul(V::load(ue + at), east));
      V::store(c + at, corr);
      north = corr;
      const V phi = V::load(f + at);
      const V updated = V::select(insideLanes(l, lanes, t), V::add(phi, corr), phi);
      V::store(f + at, updated);
      if constexpr (Hooks::kHalos) {
        cHalo[t] = V::first(corr);
        phiFirstHalo[t] = V::first(updated);
        phiLastHalo[t] = V::last(updated);
      }
    }
    hooks.afterChunk(t0, t1);
  }
}

// Chunk hooks of the block passes on one thread: nothing to wait for.
struct NoWait {
  // The whole block in one chunk.
  static constexpr int kChunkSteps = 1 << 30;
  // The neighbours' lanes read in their arrays.
  static constexpr bool kHalos = false;
  int phase = 0;
  void beforeChunk(int, int) {}
  void afterChunk(int, int) {}
};

inline void solve(SolverState& s, float* work, Field& phi, VarId var) {
  const sip::Layout l = sip::makeLayout(s.ni, s.nj);
  const sip::Arrays a = sip::arraysOf(work, l);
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
// the last one down in the backward pass), the factorisation and the
// write-back included, and the equation assembly takes the same columns
// (column_threads.h), so that a block's arrays stay with the core that last
// wrote them; taken by whichever thread was free, they moved between the
// cores at every pass (docs/performance.md, Threads, has the cost). The
// lanes that a neighbour reads it reads in the block's halos, not in its
// arrays (sip_layout.h). A block waits, chunk by chunk, for its west
// neighbour in the forward passes (it reads that block's last lane
// kLanes - 1 steps ahead) and for its east neighbour in the backward pass;
// each block publishes the steps it has done. So the blocks advance as a front, each
// a chunk or so behind its neighbour, and every node sees exactly the
// values it sees on one thread. Every block waits only for blocks before
// it in its thread's order or for other threads' blocks nearer the start
// of the front, so the front always moves.

// Chunk hooks of a block pass on several threads. `before` is the block
// whose progress this one reads (nullptr for none), `own` its own counter.
struct ForwardWait {
  static constexpr int kChunkSteps = sip::kChunkSteps;
  static constexpr bool kHalos = true;
  parallel::ProgressCounter* before;
  parallel::ProgressCounter* own;
  int steps;
  int base;  // the pass's counter values start above it (passBase)
  int phase;
  void beforeChunk(int, int t1) {
    if (before != nullptr) {
      const int need = t1 + sip::kLanes - 1;
      parallel::waitAtLeast(*before, base + (need < steps ? need : steps));
    }
  }
  void afterChunk(int, int t1) { parallel::publish(*own, base + t1); }
};

// The backward pass counts steps done from the last one down.
struct BackwardWait {
  static constexpr int kChunkSteps = sip::kChunkSteps;
  static constexpr bool kHalos = true;
  parallel::ProgressCounter* before;
  parallel::ProgressCounter* own;
  int steps;
  int base;  // the pass's counter values start above it (passBase)
  int phase;
  void beforeChunk(int t0, int) {
    if (before != nullptr) {
      const int need = steps - t0 + sip::kLanes - 1;
      parallel::waitAtLeast(*before, base + (need < steps ? need : steps));
    }
  }
  void afterChunk(int t0, int) { parallel::publish(*own, base + steps - t0); }
};

// First and last column of block b, with the boundary column beside the
// first and the last block.
inline void columnsOf(const SolverState& s, int b, int blocks, bool boundary, int& iFirst,
                      int& iLast) {
  iFirst = parallel::blockFirstColumn(b);
  iLast = parallel::blockLastColumn(s.iEnd, b);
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
// formed in node order on one thread at the end of its backward pass.
// Later sweeps need only the decision to stop, which decideStop takes
// from the threads' own sums where it can.
//
// The solve is shared work (parallel/shared_work.h): floating-point
// exceptions are only flagged meanwhile. If a trapped one was raised (also
// where the sum in node order might overflow where solve() forms it: it is
// then formed here too), nothing has been written back, and the solve is
// done again by solve(), which meets the traps exactly where it would have
// anyway.
inline void solveThreaded(SolverState& s, float* work, Field& phi, VarId var, int threads) {
  using sip::kLanes;
  const sip::Layout l = sip::makeLayout(s.ni, s.nj);
  const sip::Arrays a = sip::arraysOf(work, l);
  parallel::ThreadPool& pool = parallel::threadPool();
  const int sweeps = s.innerSweeps[static_cast<std::size_t>(var)];
  const float tolerance = s.innerTol[static_cast<std::size_t>(var)];
  float& residual = s.residual[static_cast<std::size_t>(var)];
  const long nodes = static_cast<long>(l.mi) * l.mj;
  float* f = phi.data();

  parallel::SharedWork shared;

  // Each pass counts its blocks' progress from a base of its own, above
  // every value of the passes before: setting the counters back to zero
  // between the passes would wait, store after store, for each counter's
  // line to come back from the core that last read it.
  int base = 0;
  auto newPass = [&] { base = pool.passBase(l.steps); };
  auto forwardWait = [&](int b) {
    return ForwardWait{b > 0 ? &pool.counter(b - 1) : nullptr, &pool.counter(b), l.steps, base,
                       chunkPhase(l, b)};
  };

  newPass();
  // A thread copies in the next of its blocks before it factorises one: a
  // copy needs no other block and so fills the time in which the front
  // comes round to the thread's next block; copying each block just before
  // its factorisation held the front up, and copying all of them first
  // held up the start.
  auto factorise = [&](int k) {
    auto copyIn = [&](int b) {
      if (b >= l.blocks) return;
      skewSystem(s, l, a, b);
      int iFirst = 0, iLast = 0;
      columnsOf(s, b, l.blocks, true, iFirst, iLast);
      skewFieldWithHalos(s, l, a, f, iFirst, iLast);
    };
    copyIn(k);
    for (int b = k; b < l.blocks; b += threads) {
      copyIn(b + threads);
      ForwardWait wait = forwardWait(b);
      factoriseBlock(l, a, s.sipAlpha, b, wait);
    }
  };
  shared.run(threads, factorise);

  // Each thread's sum of its blocks' magnitudes (each lane summed in float
  // along the steps), in a cache line of its own.
  struct alignas(64) Partial {
    double sum;
  };
  std::array<Partial, parallel::kMaxThreads> partial{};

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
                        l.steps, base, chunkPhase(l, b)};
      backwardBlock(l, a, b, wait);
    }
  };
  // After the first sweep's backward pass over its own blocks, the last
  // thread, whose lowest block is the highest and so done first, forms
  // the sum in node order.
  auto firstSweepBackward = [&](int k) {
    backward(k, threads);
    if (k == threads - 1) residual = nodeOrderSum(l, a);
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

  for (int n = 1; n <= sweeps; ++n) {
    newPass();
    shared.run(threads, forward);
    newPass();
    if (n == 1) {
      shared.run(threads, firstSweepBackward);
      if (sweeps == 1) break;
      if (residual / (residual + 1e-20f) < tolerance) break;
      continue;
    }
    shared.run(threads, allBackward);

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

  if (shared.mustRedo()) {
    solve(s, work, phi, var);
    return;
  }
  auto unskew = [&](int k) {
    for (int b = k; b < l.blocks; b += threads) {
      int iFirst = 0, iLast = 0;
      columnsOf(s, b, l.blocks, false, iFirst, iLast);
      unskewField(s, l, a, f, iFirst, iLast);
    }
  };
  pool.run(threads, unskew);
}
