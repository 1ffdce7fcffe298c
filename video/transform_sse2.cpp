// The inverse transform with SSE2: a row of eight 32-bit values is a pair of
// 128-bit vectors, so each pass runs four columns per instruction. SSE2 has
// no 32-bit low multiply; two 32x32->64 multiplies of the even and odd lanes
// give the same low 32 bits, so the arithmetic wraps exactly as the plain
// form's and the results are equal bit for bit. Compiled with -msse2.
#include <emmintrin.h>

#include "video/kernels.h"

namespace {

// Eight 32-bit lanes: lo holds lanes 0-3, hi lanes 4-7.
struct Lanes8 {
  __m128i lo, hi;
};

// Low 32 bits of each lane's product.
inline __m128i MulLow32(__m128i a, __m128i b) {
  __m128i even = _mm_mul_epu32(a, b);
  __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline Lanes8 Add(Lanes8 a, Lanes8 b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Lanes8 Sub(Lanes8 a, Lanes8 b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
inline Lanes8 MulShift(Lanes8 a, int c) {
  const __m128i k = _mm_set1_epi32(c);
  return {_mm_srai_epi32(MulLow32(a.lo, k), 11), _mm_srai_epi32(MulLow32(a.hi, k), 11)};
}

}  // namespace

#include "video/transform_lanes.h"

namespace {

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
  __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t2);
  b = _mm_unpackhi_epi64(t0, t2);
  c = _mm_unpacklo_epi64(t1, t3);
  d = _mm_unpackhi_epi64(t1, t3);
}

// The 8x8 transpose as four 4x4 ones; the two off-diagonal quarters trade
// places.
inline void Transpose8(Lanes8 r[8]) {
  Transpose4(r[0].lo, r[1].lo, r[2].lo, r[3].lo);
  Transpose4(r[4].hi, r[5].hi, r[6].hi, r[7].hi);
  Transpose4(r[0].hi, r[1].hi, r[2].hi, r[3].hi);
  Transpose4(r[4].lo, r[5].lo, r[6].lo, r[7].lo);
  for (int k = 0; k < 4; ++k) {
    __m128i t = r[k].hi;
    r[k].hi = r[k + 4].lo;
    r[k + 4].lo = t;
  }
}

// Both passes and the rounding shift, turned back: v[r] is then row r of the
// whole results.
inline void TransformToRows(const int16_t coef[64], const int32_t table[64], Lanes8 v[8]) {
  for (int row = 0; row < 8; ++row) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + row * 8));
    // Sign-extends the 16-bit coefficients: each lands in a lane's high half.
    __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16);
    __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16);
    const __m128i* t = reinterpret_cast<const __m128i*>(table + row * 8);
    v[row] = {_mm_srai_epi32(MulLow32(lo, _mm_loadu_si128(t)), 11),
              _mm_srai_epi32(MulLow32(hi, _mm_loadu_si128(t + 1)), 11)};
  }
  TransformLanes(v);  // lanes are columns: the column pass
  Transpose8(v);
  TransformLanes(v);  // v[k] is column k: the row pass
  const __m128i bias = _mm_set1_epi32(127);
  for (int k = 0; k < 8; ++k) {
    v[k].lo = _mm_srai_epi32(_mm_add_epi32(v[k].lo, bias), 8);
    v[k].hi = _mm_srai_epi32(_mm_add_epi32(v[k].hi, bias), 8);
  }
  Transpose8(v);
}

// The block's results as bytes, two rows per vector: rows 0-1, 2-3, 4-5, 6-7.
inline void TransformRows(const int16_t coef[64], const int32_t table[64], __m128i rows[4]) {
  Lanes8 v[8];
  TransformToRows(coef, table, v);
  const __m128i low = _mm_set1_epi32(0xFF);
  for (Lanes8& x : v) {
    x.lo = _mm_and_si128(x.lo, low);
    x.hi = _mm_and_si128(x.hi, low);
  }
  // Values 0..255 pack through the saturating packs unchanged.
  for (int row = 0; row < 8; row += 2) {
    __m128i a = _mm_packs_epi32(v[row].lo, v[row].hi);
    __m128i b = _mm_packs_epi32(v[row + 1].lo, v[row + 1].hi);
    rows[row / 2] = _mm_packus_epi16(a, b);
  }
}

void TransformBlockSse2(const int16_t coef[64], const int32_t table[64], uint8_t out[64]) {
  __m128i rows[4];
  TransformRows(coef, table, rows);
  for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), rows[k]);
}

void TransformAddSse2(uint8_t* dst, uint32_t stride, const int16_t coef[64], const int32_t table[64],
                      const uint8_t prediction[64]) {
  __m128i rows[4];
  TransformRows(coef, table, rows);
  for (int k = 0; k < 4; ++k) {
    __m128i sum = _mm_add_epi8(rows[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction + 16 * k)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (2 * k) * stride), sum);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (2 * k + 1) * stride), _mm_unpackhi_epi64(sum, sum));
  }
}

void TransformWideSse2(const int16_t coef[64], const int32_t table[64], int32_t out[64]) {
  Lanes8 v[8];
  TransformToRows(coef, table, v);
  for (int row = 0; row < 8; ++row) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + row * 8), v[row].lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + row * 8 + 4), v[row].hi);
  }
}

constexpr VideoKernels kSse2 = {
    .name = "sse2",
    .transform = TransformBlockSse2,
    .transformAdd = TransformAddSse2,
    .transformWide = TransformWideSse2,
};

}  // namespace

const VideoKernels* VideoKernelsSse2() { return &kSse2; }
