// SSE2 sums of absolute differences (psadbw) and of squared differences
// (pmaddwd); compiled with -msse2.
#include <emmintrin.h>

#include "encoder/sad.h"

namespace {

// Two 8-byte rows in one register; unaligned loads allow any address.
inline __m128i TwoRows(const uint8_t* p, uint32_t stride) {
  // Each 64-bit load fills the low half and zeroes the rest; the unpack puts row p+stride in the
  // high half, so one register holds two 8-pixel rows.
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
}

uint32_t Sad8x8Sse2(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride) {
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < 8; y += 2) {
    const __m128i va = TwoRows(a, aStride), vb = TwoRows(b, bStride);
    // psadbw leaves two 64-bit lanes, each the sum of 8 absolute differences; the lanes stay
    // separate across iterations.
    sum = _mm_add_epi64(sum, _mm_sad_epu8(va, vb));
    a += 2 * aStride;
    b += 2 * bStride;
  }
  // Adds the low 32 bits of both lanes; each lane sums 32 differences here, at most 8160.
  return uint32_t(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

uint32_t Sad16x16Sse2(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride) {
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < 16; ++y) {
    __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(va, vb));
    a += aStride;
    b += bStride;
  }
  return uint32_t(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

// Squares of the 16 byte differences of two registers, summed into four
// 32-bit lanes of acc.
inline __m128i AddSquares(__m128i acc, __m128i va, __m128i vb) {
  const __m128i zero = _mm_setzero_si128();
  // Widening with zero before subtracting keeps the differences in -255..255 as 16-bit values;
  // pmaddwd then squares them and adds pairs, at most 130050 per 32-bit lane per call.
  const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
  const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
  return _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
}

uint32_t Sum32(__m128i v) {
  // Folds the high 8 bytes onto the low, then the next 4, leaving the sum of all four lanes in
  // lane 0.
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return uint32_t(_mm_cvtsi128_si32(v));
}

uint32_t Ssd8x8Sse2(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride) {
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < 8; y += 2) {
    const __m128i va = TwoRows(a, aStride), vb = TwoRows(b, bStride);
    sum = AddSquares(sum, va, vb);
    a += 2 * aStride;
    b += 2 * bStride;
  }
  return Sum32(sum);
}

uint32_t Ssd16x16Sse2(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride) {
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < 16; ++y) {
    sum = AddSquares(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    a += aStride;
    b += bStride;
  }
  return Sum32(sum);
}

const SadFunctions kSse2 = {Sad8x8Sse2, Sad16x16Sse2, Ssd8x8Sse2, Ssd16x16Sse2};

}  // namespace

// Outside the anonymous namespace so that the declaration in sad.cpp links to this table.
const SadFunctions& SadSse2Functions() { return kSse2; }
