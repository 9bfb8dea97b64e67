// The thread pool's pass numbering: a pass's blocks publish their progress
// above a base of the pass's own, and a block waits for its neighbour's
// counter to reach base + need (need >= 1). No value left by a pass before
// may meet such a wait, also when the numbering starts again from zero.
#include "parallel/thread_pool.h"

#include <gtest/gtest.h>

namespace ductflow {
namespace {

TEST(ThreadPool, NoCounterValueOfAPassBeforeMeetsAWaitOfTheNext) {
  parallel::ThreadPool pool;
  constexpr int kBlocks = 3, kSteps = 1000;
  pool.reserveCounters(kBlocks);
  int last = -1;
  int restarts = 0;
  // Some million passes: the numbering starts again once on the way.
  for (int pass = 0; pass < 1'100'000; ++pass) {
    const int base = pool.passBase(kSteps);
    if (base <= last) ++restarts;
    for (int b = 0; b < kBlocks; ++b) {
      ASSERT_LE(pool.counter(b).value.load(), base) << "pass " << pass << ", block " << b;
    }
    // The most a pass publishes: all its steps done.
    for (int b = 0; b < kBlocks; ++b) pool.counter(b).value.store(base + kSteps);
    last = base;
  }
  EXPECT_EQ(restarts, 1);
}

}  // namespace
}  // namespace ductflow
