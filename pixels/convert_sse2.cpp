// SSE2 bulk converters: the 16-lane vector is a pair of 128-bit registers.
#include <emmintrin.h>

#include <utility>

#include "pixels/converters.h"

namespace {

// Sixteen 16-bit lanes: lo holds lanes 0-7 and hi lanes 8-15, so the shared kernels in
// simd_kernels.h see the same operations as with one 256-bit register.
struct V16 {
  __m128i lo, hi;
};

// Applies the 128-bit operation f to the lo halves and to the hi halves separately.
template <typename F>
inline V16 Each(V16 a, V16 b, F f) { return {f(a.lo, b.lo), f(a.hi, b.hi)}; }

// The value is cut to 16 bits and put in all sixteen lanes.
inline V16 Set1(int v) {
  __m128i x = _mm_set1_epi16(static_cast<short>(v));
  return {x, x};
}
inline V16 Add(V16 a, V16 b) { return Each(a, b, [](__m128i x, __m128i y) { return _mm_add_epi16(x, y); }); }
inline V16 Sub(V16 a, V16 b) { return Each(a, b, [](__m128i x, __m128i y) { return _mm_sub_epi16(x, y); }); }
inline V16 AddSat(V16 a, V16 b) { return Each(a, b, [](__m128i x, __m128i y) { return _mm_adds_epi16(x, y); }); }
inline V16 SubSatU(V16 a, V16 b) { return Each(a, b, [](__m128i x, __m128i y) { return _mm_subs_epu16(x, y); }); }
inline V16 MulHi(V16 a, V16 b) { return Each(a, b, [](__m128i x, __m128i y) { return _mm_mulhi_epi16(x, y); }); }
inline V16 MulHiU(V16 a, V16 b) { return Each(a, b, [](__m128i x, __m128i y) { return _mm_mulhi_epu16(x, y); }); }
inline V16 MulLo(V16 a, V16 b) { return Each(a, b, [](__m128i x, __m128i y) { return _mm_mullo_epi16(x, y); }); }
inline V16 Or(V16 a, V16 b) { return Each(a, b, [](__m128i x, __m128i y) { return _mm_or_si128(x, y); }); }
inline V16 And(V16 a, V16 b) { return Each(a, b, [](__m128i x, __m128i y) { return _mm_and_si128(x, y); }); }
inline V16 Xor(V16 a, V16 b) { return Each(a, b, [](__m128i x, __m128i y) { return _mm_xor_si128(x, y); }); }
inline V16 Min(V16 a, V16 b) { return Each(a, b, [](__m128i x, __m128i y) { return _mm_min_epi16(x, y); }); }
template <int K>
inline V16 Shl(V16 a) { return {_mm_slli_epi16(a.lo, K), _mm_slli_epi16(a.hi, K)}; }
// SSE2 has no sign instructions: with s = d >> 15 (all ones or zero),
// (m ^ s) - s is m or -m.
inline V16 CopySign(V16 m, V16 d) {
  // For example m = 7, d = -5: s is all ones, 7 ^ s is -8, and -8 - (-1) gives -7. A d of zero
  // leaves m unchanged, and -32768 stays -32768.
  V16 s = {_mm_srai_epi16(d.lo, 15), _mm_srai_epi16(d.hi, 15)};
  return Sub(Xor(m, s), s);
}
inline V16 Abs(V16 a) { return CopySign(a, a); }
// Both halves shift by the one count in the low 64 bits of n; a count above 15 gives zero lanes.
inline V16 ShlBy(V16 a, __m128i n) { return {_mm_sll_epi16(a.lo, n), _mm_sll_epi16(a.hi, n)}; }
inline V16 ShrBy(V16 a, __m128i n) { return {_mm_srl_epi16(a.lo, n), _mm_srl_epi16(a.hi, n)}; }
// Zero-extends the 16 bytes: bytes 0-7 become lanes of lo and bytes 8-15 lanes of hi.
inline V16 Widen(__m128i bytes) {
  __m128i zero = _mm_setzero_si128();
  return {_mm_unpacklo_epi8(bytes, zero), _mm_unpackhi_epi8(bytes, zero)};
}
inline __m128i Low(V16 a) { return a.lo; }
inline __m128i High(V16 a) { return a.hi; }
// Each output word is the low 16 bits from lowWords and the high 16 from highWords of the same
// lane, 64 bytes for 16 pixels in pixel order.
inline void StorePairs32(uint8_t* d, V16 lowWords, V16 highWords) {
  auto* out = reinterpret_cast<__m128i*>(d);
  _mm_storeu_si128(out, _mm_unpacklo_epi16(lowWords.lo, highWords.lo));
  _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lowWords.lo, highWords.lo));
  _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(lowWords.hi, highWords.hi));
  _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(lowWords.hi, highWords.hi));
}

// Each argument is packed to bytes with unsigned saturation (below 0 gives 0, above 255 gives
// 255); the byte and then word interleaves make each 4-byte pixel b0 b1 b2 b3, 64 bytes for 16
// pixels.
inline void StoreQuads32(uint8_t* d, V16 b0, V16 b1, V16 b2, V16 b3) {
  __m128i x0 = _mm_packus_epi16(b0.lo, b0.hi), x1 = _mm_packus_epi16(b1.lo, b1.hi);
  __m128i x2 = _mm_packus_epi16(b2.lo, b2.hi), x3 = _mm_packus_epi16(b3.lo, b3.hi);
  __m128i p01lo = _mm_unpacklo_epi8(x0, x1), p01hi = _mm_unpackhi_epi8(x0, x1);
  __m128i p23lo = _mm_unpacklo_epi8(x2, x3), p23hi = _mm_unpackhi_epi8(x2, x3);
  auto* out = reinterpret_cast<__m128i*>(d);
  _mm_storeu_si128(out, _mm_unpacklo_epi16(p01lo, p23lo));
  _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(p01lo, p23lo));
  _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(p01hi, p23hi));
  _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(p01hi, p23hi));
}
// Each lane of the lo half is written twice side by side, t0 t0 t1 t1 up to t7 t7, so one chroma
// value covers two pixels; DoubleHigh does the same for lanes 8-15.
inline V16 DoubleLow(V16 t) { return {_mm_unpacklo_epi16(t.lo, t.lo), _mm_unpackhi_epi16(t.lo, t.lo)}; }
inline V16 DoubleHigh(V16 t) { return {_mm_unpacklo_epi16(t.hi, t.hi), _mm_unpackhi_epi16(t.hi, t.hi)}; }
// Two 128-bit halves need no lane crossing: quads order is the natural one.
inline V16 LoadQuads(const uint8_t* p) { return Widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
// Identity, as the two halves already hold lanes 0-7 and 8-15 in pixel order.
inline V16 QuadsOrder(V16 t) { return t; }
inline V16 DoubleLowQuads(V16 t) { return DoubleLow(t); }
inline V16 DoubleHighQuads(V16 t) { return DoubleHigh(t); }

#include "pixels/simd_kernels.h"

}  // namespace

// Built once on the first call as a function-local static, with one entry per converter set from
// the kernels in simd_kernels.h.
const SimdBulkTable* PixelBulkSse2() {
  static const SimdBulkTable table = MakeSimdTable("sse2", std::make_integer_sequence<int, kConverterSetCount>());
  return &table;
}
