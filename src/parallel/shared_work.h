// Work shared among the pool's threads under the floating-point traps, and
// the one policy for an exception raised there.
//
// A trapped exception (overflow, division by zero, an invalid operation)
// stops a run with the numbered report of its kind, at the operation that
// raised it (records/termination.h). On one thread that is the first such
// operation in the loops' order. Threads meet their exceptions in an order of
// their own, and a trap on a worker thread would end the run from there, in
// the middle of the others' work. So:
//
//  - While a SharedWork lasts, every thread that takes part in its work,
//    the calling one included, holds the traps: an exception only raises a
//    flag, and the work runs to its end.
//  - The flags the threads raised are gathered on the calling thread.
//    When one of them is a trapped exception, mustRedo() says so, and the
//    caller does the work again on the calling thread alone, with its own
//    traps, from exactly the values the work started from. Every operation
//    there meets the values it meets without threads, so the first
//    exception is raised at the same operation, traps, and the run ends
//    with the same report as on one thread. (Where the caller holds the
//    traps itself, the work done again gives the bits of one thread.)
//  - So shared work either leaves its inputs as it found them until it is
//    sure no exception was raised, or keeps what it changes to give it back:
//    the strongly implicit solver solves in its own copy of the system and
//    the field and writes the field back only after the check; the
//    multigrid solve keeps the field as it found it; the assembly's loops
//    that write in place keep each column while their body runs
//    (column_threads.h).
//
// Work that writes more than its values would write that twice when done
// again: a solve that writes its trace sweep by sweep runs on one thread
// from the start.
#pragma once

#include <cassert>
#include <cfenv>

#include "parallel/thread_pool.h"

namespace ductflow::parallel {

class SharedWork {
 public:
  // Holds the traps on the calling thread: the caller's environment is kept
  // and the flags are cleared.
  SharedWork() { std::feholdexcept(&saved_); }
  // Gives the caller its environment back, if mustRedo did not.
  ~SharedWork() {
    if (!ended_) std::fesetenv(&saved_);
  }
  SharedWork(const SharedWork&) = delete;
  SharedWork& operator=(const SharedWork&) = delete;

  // task(k) for k = 0..threads-1 on the pool, k = 0 on the calling thread;
  // the exceptions that the other threads raised are raised on the calling
  // thread as well, where the traps are held (flags only). Only while a
  // SharedWork holds the calling thread's traps.
  template <class F>
  static void run(int threads, F& task) {
    const int raised = threadPool().run(threads, task);
    assert((fegetexcept() & kTrapped) == 0);
    if (raised != 0) std::feraiseexcept(raised);
  }

  // Ends the hold, the caller's environment (traps and flags) as it was
  // before: whether a trapped exception was raised on any thread meanwhile,
  // so that the work must be done again on the calling thread.
  [[nodiscard]] bool mustRedo() {
    const bool raised = std::fetestexcept(kTrapped) != 0;
    std::fesetenv(&saved_);
    ended_ = true;
    return raised;
  }

 private:
  std::fenv_t saved_;
  bool ended_ = false;
};

}  // namespace ductflow::parallel
