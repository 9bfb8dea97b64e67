/*
 * Fits the thread pool to a grid at set-up, then gives the thread count for a grid from its blocks
 * and the choice timed between beginOuterIteration and endOuterIteration. Until counters are
 * reserved, gridThreads returns 1.
 */
#include "parallel/grid_threads.h"

#include "parallel/column_threads.h"
#include "parallel/thread_choice.h"
#include "parallel/thread_pool.h"

namespace ductflow {

void setGridThreads(int threads, int ni, int nj) {
  // Threads that the grid cannot use are not started.
  const bool shared = parallel::sharedGrid(ni, nj);
  const int blocks = parallel::gridBlocks(ni, nj);
  // On a shared grid, 160 interior columns make 10 blocks, so at most 5 threads.
  const int usable = shared ? blocks / 2 : 1;
  parallel::ThreadPool& pool = parallel::threadPool();
  pool.resize(threads < 1 ? 1 : threads < usable ? threads : usable);
  if (shared) {
    pool.reserveCounters(blocks);
    reserveColumnBuffers(pool.size(), nj);
  }
  const int most = pool.size() < usable ? pool.size() : usable;
  parallel::threadChoice().start(shared ? most : 1);
}

int poolThreads() { return parallel::threadPool().size(); }

int gridThreads(int ni, int nj) {
  const int blocks = parallel::gridBlocks(ni, nj);
  parallel::ThreadPool& pool = parallel::threadPool();
  if (!parallel::sharedGrid(ni, nj) || pool.counterCount() < blocks) return 1;
  const int most = blocks / 2;
  // Tells only one thread from several, as the count below follows this grid's own blocks. Asking
  // can itself give up the threads for the rest of a slow iteration.
  const int threads = parallel::threadChoice().threads();
  if (threads <= 1) return 1;
  return pool.size() < most ? pool.size() : most;
}

void beginOuterIteration() {
  parallel::threadChoice().beginIteration(parallel::ThreadChoice::Clock::now());
}

void endOuterIteration() {
  parallel::threadChoice().endIteration(parallel::ThreadChoice::Clock::now());
}

}  // namespace ductflow
