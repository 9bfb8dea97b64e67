#include "solver/sip_solver.h"

#include "parallel/grid_threads.h"
#include "solver/sip_layout.h"
#include "solver/sip_paths.h"

namespace ductflow {

// Stone's strongly implicit procedure (Stone 1968) for the five-point system
//   aP*phi + aE*phi(E) + aW*phi(W) + aN*phi(N) + aS*phi(S) = rhs
// at the interior nodes.
//
//  1. Factorise once: an incomplete LU factorisation in which the fill-in
//     terms of the north-west and south-east diagonals are partly cancelled,
//     weighted by sipAlpha (0 gives the plain incomplete factorisation).
//  2. Sweep up to innerSweeps[var] times: form the residual of the current
//     field and, in the same pass, substitute it forward through L; then
//     substitute backward through U and add the correction to the field.
//  3. The residual sum of sweep 1 is the variable's residual; stop after the
//     first sweep whose residual has fallen below innerTol[var] times it.
//
// The recurrences run along anti-diagonals of blocks of columns, one vector
// operation per step (sip_layout.h, sip_kernel.h); each node's own
// operations and the order of the residual sum are those of the plain loops
// in storage order, so every path gives the same bits.

namespace {

using SolveFn = void (*)(SolverState&, float*, Field&, VarId);
using ThreadedFn = void (*)(SolverState&, float*, Field&, VarId, int);

bool supported(SipPath path) {
#if defined(__x86_64__)
  // May run from a static initialiser (benchmark registration), before the
  // runtime has probed the processor on its own.
  __builtin_cpu_init();
  switch (path) {
    case SipPath::Sse2:
      return true;
    case SipPath::Avx2:
      return __builtin_cpu_supports("avx2") != 0;
    case SipPath::Avx512:
      return __builtin_cpu_supports("avx512f") != 0;
  }
#endif
  return false;
}

struct Chosen {
  SolveFn solve;
  ThreadedFn threaded;
};

Chosen functionsOf(SipPath path) {
  switch (path) {
    case SipPath::Avx512:
      return {sip::avx512::solveSip, sip::avx512::solveSipThreaded};
    case SipPath::Avx2:
      return {sip::avx2::solveSip, sip::avx2::solveSipThreaded};
    case SipPath::Sse2:
      break;
  }
  return {sip::sse2::solveSip, sip::sse2::solveSipThreaded};
}

Chosen& chosen() {
  static Chosen fn = functionsOf(bestSipPath());
  return fn;
}

}  // namespace

SipWork::SipWork(int ni, int nj)
    : ni_(ni), nj_(nj), block_(sip::makeLayout(ni, nj).totalFloats, 0.0f) {}

std::size_t SipWork::floats(int ni, int nj) { return sip::makeLayout(ni, nj).totalFloats; }

void solveSip(SolverState& s, SipWork& work, Field& phi, VarId var) {
  float* block = work.blockFor(s.ni, s.nj);
  if (sip::makeLayout(s.ni, s.nj).plain) {
    sip::solvePlain(s, block, phi, var);
    return;
  }
  // The trace is written sweep by sweep; a threaded solve that has to be
  // done again on one thread would write it twice.
  const int threads = s.traceSolver ? 1 : gridThreads(s.ni, s.nj);
  if (threads > 1) {
    chosen().threaded(s, block, phi, var, threads);
  } else {
    chosen().solve(s, block, phi, var);
  }
}

float sipWorkEntry(const SolverState& s, const SipWork& work, SipArray array, int i, int j) {
  const sip::Layout l = sip::makeLayout(s.ni, s.nj);
  // The arrays only read here; arraysOf takes a mutable block.
  float* block = const_cast<SipWork&>(work).blockFor(s.ni, s.nj);
  if (l.plain) {
    const sip::PlainArrays w = sip::plainArraysOf(block, l);
    const float* arrays[] = {w.lowerW, w.lowerS, w.upperN, w.upperE, w.pivotInverse, w.correction};
    return arrays[static_cast<int>(array)][s.node(i, j)];
  }
  const sip::Arrays a = sip::arraysOf(block, l);
  const float* base = a.lowerW;
  switch (array) {
    case SipArray::LowerW:
      break;
    case SipArray::LowerS:
      base = a.lowerS;
      break;
    case SipArray::UpperN:
      base = a.upperN;
      break;
    case SipArray::UpperE:
      base = a.upperE;
      break;
    case SipArray::PivotInverse:
      base = a.pivotInverse;
      break;
    case SipArray::Correction:
      base = a.correction;
      break;
  }
  return base[sip::skewedOffset(l, i, j)];
}

std::vector<SipPath> availableSipPaths() {
  std::vector<SipPath> paths;
  for (SipPath p : {SipPath::Sse2, SipPath::Avx2, SipPath::Avx512}) {
    if (supported(p)) paths.push_back(p);
  }
  return paths;
}

SipPath bestSipPath() {
  for (SipPath p : {SipPath::Avx512, SipPath::Avx2}) {
    if (supported(p)) return p;
  }
  return SipPath::Sse2;
}

void selectSipPath(SipPath path) {
  const SipPath p = supported(path) ? path : SipPath::Sse2;
  chosen() = functionsOf(p);
}

std::string sipPathName(SipPath path) {
  switch (path) {
    case SipPath::Sse2:
      return "Sse2";
    case SipPath::Avx2:
      return "Avx2";
    case SipPath::Avx512:
      return "Avx512";
  }
  return "Unknown";
}

}  // namespace ductflow
