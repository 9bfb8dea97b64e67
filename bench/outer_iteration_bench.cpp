// One outer iteration (momentum, outlet correction, pressure correction,
// energy) on the heated planar channel, per node: the channel case of the
// whole-run comparison (82 x 42 nodes) and square grids from 82 to 1002
// nodes a side, to show that the cost grows linearly with the node count;
// and the whole-run cases of 320 x 160 and 640 x 320 cells (322 x 162 and
// 642 x 322 nodes) on 1 to 8 threads.
#include <benchmark/benchmark.h>

#include "parallel/grid_threads.h"
#include "support/channel_fixture.h"

namespace {

using ductflow::SolverState;

void BM_OuterIteration(benchmark::State& state) {
  const int ni = static_cast<int>(state.range(0));
  const int nj = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  SolverState s;
  ductflow::testing::makeGrid(s, ni, nj, 10.0f, 1.0f);
  ductflow::testing::setControls(s, 1.0f, 0.02f);
  s.solve[ductflow::T] = true;
  s.prandtl = 0.5f;
  s.invPrandtl = 1.0f / s.prandtl;
  ductflow::testing::setInletAndInitial(s, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
  ductflow::setGridThreads(threads, ni, nj);
  // Past the start-up transient, so that the timing reflects a typical
  // iteration of a converging run.
  for (int n = 0; n < 20; ++n) ductflow::testing::outerIteration(s);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ductflow::testing::outerIteration(s));
  }
  state.counters["ns_per_node"] = benchmark::Counter(
      static_cast<double>(s.nodeCount),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["threads"] = ductflow::gridThreads(ni, nj);
  ductflow::setGridThreads(1, ni, nj);
}

BENCHMARK(BM_OuterIteration)
    ->Args({82, 42, 1})
    ->Args({82, 82, 1})
    ->Args({162, 162, 1})
    ->Args({402, 402, 1})
    ->Args({1002, 1002, 1})
    ->Args({322, 162, 1})
    ->Args({322, 162, 4})
    ->Args({322, 162, 8})
    ->Args({642, 322, 1})
    ->Args({642, 322, 2})
    ->Args({642, 322, 4})
    ->Args({642, 322, 8})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
