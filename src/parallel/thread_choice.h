// Whether a run's shared work takes the pool's threads or the calling thread
// alone, chosen from the wall time its outer iterations take each way.
//
// Threads pay only where their cores are their own. On a machine loaded by
// other work, a thread that loses its core holds up the others at every
// hand-over, and an outer iteration on several threads can take many times
// the one thread's; on small grids the hand-overs can cost more than the
// threads gain. Neither is known before the run, and either can change
// during it. Since the results are the same bits for every thread count,
// the count can change between any two pieces of shared work; so the run
// times its outer iterations, takes the faster way, and now and then tries
// the other way again, less often the more it lost.
//
// An iteration on threads that has taken more than twice the one thread's
// iteration (four times, in a try of the threads) is finished on the calling
// thread alone: however much the threads lose, an iteration costs at most a
// few of the one thread's.
//
// Work outside an outer iteration (set-up, the tests' and benchmarks' own
// iterations) takes every thread the grid allows.
#pragma once

#include <chrono>

namespace ductflow::parallel {

class ThreadChoice {
 public:
  using Clock = std::chrono::steady_clock;

  // A run's start, before its first iteration: `most`, the threads its grid
  // takes (1: nothing to choose).
  void start(int most);
  // The bounds of an outer iteration.
  void beginIteration(Clock::time_point now);
  void endIteration(Clock::time_point now);
  // The threads that the next piece of shared work takes: `most` or 1.
  // The clock is read only inside an iteration on threads.
  int threads();
  int threads(Clock::time_point now);

  // A try of the threads takes two iterations, the run's first four: the
  // first iterations on threads meet the caches and the sleeping threads as
  // the one thread left them, and a process's new threads may share cores
  // until the system has spread them, so the fastest iteration of the try
  // stands for the threads. A try of the one thread takes one. The run's
  // first iteration is on one thread, which sets the measure for giving up
  // the threads; the try of the threads follows.
  static constexpr int kThreadTryIterations = 2;
  static constexpr int kFirstThreadTryIterations = 4;
  // Iterations between a change of way and the next try.
  static constexpr int kFirstInterval = 8;
  // The most iterations between two tries of the way not chosen.
  static constexpr int kLongestInterval = 1024;
  // The factor by which threads must be faster to be kept: where they gain
  // less, their cores are left to other work.
  static constexpr double kThreadsMustGain = 1.03;
  // The factors of the one thread's iteration past which an iteration on
  // threads is finished on one: in a try, and on the chosen threads.
  static constexpr double kGiveUpTrying = 4.0;
  static constexpr double kGiveUp = 2.0;

 private:
  enum class Way { Threads, One };
  // After a try, or an iteration on the chosen threads given up: the way
  // to take, and when to try the other.
  void decide(double took);
  double giveUpAfter() const;

  int most_ = 1;
  bool open_ = false;  // inside an outer iteration
  Clock::time_point began_;
  Way way_ = Way::One;   // of the iteration under way
  bool gaveUp_ = false;  // the iteration under way was finished on one thread
  Way chosen_ = Way::One;
  bool trying_ = false;   // the iteration under way belongs to a try of the way not chosen
  int tried_ = 0;         // iterations of the try done before this one
  int tries_ = 0;         // tries begun
  double fastest_ = 0.0;  // the fastest iteration of the try so far
  double seconds_[2] = {0.0, 0.0};     // the latest estimate of an iteration each way
  int iteration_ = 0;                  // iterations begun
  int nextTry_ = 2;                    // the iteration that starts the next try
  int interval_ = kFirstInterval / 2;  // iterations between the last try and the next
};

ThreadChoice& threadChoice();

}  // namespace ductflow::parallel
