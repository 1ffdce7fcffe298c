// AVX2 kernels: four complex values per register in the four-way stages,
// eight samples per step in the PCM conversion. Same arithmetic as the plain
// stages (no fused multiply-add), so results differ only where the compiler
// orders the plain code's additions differently.
#include <immintrin.h>

#include "audio/kernels.h"
#include "platform/platform.h"

namespace {

// The operations of audio/simd_kernels.h: four complex values per vector.
using V = __m256;
constexpr uint32_t kLanes = 4;
inline V VLoad(const float* p) { return _mm256_loadu_ps(p); }
inline void VStore(float* p, V v) { _mm256_storeu_ps(p, v); }
inline V VAdd(V x, V y) { return _mm256_add_ps(x, y); }
inline V VSub(V x, V y) { return _mm256_sub_ps(x, y); }
inline V VMul(V x, V y) { return _mm256_mul_ps(x, y); }
inline V VXor(V x, V y) { return _mm256_xor_ps(x, y); }
inline V VZero() { return _mm256_setzero_ps(); }
inline V VSet1(float f) { return _mm256_set1_ps(f); }
inline V Swap(V x) { return _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 0, 1)); }
inline V AddSub(V x, V y) { return _mm256_addsub_ps(x, y); }
inline V OddSign() { return _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f); }

using G = __m128;
inline G GLoad(const float* p) { return _mm_loadu_ps(p); }
inline G GAdd(G x, G y) { return _mm_add_ps(x, y); }
inline G GMul(G x, G y) { return _mm_mul_ps(x, y); }
inline G GSet4(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }

struct Twiddles {
  V w1re, w1im, w3re, w3im;
};

// Groups of four consecutive k as complex-lane twiddles; with reverse the
// lanes run over k backwards, mirrored.
inline Twiddles AssembleTwiddles(const G (&g)[kLanes], bool reverse) {
  __m256 x, y;
  if (!reverse) {
    x = _mm256_set_m128(g[2], g[0]);  // [g0 | g2]
    y = _mm256_set_m128(g[3], g[1]);  // [g1 | g3]
  } else {
    x = _mm256_set_m128(g[1], g[3]);  // [g3 | g1]
    y = _mm256_set_m128(g[0], g[2]);  // [g2 | g0]
  }
  const __m256 lo = _mm256_unpacklo_ps(x, y);  // c c s s per lane
  const __m256 hi = _mm256_unpackhi_ps(x, y);  // C C S S per lane
  Twiddles t;
  if (!reverse) {
    t.w1re = _mm256_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 1, 0, 0));
    t.w1im = _mm256_shuffle_ps(lo, lo, _MM_SHUFFLE(3, 3, 2, 2));
    t.w3re = _mm256_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 1, 0, 0));
    t.w3im = _mm256_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 3, 2, 2));
  } else {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    t.w1re = _mm256_shuffle_ps(lo, lo, _MM_SHUFFLE(3, 3, 2, 2));
    t.w1im = _mm256_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 1, 0, 0));
    t.w3re = _mm256_xor_ps(_mm256_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 3, 2, 2)), sign);
    t.w3im = _mm256_xor_ps(_mm256_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 1, 0, 0)), sign);
  }
  return t;
}

// Eight samples: widen to double, scale, clamp (max returns the lower bound
// for NaN, like the plain code), convert with the default round-half-to-even
// mode, narrow with saturation (already in range).
constexpr uint32_t kPcmStep = 8;
inline void PcmBlock(const float* x, float scale, int16_t* out) {
  const __m256d factor = _mm256_set1_pd(scale);
  const __m256d low = _mm256_set1_pd(-32768.0), high = _mm256_set1_pd(32767.0);
  const __m256 v = _mm256_loadu_ps(x);
  __m256d d0 = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), factor);
  __m256d d1 = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), factor);
  d0 = _mm256_min_pd(_mm256_max_pd(d0, low), high);
  d1 = _mm256_min_pd(_mm256_max_pd(d1, low), high);
  const __m128i i0 = _mm256_cvtpd_epi32(d0), i1 = _mm256_cvtpd_epi32(d1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(i0, i1));
}

#include "audio/simd_kernels.h"

// The leaf arithmetic over a vector type whose 128-bit lanes each hold one
// block's pair of complex values: one block per SSE register, or two blocks
// of the same kind side by side in an AVX register. Every operation stays
// inside its lane, so both widths give the same bits.
struct LeafOps128 {
  using V = __m128;
  static V Swap(V x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1)); }
  static V Low2(V x) { return _mm_movelh_ps(x, x); }
  static V High2(V x) { return _mm_movehl_ps(x, x); }
  static V HighSwapped(V x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 2, 3)); }
  static V Add(V x, V y) { return _mm_add_ps(x, y); }
  static V Sub(V x, V y) { return _mm_sub_ps(x, y); }
  static V MulV(V x, V y) { return _mm_mul_ps(x, y); }
  static V AddSub(V x, V y) { return _mm_addsub_ps(x, y); }
  static V Xor(V x, V y) { return _mm_xor_ps(x, y); }
  static V Set4(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }
  static V Load(const float* x, const float*) { return _mm_loadu_ps(x); }
  static void Store(float* x, float*, V v) { _mm_storeu_ps(x, v); }
};

struct LeafOps256 {
  using V = __m256;
  static V Swap(V x) { return _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 0, 1)); }
  static V Low2(V x) { return _mm256_permute_ps(x, _MM_SHUFFLE(1, 0, 1, 0)); }
  static V High2(V x) { return _mm256_permute_ps(x, _MM_SHUFFLE(3, 2, 3, 2)); }
  static V HighSwapped(V x) { return _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 2, 3)); }
  static V Add(V x, V y) { return _mm256_add_ps(x, y); }
  static V Sub(V x, V y) { return _mm256_sub_ps(x, y); }
  static V MulV(V x, V y) { return _mm256_mul_ps(x, y); }
  static V AddSub(V x, V y) { return _mm256_addsub_ps(x, y); }
  static V Xor(V x, V y) { return _mm256_xor_ps(x, y); }
  static V Set4(float a, float b, float c, float d) { return _mm256_setr_ps(a, b, c, d, a, b, c, d); }
  static V Load(const float* x, const float* y) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(x)), _mm_loadu_ps(y), 1);
  }
  static void Store(float* x, float* y, V v) {
    _mm_storeu_ps(x, _mm256_castps256_ps128(v));
    _mm_storeu_ps(y, _mm256_extractf128_ps(v, 1));
  }
};

// Blocks of 8 complex values at x (and y, for the second AVX lane): the
// four-way stage for k = 0 and 1 side by side, then the two-point leaves on
// the four result pairs.
template <typename Ops, bool Second>
inline void LeafEightPair(float* x, float* y, float r, const float* w8) {
  using LV = typename Ops::V;
  auto mul = [](LV v, LV wre, LV wim) { return Ops::AddSub(Ops::MulV(v, wre), Ops::MulV(Ops::Swap(v), wim)); };
  auto twoFirst = [](LV v) { return Ops::Add(Ops::Low2(v), Ops::Xor(Ops::High2(v), Ops::Set4(0.0f, 0.0f, -0.0f, -0.0f))); };
  auto twoSecond = [](LV v) {
    return Ops::Add(Ops::Low2(v), Ops::Xor(Ops::HighSwapped(v), Ops::Set4(-0.0f, 0.0f, 0.0f, -0.0f)));
  };
  const LV oddSign = Ops::Set4(0.0f, -0.0f, 0.0f, -0.0f);
  const LV y0 = Ops::Load(x, y), y1 = Ops::Load(x + 4, y + 4);
  const LV y2 = Ops::Load(x + 8, y + 8), y3 = Ops::Load(x + 12, y + 12);
  if (!Second) {
    const LV w1re = Ops::Set4(1, 1, r, r), w1im = Ops::Set4(0, 0, r, r), w3re = Ops::Set4(1, 1, -r, -r);
    const LV sum = Ops::Add(y0, y2), diff = Ops::Sub(y0, y2);
    const LV sumBd = Ops::Add(y1, y3), diffBd = Ops::Sub(y1, y3);
    const LV o0 = Ops::Add(sum, sumBd), o1 = Ops::Sub(sum, sumBd);
    const LV o2 = mul(Ops::AddSub(diff, Ops::Swap(diffBd)), w1re, w1im);
    const LV o3 = mul(Ops::Add(diff, Ops::Xor(Ops::Swap(diffBd), oddSign)), w3re, w1im);
    Ops::Store(x, y, twoFirst(o0));
    Ops::Store(x + 4, y + 4, twoSecond(o1));
    Ops::Store(x + 8, y + 8, twoFirst(o2));
    Ops::Store(x + 12, y + 12, twoFirst(o3));
  } else {
    const LV w1re = Ops::Set4(1, 1, w8[4], w8[4]), w1im = Ops::Set4(0, 0, w8[5], w8[5]);
    const LV w3re = Ops::Set4(1, 1, w8[6], w8[6]), w3im = Ops::Set4(0, 0, w8[7], w8[7]);
    const LV rr = Ops::Set4(r, r, r, r);
    const LV p = Ops::AddSub(y0, Ops::Swap(y2));                          // y0 + i y2
    const LV q = Ops::Add(y0, Ops::Xor(Ops::Swap(y2), oddSign));          // y0 - i y2
    const LV e = Ops::AddSub(y1, Ops::Swap(y3)), f = Ops::AddSub(y3, Ops::Swap(y1));
    const LV c = Ops::MulV(rr, Ops::AddSub(e, Ops::Swap(e)));
    const LV d = Ops::MulV(rr, Ops::AddSub(f, Ops::Swap(f)));
    Ops::Store(x, y, twoFirst(mul(Ops::Add(p, c), w1re, w1im)));
    Ops::Store(x + 4, y + 4, twoSecond(mul(Ops::Sub(p, c), w1re, w1im)));
    Ops::Store(x + 8, y + 8, twoFirst(mul(Ops::Add(q, d), w3re, w3im)));
    Ops::Store(x + 12, y + 12, twoSecond(mul(Ops::Sub(q, d), w3re, w3im)));
  }
}

// Blocks are independent, so two blocks of the same kind are paired into
// one AVX register as they come; a block left without a partner runs alone.
void LeavesEightAvx2(float* a, const uint8_t* kinds, uint32_t blocks, float r, const float* w8) {
  float* waiting[2] = {nullptr, nullptr};
  for (uint32_t b = 0; b < blocks; ++b) {
    float* x = a + 16 * b;
    const int kind = kinds[b] ? 1 : 0;
    if (!waiting[kind]) {
      waiting[kind] = x;
      continue;
    }
    if (kind == 0) {
      LeafEightPair<LeafOps256, false>(waiting[0], x, r, w8);
    } else {
      LeafEightPair<LeafOps256, true>(waiting[1], x, r, w8);
    }
    waiting[kind] = nullptr;
  }
  // The 128-bit leaves ignore the second block; it is given the first one so
  // that its offsets are taken from a real array, never from null.
  if (waiting[0]) LeafEightPair<LeafOps128, false>(waiting[0], waiting[0], r, w8);
  if (waiting[1]) LeafEightPair<LeafOps128, true>(waiting[1], waiting[1], r, w8);
}

// Blocks of 4 complex values, one block [y0 y1 | y2 y3] per register. The
// first kind forms the sums and differences of the two lanes and finishes
// with the two-point leaves of both kinds; the second kind forms
// [y0 + i y2, y1 + i y3 | y0 - i y2, y1 - i y3], turns the last value by i
// (exact) to y3 + i y1, applies g = r (1 + i) to the odd values, and ends
// with first-kind two-point leaves in both lanes.
void LeavesFourAvx2(float* a, const uint8_t* kinds, uint32_t blocks, float r) {
  const __m256 rr = _mm256_set1_ps(r);
  const __m256 lowerSign = _mm256_setr_ps(0.0f, 0.0f, -0.0f, -0.0f, 0.0f, 0.0f, -0.0f, -0.0f);
  const __m256 crossSign = _mm256_setr_ps(-0.0f, 0.0f, 0.0f, -0.0f, -0.0f, 0.0f, 0.0f, -0.0f);
  const __m256 turnSign = _mm256_setr_ps(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.0f, 0.0f);
  auto low2 = [](__m256 v) { return _mm256_permute_ps(v, _MM_SHUFFLE(1, 0, 1, 0)); };
  auto twoFirst = [&](__m256 v) {
    return _mm256_add_ps(low2(v), _mm256_xor_ps(_mm256_permute_ps(v, _MM_SHUFFLE(3, 2, 3, 2)), lowerSign));
  };
  for (uint32_t b = 0; b < blocks; ++b) {
    float* x = a + 8 * b;
    const __m256 v = _mm256_loadu_ps(x);
    const __m256 sw = _mm256_permute2f128_ps(v, v, 0x01);  // [y2 y3 | y0 y1]
    if (kinds[b] == 0) {
      // [y0 + y2, y1 + y3 | y0 - y2, y1 - y3]
      const __m256 u = _mm256_blend_ps(_mm256_add_ps(v, sw), _mm256_sub_ps(sw, v), 0xF0);
      const __m256 second =
          _mm256_add_ps(low2(u), _mm256_xor_ps(_mm256_permute_ps(u, _MM_SHUFFLE(2, 3, 2, 3)), crossSign));
      _mm256_storeu_ps(x, _mm256_blend_ps(twoFirst(u), second, 0xF0));
    } else {
      __m256 t = _mm256_blend_ps(AddI(v, sw), SubI(sw, v), 0xF0);
      t = _mm256_blend_ps(t, _mm256_xor_ps(Swap(t), turnSign), 0xC0);
      const __m256 g = _mm256_mul_ps(rr, _mm256_addsub_ps(t, Swap(t)));
      _mm256_storeu_ps(x, twoFirst(_mm256_blend_ps(t, g, 0xCC)));
    }
  }
}

// Four rounds of the unfolding at once: j rising, k = n - j falling (its
// complex values loaded and stored in reverse order). Only for tables built
// for this n (step 1 through the cosine table); otherwise the plain loop.
void UnfoldAvx2(uint32_t n, float* a, uint32_t nc, const float* c) {
  const uint32_t m = n / 2;
  if (2 * nc / m != 1 || m < 16) {
    AudioUnfoldPlain(n, a, nc, c);
    return;
  }
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 oddSign = _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
  auto reverseComplex = [](__m256 v) {
    return _mm256_permute_ps(_mm256_permute2f128_ps(v, v, 1), _MM_SHUFFLE(1, 0, 3, 2));
  };
  uint32_t j = 2;
  for (; j + 6 < m; j += 8) {
    const uint32_t kk = j / 2;  // rounds kk .. kk+3
    const __m128 ci = _mm_loadu_ps(c + kk);
    const __m128 cr = _mm_shuffle_ps(_mm_loadu_ps(c + nc - kk - 3), _mm_loadu_ps(c + nc - kk - 3),
                                     _MM_SHUFFLE(0, 1, 2, 3));
    const __m256 wi = _mm256_set_m128(_mm_unpackhi_ps(ci, ci), _mm_unpacklo_ps(ci, ci));
    const __m256 wr = _mm256_sub_ps(half, _mm256_set_m128(_mm_unpackhi_ps(cr, cr), _mm_unpacklo_ps(cr, cr)));
    float* kp = a + (n - j - 6);
    const __m256 aj = _mm256_loadu_ps(a + j);
    const __m256 ak = reverseComplex(_mm256_loadu_ps(kp));
    const __m256 x = _mm256_addsub_ps(aj, ak);  // (aj.re - ak.re, aj.im + ak.im)
    const __m256 y = _mm256_add_ps(_mm256_mul_ps(wr, x), _mm256_xor_ps(_mm256_mul_ps(wi, Swap(x)), oddSign));
    _mm256_storeu_ps(a + j, _mm256_sub_ps(aj, y));
    _mm256_storeu_ps(kp, reverseComplex(_mm256_add_ps(ak, _mm256_xor_ps(y, oddSign))));
  }
  AudioUnfoldRounds(n, a, nc, c, j);
}

// Bit reversal in 4 x 4 tiles. With m = 2^bits and i = a Q + 4 b + c
// (Q = m/4, a and c two bits, b the k = bits - 4 middle bits), the reversed
// index is rev(c) Q + 4 rev(b) + rev(a): the four complex values c of rows
// a = 0, 2, 1, 3 at column b form a tile whose columns, stored at rows
// rev(c) of column rev(b), are the natural order. Tiles b and rev(b) trade
// places; the conjugation rides along as a sign flip.
void BitReverseAvx2(float* a, uint32_t m, int32_t* rev) {
  uint32_t bits = 0;
  while ((1u << bits) < m) bits++;
  if (bits < 4 || bits > 11) {  // the tile table needs 2^(bits-4) <= 128 entries
    AudioBitReversePlain(a, m, rev);
    return;
  }
  const uint32_t k = bits - 4, count = 1u << k, quarter = m / 4;
  rev[0] = 0;
  for (uint32_t len = 1, b = k; len < count; len *= 2) {
    --b;
    for (uint32_t i = 0; i < len; ++i) rev[len + i] = rev[i] | (1 << b);
  }
  const __m256 oddSign = _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
  const size_t rowStride = 2 * static_cast<size_t>(quarter);  // floats
  struct Tile {
    __m256 col[4];  // in the order they are stored: rows 0, 1, 2, 3
  };
  auto load = [&](uint32_t b) {
    const float* p = a + 8 * b;
    const __m256d r0 = _mm256_castps_pd(_mm256_loadu_ps(p));
    const __m256d r2 = _mm256_castps_pd(_mm256_loadu_ps(p + 2 * rowStride));
    const __m256d r1 = _mm256_castps_pd(_mm256_loadu_ps(p + rowStride));
    const __m256d r3 = _mm256_castps_pd(_mm256_loadu_ps(p + 3 * rowStride));
    // Rows in the order 0, 2, 1, 3; one complex value is one 64-bit lane.
    const __m256d t0 = _mm256_unpacklo_pd(r0, r2), t1 = _mm256_unpackhi_pd(r0, r2);
    const __m256d t2 = _mm256_unpacklo_pd(r1, r3), t3 = _mm256_unpackhi_pd(r1, r3);
    Tile t;
    t.col[0] = _mm256_xor_ps(_mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20)), oddSign);  // c = 0
    t.col[1] = _mm256_xor_ps(_mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31)), oddSign);  // c = 2
    t.col[2] = _mm256_xor_ps(_mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20)), oddSign);  // c = 1
    t.col[3] = _mm256_xor_ps(_mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31)), oddSign);  // c = 3
    return t;
  };
  auto store = [&](uint32_t b, const Tile& t) {
    float* p = a + 8 * b;
    for (int r = 0; r < 4; ++r) _mm256_storeu_ps(p + r * rowStride, t.col[r]);
  };
  for (uint32_t b = 0; b < count; ++b) {
    const uint32_t rb = static_cast<uint32_t>(rev[b]);
    if (rb < b) continue;
    const Tile tb = load(b);
    if (rb == b) {
      store(b, tb);
    } else {
      const Tile trb = load(rb);
      store(rb, tb);
      store(b, trb);
    }
  }
}

}  // namespace

const AudioKernelTable* AudioKernelsAvx2() {
  static const AudioKernelTable table = {"avx2",      StageFirstV,     StageSecondV,   PassTopV,  LeavesEightAvx2,
                                         LeavesFourAvx2, UnfoldAvx2, ToPcmV, BitReverseAvx2};
  return (PlatformCpuFeaturesDetected() & CpuAvx2) ? &table : nullptr;
}
