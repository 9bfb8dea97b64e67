// The strongly implicit solver with 256-bit vectors: two registers per step
// of a block. Compiled for AVX2 only inside this file; chosen at run time
// when the processor has it.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "parallel/shared_work.h"
#include "records/trace.h"
#include "solver/sip_layout.h"
#include "solver/sip_paths.h"
#include "state/solver_state.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace ductflow::sip::avx2 {
namespace {

// Lane k of a takes lane k-1; lane 0 takes carry's lane 7.
inline __m256 up(__m256 a, __m256 carry) {
  const __m256 t = _mm256_permute2f128_ps(carry, a, 0x21);
  return _mm256_castsi256_ps(
      _mm256_alignr_epi8(_mm256_castps_si256(a), _mm256_castps_si256(t), 12));
}

// Lane k of a takes lane k+1; lane 7 takes carry's lane 0.
inline __m256 down(__m256 a, __m256 carry) {
  const __m256 t = _mm256_permute2f128_ps(a, carry, 0x21);
  return _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(t), _mm256_castps_si256(a), 4));
}

struct V {
  __m256 lo, hi;  // lanes 0..7, 8..15

  static V load(const float* p) { return {_mm256_load_ps(p), _mm256_load_ps(p + 8)}; }
  static void store(float* p, V v) {
    _mm256_store_ps(p, v.lo);
    _mm256_store_ps(p + 8, v.hi);
  }
  static V set1(float x) { return {_mm256_set1_ps(x), _mm256_set1_ps(x)}; }
  static float first(V a) { return _mm256_cvtss_f32(a.lo); }
  static float last(V a) {
    return _mm_cvtss_f32(_mm_permute_ps(_mm256_extractf128_ps(a.hi, 1), 0xFF));
  }
  static V add(V a, V b) { return {_mm256_add_ps(a.lo, b.lo), _mm256_add_ps(a.hi, b.hi)}; }
  static V sub(V a, V b) { return {_mm256_sub_ps(a.lo, b.lo), _mm256_sub_ps(a.hi, b.hi)}; }
  static V mul(V a, V b) { return {_mm256_mul_ps(a.lo, b.lo), _mm256_mul_ps(a.hi, b.hi)}; }
  static V div(V a, V b) { return {_mm256_div_ps(a.lo, b.lo), _mm256_div_ps(a.hi, b.hi)}; }
  static V shiftWest(V a, V carry) { return {up(a.lo, carry.hi), up(a.hi, a.lo)}; }
  static V shiftEast(V a, V carry) { return {down(a.lo, a.hi), down(a.hi, carry.lo)}; }
  static V laneMask(int lo, int hi) {
    const __m256i l0 = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i l1 = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i below = _mm256_set1_epi32(lo - 1);
    const __m256i above = _mm256_set1_epi32(hi + 1);
    auto in = [&](__m256i lane) {
      return _mm256_castsi256_ps(
          _mm256_and_si256(_mm256_cmpgt_epi32(lane, below), _mm256_cmpgt_epi32(above, lane)));
    };
    return {in(l0), in(l1)};
  }
  // Lanes of a where mask is set, of b elsewhere.
  static V select(V mask, V a, V b) {
    return {_mm256_blendv_ps(b.lo, a.lo, mask.lo), _mm256_blendv_ps(b.hi, a.hi, mask.hi)};
  }
  // |a|: the sign bit cleared, as fabs does.
  static V abs(V a) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    return {_mm256_and_ps(a.lo, magnitude), _mm256_and_ps(a.hi, magnitude)};
  }
  static V maskAnd(V a, V mask) {
    return {_mm256_and_ps(a.lo, mask.lo), _mm256_and_ps(a.hi, mask.hi)};
  }
};

#include "solver/sip_kernel.h"

}  // namespace

void solveSip(SolverState& s, float* work, Field& phi, VarId var) { solve(s, work, phi, var); }
void solveSipThreaded(SolverState& s, float* work, Field& phi, VarId var, int threads) {
  solveThreaded(s, work, phi, var, threads);
}

}  // namespace ductflow::sip::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
