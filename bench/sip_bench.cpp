// One call of the strongly implicit solver on an n x n node grid with a
// diffusion-like five-point system; every sweep runs (tolerance 0).
#include <benchmark/benchmark.h>

#include <random>

#include "solver/sip_solver.h"

namespace {

using ductflow::Field;
using ductflow::SolverState;

constexpr int kSweeps = 10;

void setUpSystem(SolverState& s, int n) {
  s.allocate(n, n);
  std::mt19937 gen(1u);
  std::uniform_real_distribution<float> link(-1.0f, -0.5f);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const auto ij = static_cast<std::size_t>(s.node(i, j));
      s.aE[ij] = i < s.iEnd ? link(gen) : 0.0f;
      s.aW[ij] = i > 2 ? link(gen) : 0.0f;
      s.aN[ij] = j < s.jEnd ? link(gen) : 0.0f;
      s.aS[ij] = j > 2 ? link(gen) : 0.0f;
      s.aP[ij] = -(s.aE[ij] + s.aW[ij] + s.aN[ij] + s.aS[ij]) + 0.05f;
      s.rhs[ij] = value(gen);
    }
  }
  s.sipAlpha = 0.92f;
  s.innerSweeps[ductflow::P] = kSweeps;
  s.innerTol[ductflow::P] = 0.0f;
}

void BM_SolveSip(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SolverState s;
  setUpSystem(s, n);
  const Field start(static_cast<std::size_t>(s.nodeCount) + 1, 0.0f);
  for (auto _ : state) {
    state.PauseTiming();
    s.pCorr = start;
    state.ResumeTiming();
    ductflow::solveSip(s, s.pCorr, ductflow::P);
    benchmark::DoNotOptimize(s.pCorr.data());
  }
  const double nodeSweeps = static_cast<double>(s.iEnd - 1) * (s.jEnd - 1) * kSweeps;
  state.counters["time_per_node_sweep"] = benchmark::Counter(
      nodeSweeps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SolveSip)->Arg(82)->Arg(162)->Arg(322)->Unit(benchmark::kMicrosecond);

}  // namespace
