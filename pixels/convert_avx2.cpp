// AVX2 bulk converters: the 16-lane vector is one 256-bit register.
#include <immintrin.h>

#include <utility>

#include "pixels/converters.h"

namespace {

using V16 = __m256i;

inline V16 Set1(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
inline V16 Add(V16 a, V16 b) { return _mm256_add_epi16(a, b); }
inline V16 Sub(V16 a, V16 b) { return _mm256_sub_epi16(a, b); }
inline V16 AddSat(V16 a, V16 b) { return _mm256_adds_epi16(a, b); }
inline V16 SubSatU(V16 a, V16 b) { return _mm256_subs_epu16(a, b); }
inline V16 MulHi(V16 a, V16 b) { return _mm256_mulhi_epi16(a, b); }
inline V16 MulHiU(V16 a, V16 b) { return _mm256_mulhi_epu16(a, b); }
inline V16 MulLo(V16 a, V16 b) { return _mm256_mullo_epi16(a, b); }
inline V16 Or(V16 a, V16 b) { return _mm256_or_si256(a, b); }
inline V16 And(V16 a, V16 b) { return _mm256_and_si256(a, b); }
inline V16 Xor(V16 a, V16 b) { return _mm256_xor_si256(a, b); }
inline V16 Min(V16 a, V16 b) { return _mm256_min_epi16(a, b); }
template <int K>
inline V16 Shl(V16 a) { return _mm256_slli_epi16(a, K); }
inline V16 Abs(V16 a) { return _mm256_abs_epi16(a); }
inline V16 CopySign(V16 m, V16 d) { return _mm256_sign_epi16(m, d); }
inline V16 ShlBy(V16 a, __m128i n) { return _mm256_sll_epi16(a, n); }
inline V16 ShrBy(V16 a, __m128i n) { return _mm256_srl_epi16(a, n); }
inline V16 Widen(__m128i bytes) { return _mm256_cvtepu8_epi16(bytes); }
inline __m128i Low(V16 a) { return _mm256_castsi256_si128(a); }
inline __m128i High(V16 a) { return _mm256_extracti128_si256(a, 1); }
inline void StorePairs32(uint8_t* d, V16 lowWords, V16 highWords) {
  // In-lane interleave gives pixels 0-3 | 8-11 and 4-7 | 12-15.
  V16 a = _mm256_unpacklo_epi16(lowWords, highWords), b = _mm256_unpackhi_epi16(lowWords, highWords);
  auto* out = reinterpret_cast<__m256i*>(d);
  _mm256_storeu_si256(out, _mm256_permute2x128_si256(a, b, 0x20));
  _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(a, b, 0x31));
}

// Quads order: pixels 0-3 and 8-11 in the low 128-bit lane, 4-7 and 12-15
// in the high one. The in-lane interleaves of StoreQuads32 then give pixels
// 0-7 and 8-15 whole, with no lane-crossing moves before the stores.
inline V16 LoadQuads(const uint8_t* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepu8_epi16(_mm_shuffle_epi32(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
}
inline V16 QuadsOrder(V16 t) { return _mm256_permute4x64_epi64(t, 0xD8); }
// t0-1 t4-5 t8-9 t12-13 | t2-3 t6-7 t10-11 t14-15, whose in-lane doubling
// gives the chroma of pixels 0-15 and 16-31 in quads order.
inline V16 SpreadForQuads(V16 t) { return _mm256_permutevar8x32_epi32(t, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)); }
inline V16 DoubleLowQuads(V16 t) {
  V16 p = SpreadForQuads(t);
  return _mm256_unpacklo_epi16(p, p);
}
inline V16 DoubleHighQuads(V16 t) {
  V16 p = SpreadForQuads(t);
  return _mm256_unpackhi_epi16(p, p);
}

inline void StoreQuads32(uint8_t* d, V16 b0, V16 b1, V16 b2, V16 b3) {
  // Per 128-bit lane: b0 and b2 bytes, b1 and b3 bytes, of the lane's eight pixels.
  V16 x = _mm256_packus_epi16(b0, b2), y = _mm256_packus_epi16(b1, b3);
  V16 low = _mm256_unpacklo_epi8(x, y), high = _mm256_unpackhi_epi8(x, y);  // b0 b1 pairs, b2 b3 pairs
  auto* out = reinterpret_cast<__m256i*>(d);
  _mm256_storeu_si256(out, _mm256_unpacklo_epi16(low, high));      // pixels 0-3 | 4-7
  _mm256_storeu_si256(out + 1, _mm256_unpackhi_epi16(low, high));  // pixels 8-11 | 12-15
}

// Lanes reordered to t0-3 t8-11 | t4-7 t12-15 so that the in-lane
// interleaves come out in pixel order.
inline V16 DoubleLow(V16 t) {
  V16 p = _mm256_permute4x64_epi64(t, 0xD8);
  return _mm256_unpacklo_epi16(p, p);
}
inline V16 DoubleHigh(V16 t) {
  V16 p = _mm256_permute4x64_epi64(t, 0xD8);
  return _mm256_unpackhi_epi16(p, p);
}

#include "pixels/simd_kernels.h"

}  // namespace

const SimdBulkTable* PixelBulkAvx2() {
  static const SimdBulkTable table = MakeSimdTable("avx2", std::make_integer_sequence<int, kConverterSetCount>());
  return &table;
}
