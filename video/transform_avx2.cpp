// The inverse transform with AVX2: eight 32-bit lanes hold one row, so the
// column pass runs all eight columns at once; a transpose turns the block so
// that the row pass does the same. 32-bit lane arithmetic wraps exactly as
// the plain form's does, so the results are equal bit for bit. Compiled with
// -mavx2 and only called when the processor has it.
#include <immintrin.h>

#include "video/coefficients.h"

namespace {

inline __m256i MulShift(__m256i a, int c) { return _mm256_srai_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(c)), 11); }

inline void TransformLanes(__m256i x[8]) {
  __m256i a0 = _mm256_add_epi32(x[0], x[4]);
  __m256i a1 = _mm256_sub_epi32(x[0], x[4]);
  __m256i a2 = _mm256_add_epi32(x[2], x[6]);
  __m256i a3 = _mm256_sub_epi32(MulShift(_mm256_sub_epi32(x[2], x[6]), 2896), a2);
  __m256i e0 = _mm256_add_epi32(a0, a2), e3 = _mm256_sub_epi32(a0, a2);
  __m256i e1 = _mm256_add_epi32(a1, a3), e2 = _mm256_sub_epi32(a1, a3);
  __m256i z11 = _mm256_add_epi32(x[1], x[7]), z12 = _mm256_sub_epi32(x[1], x[7]);
  __m256i z13 = _mm256_add_epi32(x[5], x[3]), z10 = _mm256_sub_epi32(x[5], x[3]);
  __m256i t7 = _mm256_add_epi32(z11, z13);
  __m256i t11 = MulShift(_mm256_sub_epi32(z11, z13), 2896);
  __m256i z5 = MulShift(_mm256_add_epi32(z10, z12), 3784);
  __m256i t10 = _mm256_sub_epi32(MulShift(z12, 2217), z5);
  __m256i t12 = _mm256_add_epi32(MulShift(_mm256_sub_epi32(x[3], x[5]), 5352), z5);
  __m256i t6 = _mm256_sub_epi32(t12, t7);
  __m256i t5 = _mm256_sub_epi32(t11, t6);
  __m256i t4 = _mm256_add_epi32(t10, t5);
  x[0] = _mm256_add_epi32(e0, t7);
  x[7] = _mm256_sub_epi32(e0, t7);
  x[1] = _mm256_add_epi32(e1, t6);
  x[6] = _mm256_sub_epi32(e1, t6);
  x[2] = _mm256_add_epi32(e2, t5);
  x[5] = _mm256_sub_epi32(e2, t5);
  x[4] = _mm256_add_epi32(e3, t4);
  x[3] = _mm256_sub_epi32(e3, t4);
}

inline void Transpose8(__m256i r[8]) {
  __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

}  // namespace

void TransformBlockAvx2(const int16_t coef[64], const int32_t table[64], uint8_t out[64]) {
  __m256i v[8];
  for (int row = 0; row < 8; ++row) {
    __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + row * 8)));
    __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + row * 8));
    v[row] = _mm256_srai_epi32(_mm256_mullo_epi32(c, t), 11);
  }
  // Lanes are columns: this is the column pass. The plain form's shortcut for
  // columns without AC gives the same values the full transform gives.
  TransformLanes(v);
  Transpose8(v);
  // Now lanes are rows and v[k] is column k: the row pass.
  TransformLanes(v);
  const __m256i bias = _mm256_set1_epi32(127);
  const __m256i low = _mm256_set1_epi32(0xFF);
  for (int k = 0; k < 8; ++k) v[k] = _mm256_and_si256(_mm256_srai_epi32(_mm256_add_epi32(v[k], bias), 8), low);
  Transpose8(v);
  // v[row] holds eight values 0..255: pack without saturation effects.
  for (int row = 0; row < 8; row += 2) {
    __m256i w16 = _mm256_packus_epi32(v[row], v[row + 1]);  // lanes: r0[0..3] r1[0..3] | r0[4..7] r1[4..7]
    w16 = _mm256_permute4x64_epi64(w16, 0xD8);              // r0[0..7] | r1[0..7]
    __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(w16), _mm256_extracti128_si256(w16, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + row * 8), bytes);
  }
}
