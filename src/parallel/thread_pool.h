// The process's threads: one pool, sized at set-up (grid_threads.h), that
// runs the strongly implicit solver's block passes (solver/sip_kernel.h),
// the assembly's column loops (column_threads.h) and the multigrid's loops;
// inside the iteration loops it only wakes its threads and waits for them.
// Also the counters by which a block of the solver waits for its neighbour.
//
// The pool's threads compute with the floating-point traps held (exceptions
// only raise flags); each run reports the exceptions its threads raised.
// Work is shared through SharedWork (shared_work.h), which says what then
// happens.
#pragma once

#include <atomic>
#include <cfenv>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "parallel/grid_threads.h"

namespace ductflow::parallel {

// The floating-point exceptions that stop a run (enableFloatingPointTraps):
// what work on threads with the traps held looks for in the flags.
inline constexpr int kTrapped = FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID;

// A block's progress in a pass of the solver, in a cache line of its own:
// the value its neighbour waits for, and the threads asleep waiting on it,
// so that publishing a value wakes them without a system call when there
// are none.
struct alignas(64) ProgressCounter {
  std::atomic<int> value{0};
  std::atomic<int> sleepers{0};
};

class ThreadPool {
 public:
  using Task = void (*)(void* context, int index);

  // Threads taking part in a run, the caller included. Starts or ends
  // worker threads; set-up only.
  void resize(int threads);
  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs task(context, k) for k = 0..count-1, k = 0 on the calling thread,
  // and returns when all have returned: the exceptions (FE_* flags) raised
  // on the other threads.
  int run(int count, Task task, void* context);

  template <class F>
  int run(int count, F& f) {
    return run(
        count, [](void* c, int k) { (*static_cast<F*>(c))(k); }, &f);
  }

  // Progress counters, one per block, each in a cache line of its own.
  // Reserved at set-up for the widest grid.
  void reserveCounters(int blocks);
  int counterCount() const { return counterCount_; }
  // The base of a new pass's counter values, above every value of the
  // passes before, which count at most `steps` from theirs. Between runs.
  int passBase(int steps);
  ProgressCounter& counter(int b) { return counters_[static_cast<std::size_t>(b)]; }

 private:
  void workerLoop(int index, unsigned seen);
  // Starts the next run of `count` threads (0: the workers' stop) and wakes
  // the sleeping workers.
  void startGeneration(int count);

  std::vector<std::thread> workers_;
  std::unique_ptr<ProgressCounter[]> counters_;
  int counterCount_ = 0;
  int nextBase_ = 0;

  Task task_ = nullptr;
  void* context_ = nullptr;
  std::atomic<unsigned> generation_{0};
  std::atomic<int> running_{0};
  std::atomic<int> raised_{0};
  bool stop_ = false;
};

ThreadPool& threadPool();

// Waits until `counter` reaches at least `value`: a short spin, then asleep,
// so that a thread whose neighbour lost its core does not hold one itself.
void waitAtLeast(ProgressCounter& counter, int value);
// Publishes a new value of `counter`, waking the threads asleep on it.
void publish(ProgressCounter& counter, int value);

}  // namespace ductflow::parallel
