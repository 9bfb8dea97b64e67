// The strongly implicit solver with 128-bit vectors: four registers per
// step of a block. SSE2 only, so it runs on every x86-64 processor.
#if defined(__x86_64__)

#include <emmintrin.h>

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

namespace ductflow::sip::sse2 {
namespace {

// Lane k of a takes lane k-1; lane 0 takes carry's lane 3.
inline __m128 up(__m128 a, __m128 carry) {
  // The byte shifts fill with zeros, so each side contributes only its own lanes and the OR merges
  // them: a = {1, 2, 3, 4} with carry = {5, 6, 7, 8} gives {8, 1, 2, 3}.
  return _mm_castsi128_ps(_mm_or_si128(_mm_slli_si128(_mm_castps_si128(a), 4),
                                       _mm_srli_si128(_mm_castps_si128(carry), 12)));
}

// Lane k of a takes lane k+1; lane 3 takes carry's lane 0.
inline __m128 down(__m128 a, __m128 carry) {
  // The mirror image: {1, 2, 3, 4} with carry {5, 6, 7, 8} gives {2, 3, 4, 5}.
  return _mm_castsi128_ps(_mm_or_si128(_mm_srli_si128(_mm_castps_si128(a), 4),
                                       _mm_slli_si128(_mm_castps_si128(carry), 12)));
}

// One step of a block, kLanes floats in four registers. The kernel is included after this type and
// inside the unnamed namespace, so it can use V and its code stays local to this instruction set.
struct V {
  __m128 q[4];  // lanes 0..3, 4..7, 8..11, 12..15

  // p must be 16-byte aligned or the load faults. Step starts in the skewed arrays are, since
  // arraysOf aligns the base and every offset is a multiple of 16 floats; a halo entry in general
  // is not.
  static V load(const float* p) {
    return {{_mm_load_ps(p), _mm_load_ps(p + 4), _mm_load_ps(p + 8), _mm_load_ps(p + 12)}};
  }
  static void store(float* p, V v) {
    for (int n = 0; n < 4; ++n) _mm_store_ps(p + 4 * n, v.q[n]);
  }
  static V set1(float x) {
    const __m128 r = _mm_set1_ps(x);
    return {{r, r, r, r}};
  }
  static float first(V a) { return _mm_cvtss_f32(a.q[0]); }
  static float last(V a) { return _mm_cvtss_f32(_mm_shuffle_ps(a.q[3], a.q[3], 0xFF)); }
  template <class Op>
  static V each(V a, V b, Op op) {
    return {{op(a.q[0], b.q[0]), op(a.q[1], b.q[1]), op(a.q[2], b.q[2]), op(a.q[3], b.q[3])}};
  }
  static V add(V a, V b) {
    return each(a, b, [](__m128 x, __m128 y) { return _mm_add_ps(x, y); });
  }
  static V sub(V a, V b) {
    return each(a, b, [](__m128 x, __m128 y) { return _mm_sub_ps(x, y); });
  }
  static V mul(V a, V b) {
    return each(a, b, [](__m128 x, __m128 y) { return _mm_mul_ps(x, y); });
  }
  // A true division, rounded like the scalar one; the reciprocal estimate _mm_rcp_ps would lose
  // the bit-for-bit match with the plain loops.
  static V div(V a, V b) {
    return each(a, b, [](__m128 x, __m128 y) { return _mm_div_ps(x, y); });
  }
  // Lanes of a where mask is set, of b elsewhere.
  static V select(V mask, V a, V b) {
    V r;
    for (int n = 0; n < 4; ++n) {
      // The merge is bitwise, so each mask lane must be all ones or all zeros.
      r.q[n] = _mm_or_ps(_mm_and_ps(mask.q[n], a.q[n]), _mm_andnot_ps(mask.q[n], b.q[n]));
    }
    return r;
  }
  // |a|: the sign bit cleared, as fabs does.
  static V abs(V a) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    V r;
    for (int n = 0; n < 4; ++n) r.q[n] = _mm_and_ps(a.q[n], magnitude);
    return r;
  }
  // Cleared lanes become exactly +0.0 even where a holds a NaN or an infinity, which multiplying
  // by zero would not give.
  static V maskAnd(V a, V m) {
    return each(a, m, [](__m128 x, __m128 y) { return _mm_and_ps(x, y); });
  }
  // Lane k receives lane k-1, its western column; lane 0 receives lane 15 of carry, whose other
  // lanes are ignored.
  static V shiftWest(V a, V carry) {
    return {{up(a.q[0], carry.q[3]), up(a.q[1], a.q[0]), up(a.q[2], a.q[1]), up(a.q[3], a.q[2])}};
  }
  static V shiftEast(V a, V carry) {
    return {{down(a.q[0], a.q[1]), down(a.q[1], a.q[2]), down(a.q[2], a.q[3]),
             down(a.q[3], carry.q[0])}};
  }
  // Sets lanes lo..hi inclusive. The comparisons are strict, hence the bounds widened by one: (0,
  // 2) tests lane > -1 and 3 > lane. With lo = hi + 1 no lane is set.
  static V laneMask(int lo, int hi) {
    const __m128i below = _mm_set1_epi32(lo - 1);
    const __m128i above = _mm_set1_epi32(hi + 1);
    V m;
    for (int n = 0; n < 4; ++n) {
      const __m128i lane = _mm_setr_epi32(4 * n, 4 * n + 1, 4 * n + 2, 4 * n + 3);
      m.q[n] = _mm_castsi128_ps(
          _mm_and_si128(_mm_cmpgt_epi32(lane, below), _mm_cmpgt_epi32(above, lane)));
    }
    return m;
  }
};

#include "solver/sip_kernel.h"

}  // namespace

void solveSip(SolverState& s, float* work, Field& phi, VarId var) { solve(s, work, phi, var); }
void solveSipThreaded(SolverState& s, float* work, Field& phi, VarId var, int threads) {
  solveThreaded(s, work, phi, var, threads);
}

}  // namespace ductflow::sip::sse2

#endif
