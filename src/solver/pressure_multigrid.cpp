#include "solver/pressure_multigrid.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "parallel/grid_threads.h"
#include "parallel/shared_work.h"
#include "records/trace.h"

namespace ductflow {

// Conjugate gradients on the five-point system, preconditioned by one
// V-cycle of an aggregation multigrid.
//
// Levels. Level 0 is the system itself, read in place from the solver
// state. Each coarser level joins the cells of the one below in pairs along
// each direction that still has more than one cell (a direction that runs
// out stops being coarsened, the other goes on), a lone last cell of an odd
// count forming a block of its own. Its coefficients are the sums of the
// finer ones (additive correction): a block's central coefficient sums the
// central coefficients of its cells and the links between them, its link to
// a neighbouring block sums the links that cross between the two. That is
// the Galerkin product with piecewise-constant interpolation, so each level
// stays a symmetric five-point system with zero row sums where the finer
// one has them, however the grid is stretched. The levels stop at
// kCoarsestUnknowns cells, solved there directly by a Cholesky
// factorisation in double precision.
//
// Smoothing. Zebra line Gauss-Seidel in both directions: every other
// column solved exactly along j (a tridiagonal system), then the columns
// between them, then the same for the rows along i; after the coarse
// correction the same steps in reverse order, which keeps the cycle
// symmetric as conjugate gradients needs. Lines take the strong links of the flat cells of a
// stretched grid, whichever way the cells are flat.
//
// Zero row sums. The pressure correction has no link across the boundary,
// so its rows sum to zero and its solution is fixed only up to a constant.
// The residual is then kept at zero mean (the mass sources sum to zero but
// for round-off) and the coarsest level's last cell is held at zero.
//
// Every array of every level is zero-padded by one node on each side and
// indexed like the node arrays of the state, ij = (i-1)*nj + j with the
// cells at i = 2..nx+1, j = 2..ny+1, so that neighbour terms at the edges
// read zeros.

namespace {

constexpr int kMaxLevels = 32;
constexpr int kCoarsestUnknowns = 64;
// The coarse correction is doubled: the summed links across a block face
// are twice those of the same equation discretised on the blocks (a face
// of two fine cells keeps the fine cells' spacing), so for smooth errors the
// coarse level's correction comes out half as large as it should.
constexpr float kCoarseCorrectionScale = 2.0f;

struct Shape {
  int nx = 0, ny = 0;
  bool halveX = false, halveY = false;  // how the next coarser level is formed
  int nodes() const { return (nx + 2) * (ny + 2) + 1; }
};

// Hands out the offsets of the arrays in the work storage (MultigridWork),
// each array starting on a cache line.
struct Packer {
  std::size_t floats = 0;
  std::size_t take(std::size_t n) {
    constexpr std::size_t kLine = 16;
    const std::size_t at = floats;
    floats += (n + kLine - 1) / kLine * kLine;
    return at;
  }
};

// The shapes of the levels and where each array lies in the work storage.
//  Level 0: z, r, p, q of the conjugate gradients (the system is the
//  state's). Level 0's q is also every level's scratch of the line solves,
//  free while the cycle runs.
//  Coarse levels: aE, aN, ex, z, b. Their west and south links are the east
//  and north links of the neighbours (the levels are symmetric, bit for bit:
//  a link sums the same fine links in the same order seen from either side),
//  read through aW = aE - nj and aS = aN - 1; so aE has nj floats before it
//  in its place, and aN one.
enum FinestArray : int { kZ, kR, kP, kQ };
enum CoarseArray : int { kE, kN, kEx, kCoarseZ, kB };
constexpr int kArraysPerLevel = 5;

struct Hierarchy {
  int levels = 0;
  std::array<Shape, kMaxLevels> shape{};
  std::array<std::array<std::size_t, kArraysPerLevel>, kMaxLevels> place{};
  // The field as the solve found it, on grids the threads may share: what a
  // solve on several threads gives back before it is done again on one
  // (solveMultigrid).
  bool keepsField = false;
  std::size_t keptField = 0;
  std::size_t floats = 0;
  int coarsestUnknowns = 0;
};

Hierarchy makeHierarchy(int ni, int nj) {
  Hierarchy h;
  Packer packer;
  Shape sh{ni - 2, nj - 2};
  for (;;) {
    const int l = h.levels++;
    const bool last = sh.nx * sh.ny <= kCoarsestUnknowns || l == kMaxLevels - 1;
    sh.halveX = !last && sh.nx > 1;
    sh.halveY = !last && sh.ny > 1;
    h.shape[static_cast<std::size_t>(l)] = sh;
    const std::size_t n = static_cast<std::size_t>(sh.nodes());
    auto& place = h.place[static_cast<std::size_t>(l)];
    if (l == 0) {
      for (int a : {kZ, kR, kP, kQ}) place[static_cast<std::size_t>(a)] = packer.take(n);
    } else {
      place[kE] = packer.take(n + static_cast<std::size_t>(sh.ny + 2));
      place[kN] = packer.take(n + 1);
      for (int a : {kEx, kCoarseZ, kB}) place[static_cast<std::size_t>(a)] = packer.take(n);
    }
    if (last) break;
    sh = Shape{sh.halveX ? (sh.nx + 1) / 2 : sh.nx, sh.halveY ? (sh.ny + 1) / 2 : sh.ny};
  }
  h.keepsField = parallel::sharedGrid(ni, nj);
  if (h.keepsField) h.keptField = packer.take(static_cast<std::size_t>(h.shape[0].nodes()));
  const Shape& c = h.shape[static_cast<std::size_t>(h.levels - 1)];
  h.coarsestUnknowns = c.nx * c.ny;
  h.floats = packer.floats;
  return h;
}

// One level's system and vectors.
struct Level {
  int nx = 0, ny = 0, nj = 0;
  bool halveX = false, halveY = false;
  const float *aE = nullptr, *aW = nullptr, *aN = nullptr, *aS = nullptr;
  // The central coefficient, either as given (aP) or as the sum of the
  // links' magnitudes and an excess over them (ex; none: zero), which keeps
  // the weak links of very flat cells that a single-precision aP has lost.
  bool excessForm = false;
  const float* aP = nullptr;
  float* ex = nullptr;
  float *z = nullptr, *b = nullptr;
  // The coarse levels' own links, written by formCoarse.
  float *ownE = nullptr, *ownN = nullptr;
  int at(int i, int j) const { return (i - 1) * nj + j; }
  float excess(int k) const { return ex != nullptr ? ex[k] : 0.0f; }
  float centre(int k) const {
    return excessForm ? excess(k) - (aE[k] + aW[k] + aN[k] + aS[k]) : aP[k];
  }
};

// The cell of the coarser level that holds fine cell index i (2-based).
int coarseIndex(int i, bool halved) { return halved ? (i - 2) / 2 + 2 : i; }

struct Solve {
  Hierarchy h;
  std::array<Level, kMaxLevels> level{};
  float *r = nullptr, *p = nullptr, *q = nullptr;  // level 0's z is the preconditioned residual
  double* dense = nullptr;     // Cholesky factor of the coarsest level, then its right-hand side
  float* keptField = nullptr;  // null where the grid is not shared
  bool zeroRowSums = false;
  int threads = 1;  // of the pool, for the levels large enough to share
};

Solve viewOf(const SolverState& s, float* work, double* dense) {
  Solve v;
  v.h = makeHierarchy(s.ni, s.nj);
  auto address = [&](std::size_t at) { return work + at; };
  for (int l = 0; l < v.h.levels; ++l) {
    const Shape& sh = v.h.shape[static_cast<std::size_t>(l)];
    const auto& place = v.h.place[static_cast<std::size_t>(l)];
    Level& lv = v.level[static_cast<std::size_t>(l)];
    lv.nx = sh.nx;
    lv.ny = sh.ny;
    lv.nj = sh.ny + 2;
    lv.halveX = sh.halveX;
    lv.halveY = sh.halveY;
    if (l == 0) {
      lv.aE = s.aE.data();
      lv.aW = s.aW.data();
      lv.aN = s.aN.data();
      lv.aS = s.aS.data();
      lv.aP = s.aP.data();
      lv.z = address(place[kZ]);
      v.r = address(place[kR]);
      v.p = address(place[kP]);
      v.q = address(place[kQ]);
      lv.b = v.r;
    } else {
      float* west = address(place[kE]);
      float* south = address(place[kN]);
      lv.ownE = west + lv.nj;
      lv.ownN = south + 1;
      lv.aE = lv.ownE;
      lv.aW = west;
      lv.aN = lv.ownN;
      lv.aS = south;
      lv.ex = address(place[kEx]);
      lv.excessForm = true;
      lv.z = address(place[kCoarseZ]);
      lv.b = address(place[kB]);
    }
  }
  v.dense = dense;
  if (v.h.keepsField) v.keptField = address(v.h.keptField);
  return v;
}

// ---- Work sharing -----------------------------------------------------------
//
// The loops over a level run in chunks of whole columns (of rows, for the
// line solves along i). Within one loop a chunk writes only its own
// columns and reads nothing that another chunk of the loop writes: the
// lines of one colour read only the other colour across; the residual and
// its restriction, the prolongation, and the products and updates of the
// conjugate gradients read the previous loop's results. So the pool's
// threads (parallel/thread_pool.h) may take the chunks in any order and
// every value comes out as on one thread. Sums over a level (the dot
// products, the residual sums) are formed per chunk and then added in chunk
// order; the chunks of those loops depend on the level's shape alone, so
// their bits are the same for every thread count.

constexpr int kMaxChunks = 64;

// Levels with fewer cells than this run on the calling thread alone: a
// loop over one of them is over before the others would have woken and
// the last of them been waited for (docs/performance.md, Multigrid
// pressure correction, has the figures). The pool itself has threads only
// on the grids that it shares (parallel/grid_threads.h).
constexpr int kThreadMinCells = 16384;

// Chunks of `count` columns (or rows): as many as kMaxChunks of at least
// `least` each.
struct Chunks {
  int width = 1, count = 1;
  int first(int c) const { return c * width; }
  int last(int c, int count0) const { return std::min(count0, (c + 1) * width) - 1; }
};

Chunks chunksOf(int count, int least = 1) {
  Chunks ch;
  ch.width = std::max(least, (count + kMaxChunks - 1) / kMaxChunks);
  ch.count = std::max(1, (count + ch.width - 1) / ch.width);
  return ch;
}

std::atomic<int>& nextChunk() {
  alignas(64) static std::atomic<int> next{0};
  return next;
}

// body(c) for every chunk c = 0..chunks-1, on up to `threads` threads,
// inside the solve's shared work (solveMultigrid).
template <class F>
void forEachChunk(int threads, int chunks, const F& body) {
  threads = std::min(threads, chunks);
  if (threads <= 1) {
    for (int c = 0; c < chunks; ++c) body(c);
    return;
  }
  std::atomic<int>& next = nextChunk();
  next.store(0, std::memory_order_relaxed);
  auto task = [&](int) {
    for (int c = next.fetch_add(1, std::memory_order_relaxed); c < chunks;
         c = next.fetch_add(1, std::memory_order_relaxed)) {
      body(c);
    }
  };
  parallel::SharedWork::run(threads, task);
}

// Threads for a level's loops.
int threadsFor(int threads, const Level& L) { return L.nx * L.ny >= kThreadMinCells ? threads : 1; }

// body(i) for every column i = 2..nx+1 of a level, in the chunks of
// chunksOf(nx), each chunk's columns in order; then the chunk values
// `partial` (one per chunk, if given) are those body left there.
template <class F>
void forColumns(int threads, const Level& L, const F& body) {
  const Chunks ch = chunksOf(L.nx);
  forEachChunk(threadsFor(threads, L), ch.count, [&](int c) {
    for (int i = ch.first(c); i <= ch.last(c, L.nx); ++i) body(c, i + 2);
  });
}

// Sum of the chunks' partial sums in chunk order.
double sumOf(const std::array<double, kMaxChunks>& partial, const Level& L) {
  const int chunks = chunksOf(L.nx).count;
  double sum = 0.0;
  for (int c = 0; c < chunks; ++c) sum += partial[static_cast<std::size_t>(c)];
  return sum;
}

// Whether every row of the level-0 system sums to zero but for round-off.
bool rowsSumToZero(int threads, const Level& f) {
  std::array<double, kMaxChunks> bad{};
  forColumns(threads, f, [&](int c, int i) {
    for (int j = 2; j <= f.ny + 1; ++j) {
      const int k = f.at(i, j);
      const float links = (i > 2 ? f.aW[k] : 0.0f) + (i <= f.nx ? f.aE[k] : 0.0f) +
                          (j > 2 ? f.aS[k] : 0.0f) + (j <= f.ny ? f.aN[k] : 0.0f);
      if (!(std::fabs(f.aP[k] + links) <= 1.0e-4f * std::fabs(f.aP[k]))) {
        bad[static_cast<std::size_t>(c)] = 1.0;
      }
    }
  });
  return sumOf(bad, f) == 0.0;
}

// The fine columns of coarse column ci.
int firstFine(int ci, bool halved) { return halved ? 2 * ci - 2 : ci; }
int lastFine(int ci, bool halved, int nx) { return halved ? std::min(2 * ci - 1, nx + 1) : ci; }

// body(ci, i) for every coarse column ci = 2..c.nx+1 and each of its fine
// columns i in order, the coarse columns in chunks.
template <class F>
void forCoarseColumns(int threads, const Level& f, const Level& c, const F& body) {
  const Chunks ch = chunksOf(c.nx);
  forEachChunk(threadsFor(threads, f), ch.count, [&](int chunk) {
    for (int ci = ch.first(chunk) + 2; ci <= ch.last(chunk, c.nx) + 2; ++ci) {
      for (int i = firstFine(ci, f.halveX); i <= lastFine(ci, f.halveX, f.nx); ++i) body(ci, i);
    }
  });
}

// The coarse level's coefficients from the fine level's: sums over blocks.
// Of the links only the east and north ones are formed; the west and south
// ones are read from the neighbours.
void formCoarse(int threads, const Level& f, const Level& c) {
  float* aE = c.ownE;
  float* aN = c.ownN;
  float* ex = c.ex;
  // Zeros around the cells: the west and south links of the first column
  // and row read them.
  const int n = (c.nx + 2) * (c.ny + 2) + 1;
  std::fill(aE, aE + c.at(2, 1), 0.0f);
  std::fill(aN, aN + c.at(2, 1), 0.0f);
  std::fill(aE + c.at(c.nx + 2, 1), aE + n, 0.0f);
  std::fill(aN + c.at(c.nx + 2, 1), aN + n, 0.0f);
  forCoarseColumns(threads, f, c, [&](int ci, int i) {
    if (i == firstFine(ci, f.halveX)) {
      std::fill(aE + c.at(ci, 1), aE + c.at(ci + 1, 1), 0.0f);
      std::fill(aN + c.at(ci, 1), aN + c.at(ci + 1, 1), 0.0f);
      std::fill(ex + c.at(ci, 1), ex + c.at(ci + 1, 1), 0.0f);
    }
    const bool eastInside = i <= f.nx && coarseIndex(i + 1, f.halveX) == ci;
    for (int j = 2; j <= f.ny + 1; ++j) {
      const int cj = coarseIndex(j, f.halveY);
      const int k = f.at(i, j);
      const int kc = c.at(ci, cj);
      // Links between cells of one block cancel against their share of
      // the central coefficients, so the block keeps the cells' excesses.
      float links = 0.0f;
      if (i <= f.nx) {
        links += f.aE[k];
        if (!eastInside) aE[kc] += f.aE[k];
      }
      if (i > 2) links += f.aW[k];
      if (j <= f.ny) {
        links += f.aN[k];
        if (!(f.halveY && coarseIndex(j + 1, true) == cj)) aN[kc] += f.aN[k];
      }
      if (j > 2) links += f.aS[k];
      ex[kc] += f.excessForm ? f.excess(k) : std::max(0.0f, f.aP[k] + links);
    }
  });
}

// Cholesky factor of the coarsest level, in place in `a` (lower triangle,
// row-major, m x m). A pivot that vanishes holds its cell at zero.
void factorDense(const Level& c, double* a, bool holdLast) {
  const int m = c.nx * c.ny;
  for (int e = 0; e < m * m; ++e) a[e] = 0.0;
  auto cell = [&](int i, int j) { return (i - 2) * c.ny + (j - 2); };
  for (int i = 2; i <= c.nx + 1; ++i) {
    for (int j = 2; j <= c.ny + 1; ++j) {
      const int k = c.at(i, j);
      const int row = cell(i, j);
      a[row * m + row] = c.centre(k);
      if (i > 2) a[row * m + cell(i - 1, j)] = c.aW[k];
      if (i <= c.nx) a[row * m + cell(i + 1, j)] = c.aE[k];
      if (j > 2) a[row * m + cell(i, j - 1)] = c.aS[k];
      if (j <= c.ny) a[row * m + cell(i, j + 1)] = c.aN[k];
    }
  }
  for (int col = 0; col < m; ++col) {
    const double original = a[col * m + col];
    double d = original;
    for (int t = 0; t < col; ++t) d -= a[col * m + t] * a[col * m + t];
    const bool held = (holdLast && col == m - 1) || !(d > 1.0e-12 * std::fabs(original));
    const double pivot = held ? 0.0 : std::sqrt(d);
    a[col * m + col] = pivot;
    for (int row = col + 1; row < m; ++row) {
      double v = a[row * m + col];
      for (int t = 0; t < col; ++t) v -= a[row * m + t] * a[col * m + t];
      a[row * m + col] = held ? 0.0 : v / pivot;
    }
  }
}

void solveDense(const Level& c, const double* a, double* y) {
  const int m = c.nx * c.ny;
  for (int i = 2; i <= c.nx + 1; ++i) {
    for (int j = 2; j <= c.ny + 1; ++j) y[(i - 2) * c.ny + (j - 2)] = c.b[c.at(i, j)];
  }
  for (int row = 0; row < m; ++row) {
    double v = y[row];
    for (int t = 0; t < row; ++t) v -= a[row * m + t] * y[t];
    const double pivot = a[row * m + row];
    y[row] = pivot != 0.0 ? v / pivot : 0.0;
  }
  for (int row = m - 1; row >= 0; --row) {
    double v = y[row];
    for (int t = row + 1; t < m; ++t) v -= a[t * m + row] * y[t];
    const double pivot = a[row * m + row];
    y[row] = pivot != 0.0 ? v / pivot : 0.0;
  }
  for (int i = 2; i <= c.nx + 1; ++i) {
    for (int j = 2; j <= c.ny + 1; ++j) {
      c.z[c.at(i, j)] = static_cast<float>(y[(i - 2) * c.ny + (j - 2)]);
    }
  }
}

// Columns run along j, rows along i. The lines of one colour (every other
// column, or every other row) do not touch each other, so they are solved
// together, several elimination chains at once: their neighbours across the
// line are of the other colour and stay as they are. The elimination keeps
// its multipliers in `c` (scratch of the node layout) and its intermediate
// values in z itself, which the back substitution then completes.

// The eliminations form their pivots from positive parts only, so that
// nothing cancels on very flat cells: each pivot is the magnitude of the
// link to the next cell along the line plus an excess e, and e is the
// cell's own excess and cross links plus the previous cell's link times
// that cell's share s = e/pivot:
//   e(first) = ex - cross - lower,  e = ex - cross - lower*s(previous).
// (Given aP: e = aP + upper + lower - lower*s(previous), and at the first
// cell aP + upper.) The multiplier of the back substitution, upper/pivot,
// is s - 1. The scratch `c` holds s. A vanishing pivot holds its cell at
// zero and, with s = 1, leaves the next cell as the start of a line.
inline float pivotExcess(const Level& L, int k, float cross, float upper, float lower,
                         float share) {
  if (!L.excessForm) return L.aP[k] + upper + lower - lower * share;
  return L.excess(k) - cross - lower * share;
}

// One cell of an elimination: returns its intermediate value, stores s.
inline float eliminate(const Level& L, int k, float rhs, float cross, float upper, float lower,
                       float sharePrevious, float zPrevious, float* c) {
  const float e = pivotExcess(L, k, cross, upper, lower, sharePrevious);
  const float pivot = e - upper;
  if (!(pivot > 0.0f)) {
    c[k] = 1.0f;
    return 0.0f;
  }
  const float inv = 1.0f / pivot;
  c[k] = e * inv;
  return (rhs - lower * zPrevious) * inv;
}

// Columns iFirst, iFirst+2, ... (B of them) along j.
template <int B>
void columnBlock(const Level& L, int iFirst, float* c) {
  const float *aN = L.aN, *aS = L.aS, *aE = L.aE, *aW = L.aW, *b = L.b;
  float* z = L.z;
  const int nj = L.nj;
  std::array<int, static_cast<std::size_t>(B)> k0{};
  for (int m = 0; m < B; ++m) k0[static_cast<std::size_t>(m)] = L.at(iFirst + 2 * m, 2);
  for (int m = 0; m < B; ++m) {
    // The first cell: as if after a held one (share 1, no value).
    const int k = k0[static_cast<std::size_t>(m)];
    z[k] = eliminate(L, k, b[k] - aE[k] * z[k + nj] - aW[k] * z[k - nj], aE[k] + aW[k], aN[k],
                     aS[k], 1.0f, 0.0f, c);
  }
  for (int n = 1; n < L.ny; ++n) {
    for (int m = 0; m < B; ++m) {
      const int k = k0[static_cast<std::size_t>(m)] + n;
      z[k] = eliminate(L, k, b[k] - aE[k] * z[k + nj] - aW[k] * z[k - nj], aE[k] + aW[k], aN[k],
                       aS[k], c[k - 1], z[k - 1], c);
    }
  }
  for (int n = L.ny - 2; n >= 0; --n) {
    for (int m = 0; m < B; ++m) {
      const int k = k0[static_cast<std::size_t>(m)] + n;
      z[k] = z[k] - (c[k] - 1.0f) * z[k + 1];
    }
  }
}

// Columns eliminated side by side: four chains hide most of the latency of
// each step's division, and their 36 streams through memory (nine arrays
// each) still leave room for the prefetching, which more chains defeat
// (docs/performance.md, Multigrid pressure correction, has the
// measurements).
constexpr int kColumnBlock = 4;

// Columns iFirst, iFirst+2, ... up to iLast, kColumnBlock at a time.
void solveColumnRange(const Level& L, int iFirst, int iLast, float* c) {
  int i = iFirst;
  for (; i + 2 * (kColumnBlock - 1) <= iLast; i += 2 * kColumnBlock) {
    columnBlock<kColumnBlock>(L, i, c);
  }
  for (; i <= iLast; i += 2) columnBlock<1>(L, i, c);
}

// The columns of one colour, in chunks of kColumnBlock of them.
void solveColumns(int threads, const Level& L, int parity, float* c) {
  const int columns = (L.nx - parity + 1) / 2;
  const int groups = (columns + kColumnBlock - 1) / kColumnBlock;
  forEachChunk(threadsFor(threads, L), groups, [&](int g) {
    const int iFirst = 2 + parity + 2 * kColumnBlock * g;
    solveColumnRange(L, iFirst, std::min(L.nx + 1, iFirst + 2 * (kColumnBlock - 1)), c);
  });
}

// Rows j = jFirst, jFirst+2, ... up to jLast along i, side by side.
void solveRowRange(const Level& L, int jFirst, int jLast, float* c) {
  const float *aN = L.aN, *aS = L.aS, *aE = L.aE, *aW = L.aW, *b = L.b;
  float* z = L.z;
  const int nj = L.nj;
  for (int j = jFirst, k = L.at(2, j); j <= jLast; j += 2, k += 2) {
    z[k] = eliminate(L, k, b[k] - aN[k] * z[k + 1] - aS[k] * z[k - 1], aN[k] + aS[k], aE[k], aW[k],
                     1.0f, 0.0f, c);
  }
  for (int i = 3; i <= L.nx + 1; ++i) {
    for (int j = jFirst, k = L.at(i, j); j <= jLast; j += 2, k += 2) {
      z[k] = eliminate(L, k, b[k] - aN[k] * z[k + 1] - aS[k] * z[k - 1], aN[k] + aS[k], aE[k],
                       aW[k], c[k - nj], z[k - nj], c);
    }
  }
  for (int i = L.nx; i >= 2; --i) {
    for (int j = jFirst, k = L.at(i, j); j <= jLast; j += 2, k += 2) {
      z[k] = z[k] - (c[k] - 1.0f) * z[k + nj];
    }
  }
}

// The rows of one colour, in a band per thread and a half (a row's values
// do not depend on the bands, so neither do the bits).
void solveRows(int threads, const Level& L, int parity, float* c) {
  const int rows = (L.ny - parity + 1) / 2;
  const int t = threadsFor(threads, L);
  const int perBand = std::max(8, (rows + t - 1) / t);
  const int bands = t > 1 ? (rows + perBand - 1) / perBand : 1;
  const int width = t > 1 ? perBand : rows;
  forEachChunk(t, bands, [&](int band) {
    const int jFirst = 2 + parity + 2 * width * band;
    solveRowRange(L, jFirst, std::min(L.ny + 1, jFirst + 2 * (width - 1)), c);
  });
}

// Zebra line Gauss-Seidel: columns, then rows; after the coarse correction
// the same steps in reverse order.
void smoothForward(int threads, const Level& L, float* c) {
  solveColumns(threads, L, 0, c);
  solveColumns(threads, L, 1, c);
  solveRows(threads, L, 0, c);
  solveRows(threads, L, 1, c);
}

void smoothBackward(int threads, const Level& L, float* c) {
  solveRows(threads, L, 1, c);
  solveRows(threads, L, 0, c);
  solveColumns(threads, L, 1, c);
  solveColumns(threads, L, 0, c);
}

// z = M b on level l: one V-cycle from zero.
void vCycle(Solve& v, int l) {
  Level& f = v.level[static_cast<std::size_t>(l)];
  if (l == v.h.levels - 1) {
    solveDense(f, v.dense, v.dense + v.h.coarsestUnknowns * v.h.coarsestUnknowns);
    return;
  }
  const int threads = v.threads;
  const int nj = f.nj;
  forColumns(threads, f, [&](int, int i) { std::fill(f.z + f.at(i, 2), f.z + f.at(i, nj), 0.0f); });
  smoothForward(threads, f, v.q);

  // The residual, summed over each block of the coarser level.
  Level& c = v.level[static_cast<std::size_t>(l + 1)];
  forCoarseColumns(threads, f, c, [&](int ci, int i) {
    if (i == firstFine(ci, f.halveX)) std::fill(c.b + c.at(ci, 2), c.b + c.at(ci, c.nj), 0.0f);
    for (int j = 2; j <= f.ny + 1; ++j) {
      const int k = f.at(i, j);
      const float res = f.b[k] - f.centre(k) * f.z[k] - f.aE[k] * f.z[k + nj] -
                        f.aW[k] * f.z[k - nj] - f.aN[k] * f.z[k + 1] - f.aS[k] * f.z[k - 1];
      c.b[c.at(ci, coarseIndex(j, f.halveY))] += res;
    }
  });
  vCycle(v, l + 1);
  forColumns(threads, f, [&](int, int i) {
    const int ci = coarseIndex(i, f.halveX);
    for (int j = 2; j <= f.ny + 1; ++j) {
      f.z[f.at(i, j)] += kCoarseCorrectionScale * c.z[c.at(ci, coarseIndex(j, f.halveY))];
    }
  });
  smoothBackward(threads, f, v.q);
}

// The sum of the absolute values of r over the cells, in chunks.
double absoluteSum(int threads, const Level& f, const float* r) {
  std::array<double, kMaxChunks> partial{};
  forColumns(threads, f, [&](int c, int i) {
    float sum = 0.0f;
    for (int j = 2; j <= f.ny + 1; ++j) sum += std::fabs(r[f.at(i, j)]);
    partial[static_cast<std::size_t>(c)] += sum;
  });
  return sumOf(partial, f);
}

// Removes `sum`/cells, the mean of the residual over the cells; returns the
// sum of absolute values that remains.
double removeMean(int threads, const Level& f, float* r, double sum) {
  const float mean = static_cast<float>(sum / (static_cast<double>(f.nx) * f.ny));
  std::array<double, kMaxChunks> partial{};
  forColumns(threads, f, [&](int c, int i) {
    float abs = 0.0f;
    for (int j = 2; j <= f.ny + 1; ++j) {
      float& x = r[f.at(i, j)];
      x -= mean;
      abs += std::fabs(x);
    }
    partial[static_cast<std::size_t>(c)] += abs;
  });
  return sumOf(partial, f);
}

double sumOver(int threads, const Level& f, const float* r) {
  std::array<double, kMaxChunks> partial{};
  forColumns(threads, f, [&](int c, int i) {
    double sum = 0.0;
    for (int j = 2; j <= f.ny + 1; ++j) sum += r[f.at(i, j)];
    partial[static_cast<std::size_t>(c)] += sum;
  });
  return sumOf(partial, f);
}

double dot(int threads, const Level& f, const float* a, const float* b) {
  std::array<double, kMaxChunks> partial{};
  forColumns(threads, f, [&](int c, int i) {
    double sum = 0.0;
    for (int j = 2; j <= f.ny + 1; ++j) {
      const int k = f.at(i, j);
      sum += static_cast<double>(a[k]) * b[k];
    }
    partial[static_cast<std::size_t>(c)] += sum;
  });
  return sumOf(partial, f);
}

}  // namespace

MultigridWork::MultigridWork(int ni, int nj) : ni_(ni), nj_(nj) {
  const Hierarchy h = makeHierarchy(ni, nj);
  const std::size_t m = static_cast<std::size_t>(h.coarsestUnknowns);
  floats_.assign(h.floats, 0.0f);
  dense_.assign(m * m + m, 0.0);
}

namespace {

// solveMultigrid on v.threads threads.
int solveOn(Solve& v, SolverState& s, Field& phi, VarId var, float tolerance, int maxCycles) {
  Level& f = v.level[0];
  const int threads = v.threads;
  const int nj = f.nj;
  float* x = phi.data();
  const float* rhs = s.rhs.data();
  float* r = v.r;

  // The residual of the field as found, with the terms in the order of the
  // strongly implicit procedure's first sweep, and its sum in storage order,
  // so that the recorded residual is the same number for the same system
  // and field.
  forColumns(threads, f, [&](int, int i) {
    for (int j = 2; j <= f.ny + 1; ++j) {
      const int k = f.at(i, j);
      r[k] = rhs[k] - f.aN[k] * x[k + 1] - f.aS[k] * x[k - 1] - f.aE[k] * x[k + nj] -
             f.aW[k] * x[k - nj] - f.aP[k] * x[k];
    }
  });
  float residualSum = 0.0f;
  for (int i = 2; i <= f.nx + 1; ++i) {
    for (int j = 2; j <= f.ny + 1; ++j) residualSum = residualSum + std::fabs(r[f.at(i, j)]);
  }
  s.residual[static_cast<std::size_t>(var)] = residualSum;
  if (!(residualSum > 0.0f)) return 0;

  // With zero row sums the central coefficients are taken as the sums of
  // the links (no excess), here and in the products of the iteration: a
  // single-precision aP of a very flat cell has lost the weak links, and
  // with them the system's definiteness. The difference is round-off.
  v.zeroRowSums = rowsSumToZero(threads, f);
  f.excessForm = v.zeroRowSums;
  for (int l = 1; l < v.h.levels; ++l) {
    formCoarse(threads, v.level[static_cast<std::size_t>(l - 1)],
               v.level[static_cast<std::size_t>(l)]);
  }
  factorDense(v.level[static_cast<std::size_t>(v.h.levels - 1)], v.dense, v.zeroRowSums);

  float* z = f.z;
  float* p = v.p;
  float* q = v.q;
  // The boundary entries of every level's correction, and of the search
  // direction, are read as zeros: set at every solve, so that the solve
  // depends on nothing its storage held before.
  for (int l = 0; l < v.h.levels; ++l) {
    const Level& L = v.level[static_cast<std::size_t>(l)];
    const int n = (L.nx + 2) * (L.ny + 2) + 1;
    std::fill(L.z, L.z + L.at(2, 2), 0.0f);
    std::fill(L.z + L.at(L.nx + 1, L.nj), L.z + n, 0.0f);
    for (int i = 2; i <= L.nx + 1; ++i) L.z[L.at(i, L.nj)] = L.z[L.at(i + 1, 1)] = 0.0f;
  }
  forColumns(threads, f, [&](int, int i) {
    std::fill(p + f.at(i, 1), p + f.at(i + 1, 1), 0.0f);
    if (i == 2) std::fill(p, p + f.at(2, 1), 0.0f);
    if (i == f.nx + 1) std::fill(p + f.at(i + 1, 1), p + (f.nx + 2) * (f.ny + 2) + 1, 0.0f);
  });

  const float stopAt = tolerance * (residualSum + 1e-20f);
  auto measure = [&](double sum) {
    return static_cast<float>(v.zeroRowSums ? removeMean(threads, f, r, sum)
                                            : absoluteSum(threads, f, r));
  };
  float current = v.zeroRowSums ? measure(sumOver(threads, f, r)) : residualSum;
  double rz = 0.0;
  int cycle = 0;
  while (cycle < maxCycles && !(cycle > 0 && current < stopAt)) {
    ++cycle;
    if (s.traceSolver) traceSolverSweep(cycle, cycle == 1 ? residualSum : current);
    vCycle(v, 0);
    const double rzNew = dot(threads, f, r, z);
    const float beta = cycle == 1 ? 0.0f : static_cast<float>(rzNew / rz);
    rz = rzNew;
    forColumns(threads, f, [&](int, int i) {
      for (int j = 2; j <= f.ny + 1; ++j) {
        const int k = f.at(i, j);
        p[k] = z[k] + beta * p[k];
      }
    });
    std::array<double, kMaxChunks> partial{};
    forColumns(threads, f, [&](int c, int i) {
      double sum = 0.0;
      for (int j = 2; j <= f.ny + 1; ++j) {
        const int k = f.at(i, j);
        q[k] = f.centre(k) * p[k] + f.aE[k] * p[k + nj] + f.aW[k] * p[k - nj] + f.aN[k] * p[k + 1] +
               f.aS[k] * p[k - 1];
        sum += static_cast<double>(p[k]) * q[k];
      }
      partial[static_cast<std::size_t>(c)] += sum;
    });
    const double pq = sumOf(partial, f);
    if (!(pq > 0.0) || !(rz > 0.0)) break;
    const float alpha = static_cast<float>(rz / pq);
    partial = {};
    forColumns(threads, f, [&](int c, int i) {
      double sum = 0.0;
      for (int j = 2; j <= f.ny + 1; ++j) {
        const int k = f.at(i, j);
        x[k] += alpha * p[k];
        r[k] -= alpha * q[k];
        sum += r[k];
      }
      partial[static_cast<std::size_t>(c)] += sum;
    });
    current = measure(sumOf(partial, f));
  }
  return current < stopAt ? cycle : -1;
}

}  // namespace

int solveMultigrid(SolverState& s, MultigridWork& work, Field& phi, VarId var, float tolerance,
                   int maxCycles) {
  if (work.ni_ != s.ni || work.nj_ != s.nj) {
    throw std::logic_error("MultigridWork: sized for another grid");
  }
  Solve v = viewOf(s, work.floats_.data(), work.dense_.data());
  // On several threads the solve is shared work (parallel/shared_work.h):
  // where a thread raised a trapped exception, the field as it was found
  // goes back and the solve is done again on one thread. A solve that
  // writes its trace cycle by cycle, which would write it twice, takes one
  // thread from the start.
  const int threads = v.keptField != nullptr && !s.traceSolver ? gridThreads(s.ni, s.nj) : 1;
  if (threads > 1) {
    const auto nodes = static_cast<std::size_t>(v.h.shape[0].nodes());
    std::copy(phi.data(), phi.data() + nodes, v.keptField);
    v.threads = threads;
    parallel::SharedWork shared;
    const int cycles = solveOn(v, s, phi, var, tolerance, maxCycles);
    if (!shared.mustRedo()) return cycles;
    std::copy(v.keptField, v.keptField + nodes, phi.data());
  }
  v.threads = 1;
  return solveOn(v, s, phi, var, tolerance, maxCycles);
}

}  // namespace ductflow
