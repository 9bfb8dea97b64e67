// The strongly implicit solver with 512-bit vectors: one register per step
// of a block. Compiled for AVX-512F only inside this file; chosen at run
// time when the processor has it.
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
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

namespace ductflow::sip::avx512 {
namespace {

struct V {
  __m512 r;

  static V load(const float* p) { return {_mm512_load_ps(p)}; }
  static void store(float* p, V v) { _mm512_store_ps(p, v.r); }
  static V set1(float x) { return {_mm512_set1_ps(x)}; }
  static float first(V a) { return _mm512_cvtss_f32(a.r); }
  static float last(V a) {
    return _mm512_cvtss_f32(_mm512_maskz_permutexvar_ps(0xFFFF, _mm512_set1_epi32(15), a.r));
  }
  static V add(V a, V b) { return {_mm512_add_ps(a.r, b.r)}; }
  static V sub(V a, V b) { return {_mm512_sub_ps(a.r, b.r)}; }
  static V mul(V a, V b) { return {_mm512_mul_ps(a.r, b.r)}; }
  static V div(V a, V b) { return {_mm512_div_ps(a.r, b.r)}; }
  // Lane k takes a's lane k-1; lane 0 takes carry's last lane. (The
  // zero-masked form with a full mask: GCC 12 warns about the undefined
  // source operand of the plain one.)
  static V shiftWest(V a, V carry) {
    return {_mm512_castsi512_ps(_mm512_maskz_alignr_epi32(0xFFFF, _mm512_castps_si512(a.r),
                                                          _mm512_castps_si512(carry.r), 15))};
  }
  // Lane k takes a's lane k+1; the last lane takes carry's lane 0.
  static V shiftEast(V a, V carry) {
    return {_mm512_castsi512_ps(_mm512_maskz_alignr_epi32(0xFFFF, _mm512_castps_si512(carry.r),
                                                          _mm512_castps_si512(a.r), 1))};
  }
  // All bits set in lanes lo..hi, none elsewhere.
  static V laneMask(int lo, int hi) {
    const __m512i lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __mmask16 m = _mm512_cmpge_epi32_mask(lane, _mm512_set1_epi32(lo)) &
                        _mm512_cmple_epi32_mask(lane, _mm512_set1_epi32(hi));
    return {_mm512_castsi512_ps(_mm512_maskz_mov_epi32(m, _mm512_set1_epi32(-1)))};
  }
  // Lanes of a where mask is set, of b elsewhere.
  static V select(V mask, V a, V b) {
    const __mmask16 m =
        _mm512_test_epi32_mask(_mm512_castps_si512(mask.r), _mm512_castps_si512(mask.r));
    return {_mm512_mask_mov_ps(b.r, m, a.r)};
  }
  // |a|: the sign bit cleared, as fabs does.
  static V abs(V a) {
    return {_mm512_castsi512_ps(
        _mm512_and_si512(_mm512_castps_si512(a.r), _mm512_set1_epi32(0x7fffffff)))};
  }
  static V maskAnd(V a, V mask) {
    return {_mm512_castsi512_ps(
        _mm512_and_si512(_mm512_castps_si512(a.r), _mm512_castps_si512(mask.r)))};
  }
};

#include "solver/sip_kernel.h"

}  // namespace

void solveSip(SolverState& s, float* work, Field& phi, VarId var) { solve(s, work, phi, var); }
void solveSipThreaded(SolverState& s, float* work, Field& phi, VarId var, int threads) {
  solveThreaded(s, work, phi, var, threads);
}

}  // namespace ductflow::sip::avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
