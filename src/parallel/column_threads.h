// The column loops of the equation assembly, shared among the pool's
// threads (thread_pool.h) on grids wide enough for them.
//
// Each thread takes the blocks of interior columns that it takes in the
// strongly implicit solver (grid_threads.h): block b, columns
// 2 + kBlockColumns*b on, goes to thread b mod n. So the coefficients that a thread
// assembles are those it copies into its solver blocks, and the fields it
// reads are mostly those it wrote back from them: the lines stay in its
// core's caches. A loop body
// computes every node from exactly the values and in exactly the order of
// the loop on one thread, so the results are the same bits for every
// thread count; what the bodies may read and write is said at each of the
// two forms below. Sums over the grid are not formed here: their order is
// that of the single thread.
//
// The floating-point traps: the loops are shared work (shared_work.h), done
// again on the calling thread from the values they started from where a
// thread raised a trapped exception; each form below says how.
#pragma once

#include <cfenv>
#include <cstddef>

#include "parallel/grid_threads.h"
#include "parallel/shared_work.h"
#include "parallel/thread_pool.h"
#include "state/solver_state.h"

namespace ductflow {

// Threads the column loops on the state's grid take: those of the solver
// (1 on grids too small to share).
int columnThreads(const SolverState& s);

// The blocks of interior columns on the state's grid (grid_threads.h).
inline int columnBlocks(const SolverState& s) { return parallel::blockOfColumn(s.iEnd) + 1; }

// Column work on one thread's buffers, for the in-place loops below: room
// for kInPlaceArrays columns per thread, sized at set-up with the pool's
// threads (setGridThreads). forEachColumn refuses more in-place arrays at
// compile time.
inline constexpr int kInPlaceArrays = 4;
void reserveColumnBuffers(int threads, int nj);
float* columnBuffer(int thread);

// What a range iFirst..iLast of forColumnRanges covers: all nodes of its
// columns (with column 1 before the first range and column ni after the
// last), first and last in storage order; and the east faces it computes,
// from the one west of its first column (which the range to the west
// computes as well) to the last one east of its own columns.
inline int firstRangeNode(const SolverState& s, int iFirst) {
  return s.node(iFirst == 2 ? 1 : iFirst, 1);
}
inline int lastRangeNode(const SolverState& s, int iLast) {
  return s.node(iLast == s.iEnd ? s.ni : iLast, s.nj);
}
inline int firstRangeEastFace(int iFirst) { return iFirst > 2 ? iFirst - 1 : 2; }
inline int lastRangeEastFace(const SolverState& s, int iLast) {
  return iLast < s.iEnd - 1 ? iLast : s.iEnd - 1;
}

// Steps over the interior columns that leave their inputs unchanged (what
// they accumulate they clear first, so that they can be run again from the
// start), as range(iFirst, iLast) for iFirst..iLast within 2..iEnd: on one
// thread range(2, iEnd). Every node is written by one range only, and no
// range reads what another writes: a face shared with the neighbouring
// range is computed by both where both need it. The columns 1 and ni go
// with the first and the last range. If a trapped exception was raised,
// all of it is done again as range(2, iEnd) on the calling thread: a
// range's operations are not in the order of the whole loop's (a range
// may make several passes over its columns), so only the whole loop meets
// the first exception where one thread meets it.
template <class Range>
void forColumnRanges(const SolverState& s, Range&& range) {
  const int threads = columnThreads(s);
  if (threads <= 1) {
    range(2, s.iEnd);
    return;
  }
  const int blocks = columnBlocks(s);
  auto task = [&](int k) {
    for (int b = k; b < blocks; b += threads) {
      range(parallel::blockFirstColumn(b), parallel::blockLastColumn(s.iEnd, b));
    }
  };
  parallel::SharedWork work;
  work.run(threads, task);
  if (work.mustRedo()) range(2, s.iEnd);
}

// A loop over the columns first..last whose body(i) reads and writes the
// nodes of column i only, some of them in place (`inPlace`: the arrays whose
// column i the body changes from its own values, at most kInPlaceArrays).
// Each thread keeps a copy of a column's in-place values while it runs the
// body; the first column that raises a trapped exception gets them back and
// the thread stops there. Then the calling thread runs the columns not
// done, in order and with the caller's traps, beginning with the first one
// that raised: the columns before it were done as one thread does them,
// so it meets its exception where one thread does.
template <std::size_t N, class Body>
void forEachColumn(const SolverState& s, int first, int last, float* const (&inPlace)[N],
                   Body&& body) {
  static_assert(N <= kInPlaceArrays, "more in-place arrays than a thread's column buffer holds");
  const int threads = columnThreads(s);
  if (threads <= 1) {
    for (int i = first; i <= last; ++i) body(i);
    return;
  }
  const auto rows = static_cast<std::size_t>(s.nj);
  const int blocks = columnBlocks(s);
  // Where each thread stopped: the first column not done, or past `last`
  // when all its columns were done. A thread runs its blocks in order, so
  // the columns it has not done are those from there on in its blocks.
  constexpr int kAllDone = 1 << 30;
  struct alignas(64) Stop {
    int column;
  };
  Stop stop[parallel::kMaxThreads];
  auto task = [&](int k) {
    float* keep = columnBuffer(k);
    stop[k].column = kAllDone;
    for (int b = k; b < blocks; b += threads) {
      const int iFirst =
          parallel::blockFirstColumn(b) > first ? parallel::blockFirstColumn(b) : first;
      const int iLast =
          parallel::blockLastColumn(s.iEnd, b) < last ? parallel::blockLastColumn(s.iEnd, b) : last;
      for (int i = iFirst; i <= iLast; ++i) {
        const auto column = static_cast<std::size_t>(s.rowStart[static_cast<std::size_t>(i)]) + 1;
        float* copy = keep;
        for (float* a : inPlace) {
          for (std::size_t j = 0; j < rows; ++j) copy[j] = a[column + j];
          copy += rows;
        }
        std::feclearexcept(FE_ALL_EXCEPT);
        body(i);
        if (std::fetestexcept(parallel::kTrapped) != 0) {
          copy = keep;
          for (float* a : inPlace) {
            for (std::size_t j = 0; j < rows; ++j) a[column + j] = copy[j];
            copy += rows;
          }
          stop[k].column = i;
          return;
        }
      }
    }
  };
  parallel::SharedWork work;
  work.run(threads, task);
  if (!work.mustRedo()) return;
  for (int i = first; i <= last; ++i) {
    const int b = parallel::blockOfColumn(i);
    const int stopped = stop[b % threads].column;
    // Done: a block before the one its thread stopped in, or a column of that
    // block before the one it stopped at.
    if (stopped != kAllDone && (b > parallel::blockOfColumn(stopped) || i >= stopped)) body(i);
  }
}

}  // namespace ductflow
