#include "parallel/thread_pool.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cfenv>
#include <chrono>
#include <climits>
#include <ctime>

namespace ductflow::parallel {

namespace {

// A waiting thread first spins, pausing between its looks, for kSpinTime;
// then it yields its core while it polls, and sleeps only after kPollTime.
// The waits for a neighbour block last about one chunk of steps, and the
// gaps between the passes of a solve little more: far shorter than a
// yield, let alone the time it takes to put a thread to sleep and wake it
// again (docs/performance.md, Threads, has the figures). A neighbour that
// lost its core to other work keeps its waiter spinning no longer than
// kSpinTime.
constexpr int kSpins = 200;
constexpr auto kSpinTime = std::chrono::microseconds(50);
constexpr auto kPollTime = std::chrono::microseconds(300);

inline void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Polls `ready` as above; true if it became true, false if the caller
// should sleep.
template <class Ready>
bool poll(Ready ready) {
  for (int spin = 0; spin < kSpins; ++spin) {
    if (ready()) return true;
  }
  const auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
  for (int n = 0;; ++n) {
    if (ready()) return true;
    pauseBriefly();
    if ((n & 63) == 63 && std::chrono::steady_clock::now() > spinUntil) break;
  }
  const auto until = std::chrono::steady_clock::now() + kPollTime;
  for (int n = 0;; ++n) {
    if (ready()) return true;
    std::this_thread::yield();
    if ((n & 15) == 15 && std::chrono::steady_clock::now() > until) return false;
  }
}

// Asleep while `word` holds `seen`, for at most kSleepNanoseconds; and the wake-up
// of the threads asleep on `word`.
constexpr long kSleepNanoseconds = 1'000'000;

void sleepOn(std::atomic<int>& word, int seen) {
  static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
  timespec limit{0, kSleepNanoseconds};
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, seen, &limit, nullptr, 0);
}

void wakeAll(std::atomic<int>& word) {
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
          0);
}

// A new thread starts on its creator's core, and the system spreads a
// process's new threads over the cores only in the course of some tens of
// milliseconds, in which they share cores and a pass on them takes several
// times as long. So a worker moves itself at once onto a CPU of its own among
// those it may use (the index-th after its creator's), and is then free to
// move again as the system sees fit.
void spreadOut(int index) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  const int count = CPU_COUNT(&allowed);
  if (count < 2) return;
  const int here = sched_getcpu();
  int position = 0;  // of the creator's CPU among the allowed ones
  int seen = 0;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && seen < count; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    if (static_cast<int>(cpu) == here) position = seen;
    ++seen;
  }
  const int target = (position + index) % count;
  seen = 0;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    if (seen++ != target) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) sched_setaffinity(0, sizeof allowed, &allowed);
    return;
  }
}

// A run's generation word: a sequence number above its thread count.
constexpr unsigned kCountBits = 10;
static_assert(kMaxThreads < (1 << kCountBits));

unsigned nextGeneration(unsigned word, int count) {
  return ((word >> kCountBits) + 1) << kCountBits | static_cast<unsigned>(count);
}

int countOf(unsigned word) { return static_cast<int>(word & ((1u << kCountBits) - 1)); }

}  // namespace

void ThreadPool::startGeneration(int count) {
  // Sequentially consistent, not merely a release: notify_all skips the
  // wake-up when it sees no thread registered as waiting, and a release
  // store may still sit in this core's store buffer when that look is
  // made. A worker that registers itself just then and checks the word in
  // the kernel would find the old generation and sleep through the run,
  // leaving the others spinning for its blocks. The full barrier makes the
  // new word visible before the look, so either the worker sees it or the
  // look sees the worker.
  generation_.store(nextGeneration(generation_.load(std::memory_order_relaxed), count),
                    std::memory_order_seq_cst);
  generation_.notify_all();
}

ThreadPool& threadPool() {
  // Never destroyed: its threads may be asleep when the program ends
  // through exit(), and joining them then would serve no purpose.
  static ThreadPool* pool = new ThreadPool;
  return *pool;
}

void ThreadPool::resize(int threads) {
  if (threads > kMaxThreads) threads = kMaxThreads;
  const int workers = threads > 1 ? threads - 1 : 0;
  if (workers == static_cast<int>(workers_.size())) return;
  if (!workers_.empty()) {
    stop_ = true;
    startGeneration(0);
    for (std::thread& w : workers_) w.join();
    workers_.clear();
    stop_ = false;
  }
  workers_.reserve(static_cast<std::size_t>(workers));
  // New threads wait for the next run, not the last one.
  const unsigned seen = generation_.load(std::memory_order_relaxed);
  for (int k = 1; k <= workers; ++k) {
    workers_.emplace_back([this, k, seen] { workerLoop(k, seen); });
  }
}

void ThreadPool::reserveCounters(int blocks) {
  if (blocks <= counterCount_) return;
  counters_ = std::make_unique<ProgressCounter[]>(static_cast<std::size_t>(blocks));
  counterCount_ = blocks;
}

int ThreadPool::passBase(int steps) {
  // Far from the largest int, the counters start again from zero, once in
  // some millions of passes.
  if (nextBase_ > (1 << 30)) {
    for (int b = 0; b < counterCount_; ++b) counter(b).value.store(0, std::memory_order_relaxed);
    nextBase_ = 0;
  }
  const int base = nextBase_;
  nextBase_ += steps + 1;
  return base;
}

int ThreadPool::run(int count, Task task, void* context) {
  if (count > size()) count = size();
  if (count <= 1) {
    task(context, 0);
    return 0;
  }
  task_ = task;
  context_ = context;
  raised_.store(0, std::memory_order_relaxed);
  running_.store(count - 1, std::memory_order_relaxed);
  startGeneration(count);
  task(context, 0);
  auto done = [this] { return running_.load(std::memory_order_acquire) == 0; };
  while (!poll(done)) {
    const int left = running_.load(std::memory_order_acquire);
    if (left != 0) running_.wait(left, std::memory_order_acquire);
  }
  return raised_.load(std::memory_order_relaxed);
}

void ThreadPool::workerLoop(int index, unsigned seen) {
  // Signals from outside (a stop request, a closed pipe) reach the main
  // thread, whose handling of them knows where the run stands.
  sigset_t outside;
  sigemptyset(&outside);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    sigaddset(&outside, sig);
  }
  pthread_sigmask(SIG_BLOCK, &outside, nullptr);
  spreadOut(index);
  // Exceptions only raise flags here; run() reports them.
  std::fenv_t held;
  std::feholdexcept(&held);
  for (;;) {
    auto started = [this, seen] { return generation_.load(std::memory_order_acquire) != seen; };
    while (!poll(started)) generation_.wait(seen, std::memory_order_acquire);
    // The run's thread count comes in the same word as its generation: a
    // thread that wakes late for a run it takes no part in may find the next
    // run already begun, and must then see that run's count, not the last.
    seen = generation_.load(std::memory_order_acquire);
    if (stop_) return;
    if (index < countOf(seen)) {
      std::feclearexcept(FE_ALL_EXCEPT);
      task_(context_, index);
      const int raised = std::fetestexcept(kTrapped);
      if (raised != 0) raised_.fetch_or(raised, std::memory_order_relaxed);
      // Sequentially consistent for the reason startGeneration gives.
      if (running_.fetch_sub(1, std::memory_order_seq_cst) == 1) running_.notify_all();
    }
  }
}

void waitAtLeast(ProgressCounter& counter, int value) {
  auto there = [&counter, value] { return counter.value.load(std::memory_order_acquire) >= value; };
  while (!poll(there)) {
    // The neighbour has lost its core, or is far behind: asleep until it
    // publishes, so that this thread's core goes to the neighbour or to
    // other work instead of to polling. The publisher looks at the sleepers
    // without a full barrier after its store (one in every publication
    // slowed the passes measurably), so it may miss a thread that registers
    // just then; such a thread wakes after kSleepNanoseconds and looks again.
    counter.sleepers.fetch_add(1, std::memory_order_seq_cst);
    const int now = counter.value.load(std::memory_order_seq_cst);
    if (now < value) sleepOn(counter.value, now);
    counter.sleepers.fetch_sub(1, std::memory_order_relaxed);
  }
}

void publish(ProgressCounter& counter, int value) {
  counter.value.store(value, std::memory_order_release);
  if (counter.sleepers.load(std::memory_order_relaxed) != 0) wakeAll(counter.value);
}

}  // namespace ductflow::parallel
