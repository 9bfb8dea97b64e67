// How the pool's threads share a grid: in blocks of kBlockColumns
// neighbouring interior columns, block b (columns 2 + kBlockColumns*b on)
// going to thread b mod n, in the strongly implicit solver's passes
// (solver/sip_layout.h, whose blocks these are) and in the assembly's column
// loops (column_threads.h) alike, so that the lines a thread assembles are
// those it solves. Only grids wide and large enough are shared.
#pragma once

namespace ductflow {

namespace parallel {

// Most threads the pool takes.
inline constexpr int kMaxThreads = 256;

// Interior columns of a block: the lanes of the solver's vectors.
inline constexpr int kBlockColumns = 16;

// The interior columns of block b: 2 + kBlockColumns*b to its last, iEnd in
// the last block; and the block of column i.
inline int blockFirstColumn(int b) { return 2 + kBlockColumns * b; }
inline int blockLastColumn(int iEnd, int b) {
  const int last = blockFirstColumn(b) + kBlockColumns - 1;
  return last < iEnd ? last : iEnd;
}
inline int blockOfColumn(int i) { return (i - 2) / kBlockColumns; }

// Grids from this many blocks and interior nodes on may be shared among
// several threads; on smaller ones a pass of the solver is too short for
// the time it takes to wake the threads and for their waits on each other
// (docs/performance.md). Narrower grids, with fewer than a block's columns
// or rows inside, never are: the solver takes its plain loops there.
inline constexpr int kShareMinBlocks = 8;
inline constexpr long kShareMinNodes = 40000;

// Whether an ni x nj grid may be shared, and its blocks.
inline int gridBlocks(int ni, int nj) {
  const int mi = ni - 2;
  return mi < kBlockColumns || nj - 2 < kBlockColumns ? 0
                                                      : (mi + kBlockColumns - 1) / kBlockColumns;
}
inline bool sharedGrid(int ni, int nj) {
  return gridBlocks(ni, nj) >= kShareMinBlocks &&
         static_cast<long>(ni - 2) * static_cast<long>(nj - 2) >= kShareMinNodes;
}

}  // namespace parallel

// The pool's threads, at set-up: the count asked for (1: the caller's
// thread alone) and the grid to be worked on. Shared grids take up to this
// many threads, but at most one per two blocks of columns; other grids none
// besides the caller's. The results are the same bits for every count.
void setGridThreads(int threads, int ni, int nj);
int poolThreads();
// Threads the work on an ni x nj grid takes (1 on grids too small to share).
// Inside a run's outer iterations, the threads are taken only while they
// are measured to gain (parallel/thread_choice.h).
int gridThreads(int ni, int nj);
// The bounds of a run's outer iteration, by which that is measured.
void beginOuterIteration();
void endOuterIteration();

}  // namespace ductflow
