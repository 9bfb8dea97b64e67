#include "solver/pressure_multigrid.h"

#include <algorithm>
#include <array>
#include <cmath>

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

// The shapes of the levels and where each array lies in the work storage.
struct Hierarchy {
  int levels = 0;
  std::array<Shape, kMaxLevels> shape{};
  // Level 0: z, r, p, q of the conjugate gradients, then the coarse levels'
  // aE, aW, aN, aS, ex, z, b. Level 0's q is also every level's scratch
  // of the line solves, free while the cycle runs.
  std::array<std::size_t, kMaxLevels> offset{};
  std::size_t totalFloats = 0;
  int coarsestUnknowns = 0;
};

Hierarchy makeHierarchy(int ni, int nj) {
  Hierarchy h;
  Shape sh{ni - 2, nj - 2};
  std::size_t at = 0;
  for (;;) {
    const int l = h.levels++;
    const bool last = sh.nx * sh.ny <= kCoarsestUnknowns || l == kMaxLevels - 1;
    sh.halveX = !last && sh.nx > 1;
    sh.halveY = !last && sh.ny > 1;
    h.shape[static_cast<std::size_t>(l)] = sh;
    h.offset[static_cast<std::size_t>(l)] = at;
    at += static_cast<std::size_t>(sh.nodes()) * (l == 0 ? 4 : 7);
    if (last) break;
    sh = Shape{sh.halveX ? (sh.nx + 1) / 2 : sh.nx, sh.halveY ? (sh.ny + 1) / 2 : sh.ny};
  }
  const Shape& c = h.shape[static_cast<std::size_t>(h.levels - 1)];
  h.coarsestUnknowns = c.nx * c.ny;
  h.totalFloats = at;
  return h;
}

// One level's system and vectors.
struct Level {
  int nx = 0, ny = 0, nj = 0;
  bool halveX = false, halveY = false;
  float *aE = nullptr, *aW = nullptr, *aN = nullptr, *aS = nullptr;
  // The central coefficient, either as given (aP) or as the sum of the
  // links' magnitudes and an excess over them (ex; none: zero), which keeps
  // the weak links of very flat cells that a single-precision aP has lost.
  bool excessForm = false;
  const float* aP = nullptr;
  float* ex = nullptr;
  float *z = nullptr, *b = nullptr;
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
  double* dense = nullptr;  // Cholesky factor of the coarsest level, then its right-hand side
  bool zeroRowSums = false;
};

Solve viewOf(SolverState& s) {
  Solve v;
  v.h = makeHierarchy(s.ni, s.nj);
  float* work = s.multigridWork.data();
  for (int l = 0; l < v.h.levels; ++l) {
    const Shape& sh = v.h.shape[static_cast<std::size_t>(l)];
    Level& lv = v.level[static_cast<std::size_t>(l)];
    lv.nx = sh.nx;
    lv.ny = sh.ny;
    lv.nj = sh.ny + 2;
    lv.halveX = sh.halveX;
    lv.halveY = sh.halveY;
    float* base = work + v.h.offset[static_cast<std::size_t>(l)];
    const std::size_t n = static_cast<std::size_t>(sh.nodes());
    if (l == 0) {
      lv.aE = s.aE.data();
      lv.aW = s.aW.data();
      lv.aN = s.aN.data();
      lv.aS = s.aS.data();
      lv.aP = s.aP.data();
      lv.z = base;
      v.r = base + n;
      v.p = base + 2 * n;
      v.q = base + 3 * n;
      lv.b = v.r;
    } else {
      float* a = base;
      lv.aE = a;
      lv.aW = a + n;
      lv.aN = a + 2 * n;
      lv.aS = a + 3 * n;
      lv.ex = a + 4 * n;
      lv.excessForm = true;
      lv.z = a + 5 * n;
      lv.b = a + 6 * n;
    }
  }
  v.dense = s.multigridCoarse.data();
  return v;
}

// Whether every row of the level-0 system sums to zero but for round-off.
bool rowsSumToZero(const Level& f) {
  for (int i = 2; i <= f.nx + 1; ++i) {
    for (int j = 2; j <= f.ny + 1; ++j) {
      const int k = f.at(i, j);
      const float links = (i > 2 ? f.aW[k] : 0.0f) + (i <= f.nx ? f.aE[k] : 0.0f) +
                          (j > 2 ? f.aS[k] : 0.0f) + (j <= f.ny ? f.aN[k] : 0.0f);
      if (!(std::fabs(f.aP[k] + links) <= 1.0e-4f * std::fabs(f.aP[k]))) return false;
    }
  }
  return true;
}

// The coarse level's coefficients from the fine level's: sums over blocks.
void formCoarse(const Level& f, const Level& c) {
  const int n = (c.nx + 2) * (c.ny + 2) + 1;
  float* aE = c.aE;
  float* aW = c.aW;
  float* aN = c.aN;
  float* aS = c.aS;
  float* ex = c.ex;
  for (int k = 0; k < n; ++k) aE[k] = aW[k] = aN[k] = aS[k] = ex[k] = 0.0f;
  for (int i = 2; i <= f.nx + 1; ++i) {
    const int ci = coarseIndex(i, f.halveX);
    const bool eastInside = i <= f.nx && coarseIndex(i + 1, f.halveX) == ci;
    const bool westInside = i > 2 && coarseIndex(i - 1, f.halveX) == ci;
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
      if (i > 2) {
        links += f.aW[k];
        if (!westInside) aW[kc] += f.aW[k];
      }
      if (j <= f.ny) {
        links += f.aN[k];
        if (!(f.halveY && coarseIndex(j + 1, true) == cj)) aN[kc] += f.aN[k];
      }
      if (j > 2) {
        links += f.aS[k];
        if (!(f.halveY && coarseIndex(j - 1, true) == cj)) aS[kc] += f.aS[k];
      }
      ex[kc] += f.excessForm ? f.excess(k) : std::max(0.0f, f.aP[k] + links);
    }
  }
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

constexpr int kColumnBlock = 8;

void solveColumns(const Level& L, int parity, float* c) {
  int i = 2 + parity;
  for (; i + 2 * (kColumnBlock - 1) <= L.nx + 1; i += 2 * kColumnBlock) {
    columnBlock<kColumnBlock>(L, i, c);
  }
  for (; i <= L.nx + 1; i += 2) columnBlock<1>(L, i, c);
}

// Rows j = 2+parity, 4+parity, ... along i, all at once.
void solveRows(const Level& L, int parity, float* c) {
  const float *aN = L.aN, *aS = L.aS, *aE = L.aE, *aW = L.aW, *b = L.b;
  float* z = L.z;
  const int nj = L.nj;
  const int jLast = L.ny + 1;
  for (int j = 2 + parity, k = L.at(2, j); j <= jLast; j += 2, k += 2) {
    z[k] = eliminate(L, k, b[k] - aN[k] * z[k + 1] - aS[k] * z[k - 1], aN[k] + aS[k], aE[k], aW[k],
                     1.0f, 0.0f, c);
  }
  for (int i = 3; i <= L.nx + 1; ++i) {
    for (int j = 2 + parity, k = L.at(i, j); j <= jLast; j += 2, k += 2) {
      z[k] = eliminate(L, k, b[k] - aN[k] * z[k + 1] - aS[k] * z[k - 1], aN[k] + aS[k], aE[k],
                       aW[k], c[k - nj], z[k - nj], c);
    }
  }
  for (int i = L.nx; i >= 2; --i) {
    for (int j = 2 + parity, k = L.at(i, j); j <= jLast; j += 2, k += 2) {
      z[k] = z[k] - (c[k] - 1.0f) * z[k + nj];
    }
  }
}

// Zebra line Gauss-Seidel: columns, then rows; after the coarse correction
// the same steps in reverse order.
void smoothForward(const Level& L, float* c) {
  solveColumns(L, 0, c);
  solveColumns(L, 1, c);
  solveRows(L, 0, c);
  solveRows(L, 1, c);
}

void smoothBackward(const Level& L, float* c) {
  solveRows(L, 1, c);
  solveRows(L, 0, c);
  solveColumns(L, 1, c);
  solveColumns(L, 0, c);
}

// z = M b on level l: one V-cycle from zero.
void vCycle(Solve& v, int l) {
  Level& f = v.level[static_cast<std::size_t>(l)];
  const int n = (f.nx + 2) * (f.ny + 2) + 1;
  if (l == v.h.levels - 1) {
    solveDense(f, v.dense, v.dense + v.h.coarsestUnknowns * v.h.coarsestUnknowns);
    return;
  }
  for (int k = 0; k < n; ++k) f.z[k] = 0.0f;
  smoothForward(f, v.q);

  Level& c = v.level[static_cast<std::size_t>(l + 1)];
  const int nc = (c.nx + 2) * (c.ny + 2) + 1;
  for (int k = 0; k < nc; ++k) c.b[k] = 0.0f;
  const int nj = f.nj;
  for (int i = 2; i <= f.nx + 1; ++i) {
    const int ci = coarseIndex(i, f.halveX);
    for (int j = 2; j <= f.ny + 1; ++j) {
      const int k = f.at(i, j);
      const float res = f.b[k] - f.centre(k) * f.z[k] - f.aE[k] * f.z[k + nj] -
                        f.aW[k] * f.z[k - nj] - f.aN[k] * f.z[k + 1] - f.aS[k] * f.z[k - 1];
      c.b[c.at(ci, coarseIndex(j, f.halveY))] += res;
    }
  }
  vCycle(v, l + 1);
  for (int i = 2; i <= f.nx + 1; ++i) {
    const int ci = coarseIndex(i, f.halveX);
    for (int j = 2; j <= f.ny + 1; ++j) {
      f.z[f.at(i, j)] += kCoarseCorrectionScale * c.z[c.at(ci, coarseIndex(j, f.halveY))];
    }
  }
  smoothBackward(f, v.q);
}

// Removes the mean of the residual over the cells; returns the sum of
// absolute values that remains.
float removeMean(const Level& f, float* r) {
  double sum = 0.0;
  for (int i = 2; i <= f.nx + 1; ++i) {
    for (int j = 2; j <= f.ny + 1; ++j) sum += r[f.at(i, j)];
  }
  const float mean = static_cast<float>(sum / (static_cast<double>(f.nx) * f.ny));
  float abs = 0.0f;
  for (int i = 2; i <= f.nx + 1; ++i) {
    for (int j = 2; j <= f.ny + 1; ++j) {
      float& x = r[f.at(i, j)];
      x -= mean;
      abs += std::fabs(x);
    }
  }
  return abs;
}

float absoluteSum(const Level& f, const float* r) {
  float abs = 0.0f;
  for (int i = 2; i <= f.nx + 1; ++i) {
    for (int j = 2; j <= f.ny + 1; ++j) abs += std::fabs(r[f.at(i, j)]);
  }
  return abs;
}

double dot(const Level& f, const float* a, const float* b) {
  double sum = 0.0;
  for (int i = 2; i <= f.nx + 1; ++i) {
    for (int j = 2; j <= f.ny + 1; ++j) {
      const int k = f.at(i, j);
      sum += static_cast<double>(a[k]) * b[k];
    }
  }
  return sum;
}

}  // namespace

std::size_t multigridWorkSize(int ni, int nj) { return makeHierarchy(ni, nj).totalFloats; }

std::size_t multigridCoarseSize(int ni, int nj) {
  const std::size_t m = static_cast<std::size_t>(makeHierarchy(ni, nj).coarsestUnknowns);
  return m * m + m;
}

void allocateMultigridWork(SolverState& s) {
  s.multigridWork.assign(multigridWorkSize(s.ni, s.nj), 0.0f);
  s.multigridCoarse.assign(multigridCoarseSize(s.ni, s.nj), 0.0);
}

int solveMultigrid(SolverState& s, Field& phi, VarId var, float tolerance, int maxCycles) {
  Solve v = viewOf(s);
  Level& f = v.level[0];
  const int nj = f.nj;
  float* x = phi.data();
  const float* rhs = s.rhs.data();
  float* r = v.r;

  // The residual of the field as found, with the terms in the order of the
  // strongly implicit procedure's first sweep, so that the recorded residual
  // is the same number for the same system and field.
  float residualSum = 0.0f;
  for (int i = 2; i <= f.nx + 1; ++i) {
    for (int j = 2; j <= f.ny + 1; ++j) {
      const int k = f.at(i, j);
      r[k] = rhs[k] - f.aN[k] * x[k + 1] - f.aS[k] * x[k - 1] - f.aE[k] * x[k + nj] -
             f.aW[k] * x[k - nj] - f.aP[k] * x[k];
      residualSum = residualSum + std::fabs(r[k]);
    }
  }
  s.residual[static_cast<std::size_t>(var)] = residualSum;
  if (!(residualSum > 0.0f)) return 0;

  // With zero row sums the central coefficients are taken as the sums of
  // the links (no excess), here and in the products of the iteration: a
  // single-precision aP of a very flat cell has lost the weak links, and
  // with them the system's definiteness. The difference is round-off.
  v.zeroRowSums = rowsSumToZero(f);
  f.excessForm = v.zeroRowSums;
  for (int l = 1; l < v.h.levels; ++l) {
    formCoarse(v.level[static_cast<std::size_t>(l - 1)], v.level[static_cast<std::size_t>(l)]);
  }
  factorDense(v.level[static_cast<std::size_t>(v.h.levels - 1)], v.dense, v.zeroRowSums);

  float* z = f.z;
  float* p = v.p;
  float* q = v.q;
  const float stopAt = tolerance * (residualSum + 1e-20f);
  float current = v.zeroRowSums ? removeMean(f, r) : residualSum;
  double rz = 0.0;
  int cycle = 0;
  while (cycle < maxCycles && !(cycle > 0 && current < stopAt)) {
    ++cycle;
    if (s.traceSolver) traceSolverSweep(cycle, cycle == 1 ? residualSum : current);
    vCycle(v, 0);
    const double rzNew = dot(f, r, z);
    const float beta = cycle == 1 ? 0.0f : static_cast<float>(rzNew / rz);
    rz = rzNew;
    for (int i = 2; i <= f.nx + 1; ++i) {
      for (int j = 2; j <= f.ny + 1; ++j) {
        const int k = f.at(i, j);
        p[k] = z[k] + beta * p[k];
      }
    }
    for (int i = 2; i <= f.nx + 1; ++i) {
      for (int j = 2; j <= f.ny + 1; ++j) {
        const int k = f.at(i, j);
        q[k] = f.centre(k) * p[k] + f.aE[k] * p[k + nj] + f.aW[k] * p[k - nj] + f.aN[k] * p[k + 1] +
               f.aS[k] * p[k - 1];
      }
    }
    const double pq = dot(f, p, q);
    if (!(pq > 0.0) || !(rz > 0.0)) break;
    const float alpha = static_cast<float>(rz / pq);
    for (int i = 2; i <= f.nx + 1; ++i) {
      for (int j = 2; j <= f.ny + 1; ++j) {
        const int k = f.at(i, j);
        x[k] += alpha * p[k];
        r[k] -= alpha * q[k];
      }
    }
    current = v.zeroRowSums ? removeMean(f, r) : absoluteSum(f, r);
  }
  return current < stopAt ? cycle : -1;
}

}  // namespace ductflow
