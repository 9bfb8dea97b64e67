// The multigrid pressure-correction solve on the channel's shape of grid
// (length 10, height 1, n x (n/2 + 1) nodes): a zero-row-sum five-point
// system like the pressure correction's, its links from the cell shapes,
// random mass sources of zero sum, solved from zero for two cycles (the
// tolerance is never reached), as a typical solve in a run. Reported per
// interior node and cycle, on 1 to 8 threads of the pool.
#include <benchmark/benchmark.h>

#include <random>

#include "parallel/grid_threads.h"
#include "solver/pressure_multigrid.h"
#include "solver/sip_solver.h"

namespace {

using ductflow::SolverState;

constexpr int kCycles = 2;

void setUpSystem(SolverState& s, int ni, int nj) {
  s.allocate(ni, nj);
  std::mt19937 gen(1u);
  std::uniform_real_distribution<float> spread(0.8f, 1.2f);
  std::uniform_real_distribution<float> source(-1.0f, 1.0f);
  const float dx = 10.0f / static_cast<float>(ni - 2);
  const float dy = 1.0f / static_cast<float>(nj - 2);
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const auto ij = static_cast<std::size_t>(s.node(i, j));
      if (i < s.iEnd) {
        s.aE[ij] = -spread(gen) * dy / dx;
        s.aW[ij + static_cast<std::size_t>(s.nj)] = s.aE[ij];
      }
      if (j < s.jEnd) {
        s.aN[ij] = -spread(gen) * dx / dy;
        s.aS[ij + 1] = s.aN[ij];
      }
    }
  }
  double sum = 0.0;
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const auto ij = static_cast<std::size_t>(s.node(i, j));
      s.aP[ij] = -(s.aE[ij] + s.aW[ij] + s.aN[ij] + s.aS[ij]);
      s.rhs[ij] = source(gen);
      sum += s.rhs[ij];
    }
  }
  const auto mean = static_cast<float>(sum / ((s.iEnd - 1) * (s.jEnd - 1)));
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) s.rhs[static_cast<std::size_t>(s.node(i, j))] -= mean;
  }
}

void BM_MultigridSolve(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  SolverState s;
  setUpSystem(s, n, n / 2 + 1);
  ductflow::setGridThreads(threads, s.ni, s.nj);
  ductflow::MultigridWork work(s.ni, s.nj);
  for (auto _ : state) {
    std::fill(s.pCorr.begin(), s.pCorr.end(), 0.0f);
    benchmark::DoNotOptimize(
        ductflow::solveMultigrid(s, work, s.pCorr, ductflow::P, 0.0f, kCycles));
    benchmark::DoNotOptimize(s.pCorr.data());
  }
  state.counters["threads"] = ductflow::poolThreads();
  ductflow::setGridThreads(1, s.ni, s.nj);
  const double nodeCycles = static_cast<double>(s.iEnd - 1) * (s.jEnd - 1) * kCycles;
  state.counters["ns_per_node_cycle"] = benchmark::Counter(
      nodeCycles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MultigridSolve)
    ->ArgsProduct({{162, 322, 642, 1282}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
