/*
 * Keeps one process-wide block of scratch columns, grown at set-up, and lets loops share threads
 * only when it is large enough.
 */
#include "parallel/column_threads.h"

#include <vector>

namespace ductflow {

namespace {

struct ColumnBuffers {
  int threads = 0;
  int rows = 0;
  std::vector<float> floats;
};

ColumnBuffers& buffers() {
  static ColumnBuffers b;
  return b;
}

}  // namespace

int columnThreads(const SolverState& s) {
  const int threads = gridThreads(s.ni, s.nj);
  const ColumnBuffers& b = buffers();
  // Before any reservation both sizes are 0, so the loops run on one thread.
  return threads <= b.threads && s.nj <= b.rows ? threads : 1;
}

void reserveColumnBuffers(int threads, int nj) {
  ColumnBuffers& b = buffers();
  if (threads <= b.threads && nj <= b.rows) return;
  // Neither size ever shrinks; growing either may move the storage, invalidating pointers from
  // columnBuffer.
  b.threads = threads > b.threads ? threads : b.threads;
  b.rows = nj > b.rows ? nj : b.rows;
  b.floats.assign(
      static_cast<std::size_t>(b.threads) * kInPlaceArrays * static_cast<std::size_t>(b.rows),
      0.0f);
}

float* columnBuffer(int thread) {
  ColumnBuffers& b = buffers();
  return b.floats.data() +
         static_cast<std::size_t>(thread) * kInPlaceArrays * static_cast<std::size_t>(b.rows);
}

}  // namespace ductflow
