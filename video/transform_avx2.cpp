// The inverse transform with AVX2: eight 32-bit lanes hold one row, so the
// column pass runs all eight columns at once; a transpose turns the block so
// that the row pass does the same. 32-bit lane arithmetic wraps exactly as
// the plain form's does, so the results are equal bit for bit. Compiled with
// -mavx2 and only called when the processor has it.
#include <immintrin.h>

#include "video/kernels.h"

namespace {

inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
inline __m256i MulShift(__m256i a, int c) { return _mm256_srai_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(c)), 11); }

}  // namespace

#include "video/transform_lanes.h"

namespace {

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

// Both passes and the rounding shift: v[k] is then column k of the whole
// results (rows in lanes).
inline void TransformColumns(const int16_t coef[64], const int32_t table[64], __m256i v[8]) {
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
  for (int k = 0; k < 8; ++k) v[k] = _mm256_srai_epi32(_mm256_add_epi32(v[k], bias), 8);
}

// The block's results as bytes, two rows per 128-bit vector: rows 0-1, 2-3,
// 4-5, 6-7.
inline void TransformRows(const int16_t coef[64], const int32_t table[64], __m128i rows[4]) {
  __m256i v[8];
  TransformColumns(coef, table, v);
  const __m256i low = _mm256_set1_epi32(0xFF);
  for (int k = 0; k < 8; ++k) v[k] = _mm256_and_si256(v[k], low);
  // v[k] holds column k, eight values 0..255 (rows in lanes). Packed to
  // bytes column by column, each 128-bit half holds a 4x4 corner column by
  // column: a = columns 0-3 (rows 0-3 | rows 4-7), b = columns 4-7.
  const __m256i a = _mm256_packus_epi16(_mm256_packus_epi32(v[0], v[1]), _mm256_packus_epi32(v[2], v[3]));
  const __m256i b = _mm256_packus_epi16(_mm256_packus_epi32(v[4], v[5]), _mm256_packus_epi32(v[6], v[7]));
  // Each corner turned row by row (byte r * 4 + c from c * 4 + r), then the
  // rows of the two corners joined: rows 0-1 | 4-5 and rows 2-3 | 6-7.
  const __m256i turn = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                        0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256i at = _mm256_shuffle_epi8(a, turn), bt = _mm256_shuffle_epi8(b, turn);
  const __m256i rows01 = _mm256_unpacklo_epi32(at, bt), rows23 = _mm256_unpackhi_epi32(at, bt);
  rows[0] = _mm256_castsi256_si128(rows01);
  rows[1] = _mm256_castsi256_si128(rows23);
  rows[2] = _mm256_extracti128_si256(rows01, 1);
  rows[3] = _mm256_extracti128_si256(rows23, 1);
}

void TransformBlockAvx2(const int16_t coef[64], const int32_t table[64], uint8_t out[64]) {
  __m128i rows[4];
  TransformRows(coef, table, rows);
  for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), rows[k]);
}

void TransformAddAvx2(uint8_t* dst, uint32_t stride, const int16_t coef[64], const int32_t table[64],
                      const uint8_t prediction[64]) {
  __m128i rows[4];
  TransformRows(coef, table, rows);
  for (int k = 0; k < 4; ++k) {
    __m128i sum = _mm_add_epi8(rows[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction + 16 * k)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (2 * k) * stride), sum);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (2 * k + 1) * stride), _mm_unpackhi_epi64(sum, sum));
  }
}

void TransformWideAvx2(const int16_t coef[64], const int32_t table[64], int32_t out[64]) {
  __m256i v[8];
  TransformColumns(coef, table, v);
  Transpose8(v);
  for (int row = 0; row < 8; ++row) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + row * 8), v[row]);
}

constexpr VideoKernels kAvx2 = {
    .name = "avx2",
    .transform = TransformBlockAvx2,
    .transformAdd = TransformAddAvx2,
    .transformWide = TransformWideAvx2,
};

}  // namespace

const VideoKernels* VideoKernelsAvx2() { return &kAvx2; }
