// One call of the strongly implicit solver on an n x n node grid with a
// diffusion-like five-point system: one factorisation and 5 sweeps (every
// sweep runs, tolerance 0), as a typical call in a run. Reported per
// interior node and sweep, for each vector path the processor has and for
// the straightforward loops of the tests' reference.
#include <benchmark/benchmark.h>

#include <random>

#include "parallel/grid_threads.h"
#include "solver/sip_solver.h"
#include "support/reference_sip.h"

namespace {

using ductflow::Field;
using ductflow::SolverState;

constexpr int kSweeps = 5;

void setUpSystem(SolverState& s, int ni, int nj) {
  s.allocate(ni, nj);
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

void report(benchmark::State& state, const SolverState& s) {
  const double nodeSweeps = static_cast<double>(s.iEnd - 1) * (s.jEnd - 1) * kSweeps;
  state.counters["ns_per_node_sweep"] = benchmark::Counter(
      nodeSweeps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The field is not reset between calls: later calls start from a nearly
// solved field, which costs the same per sweep (tolerance 0).
void BM_SolveSip(benchmark::State& state, ductflow::SipPath path) {
  const int n = static_cast<int>(state.range(0));
  SolverState s;
  setUpSystem(s, n, n);
  ductflow::SipWork work(s.ni, s.nj);
  ductflow::selectSipPath(path);
  for (auto _ : state) {
    ductflow::solveSip(s, work, s.pCorr, ductflow::P);
    benchmark::DoNotOptimize(s.pCorr.data());
  }
  ductflow::selectSipPath(ductflow::bestSipPath());
  report(state, s);
}

void BM_SolveSipReference(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SolverState s;
  setUpSystem(s, n, n);
  ductflow::reference::SipWork work(s);
  for (auto _ : state) {
    ductflow::reference::solveSip(s, s.pCorr, ductflow::P, work);
    benchmark::DoNotOptimize(s.pCorr.data());
  }
  report(state, s);
}

// The default path on several threads: n x (n/2 + 1) nodes (the channel's
// shape), threads as the second argument.
void BM_SolveSipThreads(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  SolverState s;
  setUpSystem(s, n, n / 2 + 1);
  ductflow::setGridThreads(threads, s.ni, s.nj);
  ductflow::SipWork work(s.ni, s.nj);
  for (auto _ : state) {
    ductflow::solveSip(s, work, s.pCorr, ductflow::P);
    benchmark::DoNotOptimize(s.pCorr.data());
  }
  state.counters["threads"] = ductflow::gridThreads(s.ni, s.nj);
  ductflow::setGridThreads(1, s.ni, s.nj);
  report(state, s);
}
BENCHMARK(BM_SolveSipThreads)
    ->ArgsProduct({{642, 1282}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(82)->Arg(162)->Arg(402)->Arg(1002)->Unit(benchmark::kMicrosecond);
}

const bool kRegistered = [] {
  for (const ductflow::SipPath path : ductflow::availableSipPaths()) {
    benchmark::RegisterBenchmark(("BM_SolveSip/" + ductflow::sipPathName(path)).c_str(),
                                 BM_SolveSip, path)
        ->Apply(sizes);
  }
  benchmark::RegisterBenchmark("BM_SolveSip/Reference", BM_SolveSipReference)->Apply(sizes);
  return true;
}();

}  // namespace
