// The choice between the pool's threads and the calling thread, on runs
// timed by a clock of the test's own: whatever the threads cost against one
// thread, the run takes little longer than on the better of the two, also
// where the cost changes during the run.
#include "parallel/thread_choice.h"

#include <gtest/gtest.h>

#include <functional>

namespace ductflow {
namespace {

using parallel::ThreadChoice;
using Clock = ThreadChoice::Clock;

constexpr int kMost = 8;
constexpr int kPieces = 20;    // the pieces of shared work in an iteration
constexpr double kOne = 1e-3;  // an iteration on one thread, seconds

struct TimedRun {
  double seconds = 0.0;      // the whole run
  double best = 0.0;         // the run on the better way, iteration by iteration
  int threadIterations = 0;  // iterations whose first piece took the threads
};

// `iterations` outer iterations whose pieces on threads cost ratio(k) times
// those on one thread in iteration k (1-based).
TimedRun simulate(int iterations, const std::function<double(int)>& ratio) {
  ThreadChoice choice;
  choice.start(kMost);
  Clock::time_point now{};
  auto advance = [&now](double seconds) {
    now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  TimedRun run;
  for (int k = 1; k <= iterations; ++k) {
    const double r = ratio(k);
    const Clock::time_point began = now;
    choice.beginIteration(now);
    for (int piece = 0; piece < kPieces; ++piece) {
      const int threads = choice.threads(now);
      EXPECT_TRUE(threads == 1 || threads == kMost);
      if (piece == 0 && threads == kMost) ++run.threadIterations;
      advance((threads == kMost ? r : 1.0) * kOne / kPieces);
    }
    choice.endIteration(now);
    run.seconds += std::chrono::duration<double>(now - began).count();
    run.best += (r < 1.0 ? r : 1.0) * kOne;
  }
  return run;
}

struct Case {
  const char* what;
  double ratio;
  bool threadsChosen;
};

TEST(ThreadChoice, RunTakesLittleLongerThanOnTheBetterWay) {
  const Case cases[] = {
      {"threads three times faster", 1.0 / 3.0, true},
      {"threads a quarter faster", 0.8, true},
      {"threads gaining too little", 0.99, false},
      {"threads a half slower", 1.5, false},
      {"threads on a loaded machine", 5.0, false},
      {"threads' cores taken by other work", 40.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    constexpr int kIterations = 2000;
    const TimedRun run = simulate(kIterations, [&c](int) { return c.ratio; });
    // The tries of the other way cost at most about a tenth of the run,
    // beyond those before the first choice.
    EXPECT_LE(run.seconds, 1.12 * run.best + 8 * kOne);
    if (c.threadsChosen) {
      EXPECT_GT(run.threadIterations, kIterations * 9 / 10);
    } else {
      EXPECT_LT(run.threadIterations, kIterations / 10);
    }
  }
}

TEST(ThreadChoice, FollowsTheMachineWhenOtherWorkComesAndGoes) {
  // Threads twice as fast, then twenty times slower for a while (other
  // work on their cores), then fast again.
  auto ratio = [](int k) { return k > 300 && k <= 900 ? 20.0 : 0.5; };
  const TimedRun run = simulate(3000, ratio);
  EXPECT_LE(run.seconds, 1.15 * run.best + 8 * kOne);
}

TEST(ThreadChoice, GivesUpTheThreadsInsideASlowIteration) {
  // No iteration on threads is allowed to take many one-thread iterations,
  // even the first on threads, where the threads cost a thousand times
  // one thread's.
  ThreadChoice choice;
  choice.start(kMost);
  Clock::time_point now{};
  const auto piece =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kOne / kPieces));
  double longest = 0.0;
  for (int k = 1; k <= 50; ++k) {
    const Clock::time_point began = now;
    choice.beginIteration(now);
    for (int p = 0; p < kPieces; ++p) now += choice.threads(now) == kMost ? 1000 * piece : piece;
    choice.endIteration(now);
    const double took = std::chrono::duration<double>(now - began).count();
    if (k > 1 && took > longest) longest = took;
  }
  EXPECT_LE(longest, (ThreadChoice::kGiveUpTrying + 1.0) * kOne + 1000 * kOne / kPieces);
}

TEST(ThreadChoice, OutsideIterationsAndOnUnsharedGridsAsAsked) {
  ThreadChoice choice;
  choice.start(kMost);
  EXPECT_EQ(choice.threads(Clock::time_point{}), kMost);
  choice.start(1);
  choice.beginIteration(Clock::time_point{});
  EXPECT_EQ(choice.threads(Clock::time_point{} + std::chrono::hours(1)), 1);
}

}  // namespace
}  // namespace ductflow
