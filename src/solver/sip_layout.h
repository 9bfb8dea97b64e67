// Work storage of the strongly implicit solver in its skewed block layout.
//
// The interior columns i = 2..iEnd are grouped into blocks of kLanes
// neighbouring columns. Within a block, lane k carries column
// i = 2 + kLanes*b + k, and step t of the block holds, in lane k, the node of
// row j = 2 + t - k: column i+1 runs one row behind column i. All lanes of
// one step then depend only on the step before (south: same lane; west: the
// lane below, or the previous block's last lane kLanes-1 steps later), so a
// whole step is one vector operation. A block has mj + kLanes - 1 steps
// (mj = jEnd - 1 interior rows); positions whose row lies outside 2..jEnd,
// and lanes beyond iEnd in the last block, are padding: the factors,
// corrections and residual magnitudes hold exact zeros there after every
// pass. The skewed field also holds the boundary nodes, at the padding
// positions where their neighbours look for them (skewedOffset).
//
// Each skewed array has a block of zeros before the first and after the
// last block, so that the west neighbour of the first column and the east
// neighbour of the last read zero, as the boundary entries do in the node
// layout.
//
// Grids with fewer interior columns or rows than a block would be mostly
// padding in this layout (a 3 x N grid fills one lane of 16, and its two
// margin blocks triple that again). They are solved by the plain loops in
// storage order instead, on six compact node arrays (the plain layout), so
// that the work storage stays within a few node arrays for every grid shape.
#pragma once

#include <cstddef>

#include "parallel/grid_threads.h"

namespace ductflow::sip {

// A block's columns are the lanes of the vectors, and the blocks are those
// in which the threads share the grid (parallel/grid_threads.h).
inline constexpr int kLanes = 16;
static_assert(kLanes == parallel::kBlockColumns);

// Steps of a block pass on several threads between two points where a
// block may wait for its neighbour and publishes its own progress. A block
// runs kLanes - 1 steps plus up to two chunks behind its neighbour, so the
// shorter the chunk, the more blocks move at once: with 16, about ten on a
// grid of 320 rows, against five with 32. (On one thread a pass is one
// chunk.)
inline constexpr int kChunkSteps = 16;

struct Layout {
  bool plain = false;           // plain loops on node arrays (narrow grids)
  std::size_t nodeFloats = 0;   // floats of one node array, element 0 unused
  int mi = 0, mj = 0;           // interior columns and rows
  int blocks = 0;               // ceil(mi / kLanes)
  int steps = 0;                // mj + kLanes - 1
  std::size_t blockFloats = 0;  // steps * kLanes
  std::size_t arrayFloats = 0;  // (blocks + 2) * blockFloats
  std::size_t arrayStride = 0;  // distance between the skewed arrays
  bool threaded = false;        // shared among threads (parallel/grid_threads.h)
  std::size_t haloStride = 0;   // distance between the halos (threaded grids)
  std::size_t totalFloats = 0;  // including the alignment slack
};

// The skewed arrays of the work block, all but the residual magnitudes of
// the full size: those are summed one block behind the forward pass, so two
// blocks hold them in turn.
inline constexpr int kArrays = 13;

// Threaded grids keep a copy of the first and the last lane of some arrays
// (halos, one float per step of each block): the neighbour blocks, passed by
// other threads, read their lane there, so that the lines of a block's own
// arrays stay with the core that passes it (see Arrays).
inline constexpr int kHaloArrays = 6;

// Alignment of every array in the work block, in floats (64 bytes).
inline constexpr std::size_t kAlignFloats = 16;

inline std::size_t roundUp(std::size_t n, std::size_t m) { return (n + m - 1) / m * m; }

// The node arrays of the plain layout: the factors and the correction.
inline constexpr int kPlainArrays = 6;

inline Layout makeLayout(int ni, int nj) {
  Layout l;
  l.mi = ni - 2;
  l.mj = nj - 2;
  l.nodeFloats = static_cast<std::size_t>(ni) * static_cast<std::size_t>(nj) + 1;
  if (l.mi < kLanes || l.mj < kLanes) {
    l.plain = true;
    l.totalFloats = kPlainArrays * l.nodeFloats;
    return l;
  }
  l.blocks = (l.mi + kLanes - 1) / kLanes;
  l.steps = l.mj + kLanes - 1;
  l.blockFloats = static_cast<std::size_t>(l.steps) * kLanes;
  l.arrayFloats = static_cast<std::size_t>(l.blocks + 2) * l.blockFloats;
  // Arrays that start on the same 4 KB boundary compete for the same cache
  // sets and confuse store-to-load forwarding; consecutive arrays are
  // shifted by 320 bytes against each other.
  l.arrayStride = roundUp(l.arrayFloats, 1024) + 80;
  // The work storage of a grid solved on several threads holds the residual
  // magnitudes of every block, to be summed once all blocks have passed (on
  // one thread they are summed one block behind the forward pass).
  l.threaded = parallel::sharedGrid(ni, nj);
  const std::size_t residualBlocks = l.threaded ? static_cast<std::size_t>(l.blocks) : 2;
  if (l.threaded) {
    l.haloStride = roundUp(
        static_cast<std::size_t>(l.blocks + 2) * static_cast<std::size_t>(l.steps), kAlignFloats);
  }
  l.totalFloats = kArrays * l.arrayStride + residualBlocks * l.blockFloats +
                  kHaloArrays * l.haloStride + kAlignFloats;
  return l;
}

// The arrays inside the work block, each pointing at its block 0 (blocks
// -1 and `blocks` are the zero margins).
struct Arrays {
  // Factors and correction.
  float* lowerW;
  float* lowerS;
  float* upperN;
  float* upperE;
  float* pivotInverse;
  float* correction;
  // The field, boundary nodes included, and the system, for one call.
  float* phi;
  float* aN;
  float* aS;
  float* aE;
  float* aW;
  float* aP;
  float* rhs;
  // Magnitudes of the residuals of the current sweep: two blocks, block b
  // at (b mod 2) * blockFloats; on threaded grids every block, block b at
  // b * blockFloats.
  float* absResidual;
  // Threaded grids only (else null): the halos, entry b * steps + t holding
  // step t of block b (blocks -1 and `blocks` the margins, zero but for the
  // boundary columns of the field). Written by the pass that writes the
  // array, in the same step.
  float* correctionLast;   // the forward passes
  float* correctionFirst;  // the backward passes
  float* phiFirst;
  float* phiLast;
  float* upperNLast;
  float* upperELast;
};

inline Arrays arraysOf(float* work, const Layout& l) {
  auto addr = reinterpret_cast<std::size_t>(work);
  const std::size_t misalign = (roundUp(addr, kAlignFloats * sizeof(float)) - addr) / sizeof(float);
  float* base = work + misalign;
  Arrays a{};
  float** arrays[kArrays] = {&a.lowerW,     &a.lowerS, &a.upperN, &a.upperE, &a.pivotInverse,
                             &a.correction, &a.phi,    &a.aN,     &a.aS,     &a.aE,
                             &a.aW,         &a.aP,     &a.rhs};
  for (std::size_t n = 0; n < kArrays; ++n) {
    *arrays[n] = base + n * l.arrayStride + l.blockFloats;
  }
  a.absResidual = base + kArrays * l.arrayStride;
  if (l.threaded) {
    float* halo = a.absResidual + static_cast<std::size_t>(l.blocks) * l.blockFloats;
    float** halos[kHaloArrays] = {&a.correctionLast, &a.correctionFirst, &a.phiFirst,
                                  &a.phiLast,        &a.upperNLast,      &a.upperELast};
    for (std::size_t n = 0; n < kHaloArrays; ++n) {
      *halos[n] = halo + n * l.haloStride + static_cast<std::size_t>(l.steps);
    }
  }
  return a;
}

// Offset of node (i, j), 1 <= i <= ni, 1 <= j <= nj, in a skewed array
// (relative to block 0). Boundary nodes map to the padding that the
// recurrences read in their place.
inline std::ptrdiff_t skewedOffset(const Layout& l, int i, int j) {
  const int c = i - 2 + kLanes;  // shifted so that column 1 is block -1
  const int b = c / kLanes - 1;
  const int k = c % kLanes;
  const int t = j - 2 + k;
  return static_cast<std::ptrdiff_t>(b) * static_cast<std::ptrdiff_t>(l.blockFloats) +
         static_cast<std::ptrdiff_t>(t) * kLanes + k;
}

}  // namespace ductflow::sip
