// The thread pool's pass numbering: a pass's blocks publish their progress
// above a base of the pass's own, and a block waits for its neighbour's
// counter to reach base + need (need >= 1). No value left by a pass before
// may meet such a wait, also when the numbering starts again from zero.
// And a wait that lasts long enough to sleep ends at the publication.
#include "parallel/thread_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

TEST(ThreadPool, AWaiterHeldUpLongEnoughToSleepSeesWhatItsNeighbourPublished) {
  // The neighbour publishes each value well after the waiter has given up
  // polling and gone to sleep; the waiter must wake at each, and see the
  // data written before it.
  parallel::ProgressCounter counter;
  int data[5] = {};
  std::thread neighbour([&] {
    for (int k = 1; k <= 5; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      data[k - 1] = 10 * k;
      parallel::publish(counter, k);
    }
  });
  for (int k = 1; k <= 5; ++k) {
    parallel::waitAtLeast(counter, k);
    EXPECT_EQ(data[k - 1], 10 * k);
  }
  neighbour.join();
  EXPECT_EQ(counter.sleepers.load(), 0);
}

}  // namespace
}  // namespace ductflow
