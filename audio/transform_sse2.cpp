// SSE2 kernels for processors without AVX2: two complex values per register
// in the four-way stages, the leaves of eight and the bit reversal; four
// samples per step in the PCM conversion. SSE2 has no addsub, so it is built
// from an add of the sign-flipped operand (x - y and x + (-y) are the same
// float), which keeps the arithmetic that of the plain stages.
#include <emmintrin.h>

#include "audio/kernels.h"

namespace {

const __m128 kEvenSign = _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f);
const __m128 kOddSign = _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f);
const __m128 kUnitGroup = _mm_setr_ps(1.0f, 0.0f, 1.0f, 0.0f);

inline __m128 Swap(__m128 x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1)); }
// (x0 - y0, x1 + y1, x2 - y2, x3 + y3)
inline __m128 AddSub(__m128 x, __m128 y) { return _mm_add_ps(x, _mm_xor_ps(y, kEvenSign)); }
inline __m128 Mul(__m128 x, __m128 wre, __m128 wim) {
  return AddSub(_mm_mul_ps(x, wre), _mm_mul_ps(Swap(x), wim));
}
// x + i y and x - i y
inline __m128 AddI(__m128 x, __m128 y) { return AddSub(x, Swap(y)); }
inline __m128 SubI(__m128 x, __m128 y) { return _mm_add_ps(x, _mm_xor_ps(Swap(y), kOddSign)); }

struct Twiddles2 {
  __m128 w1re, w1im, w3re, w3im;
};

// Groups (cos, sin, cos3, sin3) of k and k + 1 as complex-lane twiddles. With
// reverse the lanes take g1 then g0, mirrored: W = (sin, cos), W3 = (-sin3, -cos3).
inline Twiddles2 AssembleTwiddles(__m128 g0, __m128 g1, bool reverse) {
  Twiddles2 t;
  if (!reverse) {
    const __m128 lo = _mm_unpacklo_ps(g0, g1), hi = _mm_unpackhi_ps(g0, g1);  // c c s s, C C S S
    t.w1re = _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 1, 0, 0));
    t.w1im = _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(3, 3, 2, 2));
    t.w3re = _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 1, 0, 0));
    t.w3im = _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 3, 2, 2));
  } else {
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 lo = _mm_unpacklo_ps(g1, g0), hi = _mm_unpackhi_ps(g1, g0);
    t.w1re = _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(3, 3, 2, 2));
    t.w1im = _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 1, 0, 0));
    t.w3re = _mm_xor_ps(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 3, 2, 2)), sign);
    t.w3im = _mm_xor_ps(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 1, 0, 0)), sign);
  }
  return t;
}

inline void ButterflyFirst2(float* x, uint32_t s, const Twiddles2& t, __m128 conjugate) {
  const __m128 a = _mm_xor_ps(_mm_loadu_ps(x), conjugate);
  const __m128 b = _mm_xor_ps(_mm_loadu_ps(x + s), conjugate);
  const __m128 c = _mm_xor_ps(_mm_loadu_ps(x + 2 * s), conjugate);
  const __m128 d = _mm_xor_ps(_mm_loadu_ps(x + 3 * s), conjugate);
  const __m128 sum = _mm_add_ps(a, c), diff = _mm_sub_ps(a, c);
  const __m128 sumBd = _mm_add_ps(b, d), diffBd = _mm_sub_ps(b, d);
  _mm_storeu_ps(x, _mm_add_ps(sum, sumBd));
  _mm_storeu_ps(x + s, _mm_sub_ps(sum, sumBd));
  _mm_storeu_ps(x + 2 * s, Mul(AddI(diff, diffBd), t.w1re, t.w1im));
  _mm_storeu_ps(x + 3 * s, Mul(SubI(diff, diffBd), t.w3re, t.w3im));
}

inline void ButterflySecond2(float* x, uint32_t s, const Twiddles2& t, __m128 r) {
  const __m128 y0 = _mm_loadu_ps(x), y1 = _mm_loadu_ps(x + s);
  const __m128 y2 = _mm_loadu_ps(x + 2 * s), y3 = _mm_loadu_ps(x + 3 * s);
  const __m128 a = AddI(y0, y2), b = SubI(y0, y2);
  const __m128 e = AddI(y1, y3), f = AddI(y3, y1);
  // g e with g = r (1 + i): r (e.re - e.im, e.re + e.im)
  const __m128 c = _mm_mul_ps(r, AddSub(e, Swap(e)));
  const __m128 d = _mm_mul_ps(r, AddSub(f, Swap(f)));
  _mm_storeu_ps(x, Mul(_mm_add_ps(a, c), t.w1re, t.w1im));
  _mm_storeu_ps(x + s, Mul(_mm_sub_ps(a, c), t.w1re, t.w1im));
  _mm_storeu_ps(x + 2 * s, Mul(_mm_add_ps(b, d), t.w3re, t.w3im));
  _mm_storeu_ps(x + 3 * s, Mul(_mm_sub_ps(b, d), t.w3re, t.w3im));
}

// First-kind stage, k below p/8 directly and p/8 .. p/4-1 mirrored from the
// groups of p/4 - k; the unit and pi/4 groups sit in the first step of each half.
void StageFirstSse2(float* a, uint32_t p, const float* w) {
  if (p < 16) {
    AudioStageFirstPlain(a, p, w);
    return;
  }
  const uint32_t s = p / 2, eighth = p / 8;
  const float r = w[1];
  const __m128 eighthGroup = _mm_setr_ps(r, r, -r, r);
  const __m128 none = _mm_setzero_ps();
  auto group = [&](uint32_t k) { return _mm_loadu_ps(w + 4 * k); };
  ButterflyFirst2(a, s, AssembleTwiddles(kUnitGroup, group(1), false), none);
  for (uint32_t k = 2; k < eighth; k += 2) ButterflyFirst2(a + 2 * k, s, AssembleTwiddles(group(k), group(k + 1), false), none);
  ButterflyFirst2(a + 2 * eighth, s, AssembleTwiddles(group(eighth - 1), eighthGroup, true), none);
  for (uint32_t k = eighth + 2; k < p / 4; k += 2) {
    const uint32_t base = p / 4 - k - 1;  // groups base, base+1 give k+1, k
    ButterflyFirst2(a + 2 * k, s, AssembleTwiddles(group(base), group(base + 1), true), none);
  }
}

void StageSecondSse2(float* a, uint32_t p, const float* w) {
  if (p < 8) {
    AudioStageSecondPlain(a, p, w);
    return;
  }
  const uint32_t s = p / 2;
  const __m128 r = _mm_set1_ps(w[1]);
  ButterflySecond2(a, s, AssembleTwiddles(kUnitGroup, _mm_loadu_ps(w + 4), false), r);
  for (uint32_t k = 2; k < p / 4; k += 2) {
    ButterflySecond2(a + 2 * k, s, AssembleTwiddles(_mm_loadu_ps(w + 4 * k), _mm_loadu_ps(w + 4 * k + 4), false), r);
  }
}

// The pass over the whole array: even k stored at w[2k], odd k interpolated
// as (G(k-1) + G(k+1)) * (w[2], w[2], w[3], w[3]), exactly as the plain pass.
void PassTopSse2(float* a, uint32_t m, const float* w, bool conjugate) {
  if (m < 32) {
    AudioPassTopPlain(a, m, w, conjugate);
    return;
  }
  const uint32_t s = m / 2, eighth = m / 8;
  const float r = w[1];
  const __m128 eighthGroup = _mm_setr_ps(r, r, -r, r);
  const __m128 halfSteps = _mm_setr_ps(w[2], w[2], w[3], w[3]);
  const __m128 flip = conjugate ? kOddSign : _mm_setzero_ps();
  auto stored = [&](uint32_t k) {  // k even, 0 <= k <= m/8
    return k == 0 ? kUnitGroup : k == eighth ? eighthGroup : _mm_loadu_ps(w + 2 * k);
  };
  for (uint32_t k = 0; k < eighth; k += 2) {
    const __m128 g0 = stored(k), g1 = _mm_mul_ps(_mm_add_ps(g0, stored(k + 2)), halfSteps);
    ButterflyFirst2(a + 2 * k, s, AssembleTwiddles(g0, g1, false), flip);
  }
  for (uint32_t k = eighth; k < m / 4; k += 2) {
    const uint32_t base = m / 4 - k - 2;  // groups base+1, base+2 give k+1, k
    const __m128 g2 = stored(base + 2), g1 = _mm_mul_ps(_mm_add_ps(stored(base), g2), halfSteps);
    ButterflyFirst2(a + 2 * k, s, AssembleTwiddles(g1, g2, true), flip);
  }
}

// Blocks of 8 complex values: the four-way stage for k = 0 and 1 side by
// side, then the two-point leaves on the four result pairs.
inline __m128 TwoFirst(__m128 v) {
  return _mm_add_ps(_mm_movelh_ps(v, v), _mm_xor_ps(_mm_movehl_ps(v, v), _mm_setr_ps(0.0f, 0.0f, -0.0f, -0.0f)));
}
inline __m128 TwoSecond(__m128 v) {
  return _mm_add_ps(_mm_movelh_ps(v, v),
                    _mm_xor_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 2, 3)), _mm_setr_ps(-0.0f, 0.0f, 0.0f, -0.0f)));
}

void LeavesEightSse2(float* a, const uint8_t* kinds, uint32_t blocks, float r, const float* w8) {
  const __m128 first1re = _mm_setr_ps(1, 1, r, r), first1im = _mm_setr_ps(0, 0, r, r);
  const __m128 first3re = _mm_setr_ps(1, 1, -r, -r);
  const __m128 second1re = _mm_setr_ps(1, 1, w8[4], w8[4]), second1im = _mm_setr_ps(0, 0, w8[5], w8[5]);
  const __m128 second3re = _mm_setr_ps(1, 1, w8[6], w8[6]), second3im = _mm_setr_ps(0, 0, w8[7], w8[7]);
  const __m128 rr = _mm_set1_ps(r);
  for (uint32_t b = 0; b < blocks; ++b) {
    float* x = a + 16 * b;
    const __m128 y0 = _mm_loadu_ps(x), y1 = _mm_loadu_ps(x + 4);
    const __m128 y2 = _mm_loadu_ps(x + 8), y3 = _mm_loadu_ps(x + 12);
    if (kinds[b] == 0) {
      const __m128 sum = _mm_add_ps(y0, y2), diff = _mm_sub_ps(y0, y2);
      const __m128 sumBd = _mm_add_ps(y1, y3), diffBd = _mm_sub_ps(y1, y3);
      _mm_storeu_ps(x, TwoFirst(_mm_add_ps(sum, sumBd)));
      _mm_storeu_ps(x + 4, TwoSecond(_mm_sub_ps(sum, sumBd)));
      _mm_storeu_ps(x + 8, TwoFirst(Mul(AddI(diff, diffBd), first1re, first1im)));
      _mm_storeu_ps(x + 12, TwoFirst(Mul(SubI(diff, diffBd), first3re, first1im)));
    } else {
      const __m128 p = AddI(y0, y2), q = SubI(y0, y2);
      const __m128 e = AddI(y1, y3), f = AddI(y3, y1);
      const __m128 c = _mm_mul_ps(rr, AddSub(e, Swap(e)));
      const __m128 d = _mm_mul_ps(rr, AddSub(f, Swap(f)));
      _mm_storeu_ps(x, TwoFirst(Mul(_mm_add_ps(p, c), second1re, second1im)));
      _mm_storeu_ps(x + 4, TwoSecond(Mul(_mm_sub_ps(p, c), second1re, second1im)));
      _mm_storeu_ps(x + 8, TwoFirst(Mul(_mm_add_ps(q, d), second3re, second3im)));
      _mm_storeu_ps(x + 12, TwoSecond(Mul(_mm_sub_ps(q, d), second3re, second3im)));
    }
  }
}

// Bit reversal in 4 x 4 tiles, as the AVX2 kernel: with i = a Q + 4 b + c
// the tile of rows a = 0, 2, 1, 3 at column b is transposed and stored at
// column rev(b), column c going to row rev(c); a row is two registers.
void BitReverseSse2(float* a, uint32_t m, int32_t* rev) {
  uint32_t bits = 0;
  while ((1u << bits) < m) bits++;
  if (bits < 4 || bits > 11) {  // the tile table needs 2^(bits-4) <= 128 entries
    AudioBitReversePlain(a, m, rev);
    return;
  }
  const uint32_t k = bits - 4, count = 1u << k;
  rev[0] = 0;
  for (uint32_t len = 1, b = k; len < count; len *= 2) {
    --b;
    for (uint32_t i = 0; i < len; ++i) rev[len + i] = rev[i] | (1 << b);
  }
  const size_t rowStride = m / 2;  // floats in a quarter
  struct Tile {
    __m128 v[8];  // stored rows 0..3, two registers each
  };
  auto load = [&](uint32_t b) {
    const float* p = a + 8 * b;
    const float* row[4] = {p, p + 2 * rowStride, p + rowStride, p + 3 * rowStride};  // a = 0, 2, 1, 3
    __m128 lo[4], hi[4];
    for (int i = 0; i < 4; ++i) {
      lo[i] = _mm_loadu_ps(row[i]);
      hi[i] = _mm_loadu_ps(row[i] + 4);
    }
    Tile t;
    // Column c of the four rows, stored at row rev(c): 0, 2, 1, 3 -> 0, 1, 2, 3.
    t.v[0] = _mm_movelh_ps(lo[0], lo[1]);
    t.v[1] = _mm_movelh_ps(lo[2], lo[3]);
    t.v[2] = _mm_movelh_ps(hi[0], hi[1]);
    t.v[3] = _mm_movelh_ps(hi[2], hi[3]);
    t.v[4] = _mm_movehl_ps(lo[1], lo[0]);
    t.v[5] = _mm_movehl_ps(lo[3], lo[2]);
    t.v[6] = _mm_movehl_ps(hi[1], hi[0]);
    t.v[7] = _mm_movehl_ps(hi[3], hi[2]);
    for (__m128& x : t.v) x = _mm_xor_ps(x, kOddSign);
    return t;
  };
  auto store = [&](uint32_t b, const Tile& t) {
    float* p = a + 8 * b;
    for (int r = 0; r < 4; ++r) {
      _mm_storeu_ps(p + r * rowStride, t.v[2 * r]);
      _mm_storeu_ps(p + r * rowStride + 4, t.v[2 * r + 1]);
    }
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

// Four samples per step: widen to double, scale, clamp (max returns the
// lower bound for NaN, like the plain code), convert with the default
// round-half-to-even mode, narrow with saturation (already in range).
void ToPcmSse2(const float* x, uint32_t n, float scale, int16_t* out) {
  const __m128d factor = _mm_set1_pd(scale);
  const __m128d low = _mm_set1_pd(-32768.0), high = _mm_set1_pd(32767.0);
  uint32_t t = 0;
  for (; t + 4 <= n; t += 4) {
    const __m128 v = _mm_loadu_ps(x + t);
    __m128d d0 = _mm_mul_pd(_mm_cvtps_pd(v), factor);
    __m128d d1 = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), factor);
    d0 = _mm_min_pd(_mm_max_pd(d0, low), high);
    d1 = _mm_min_pd(_mm_max_pd(d1, low), high);
    const __m128i i01 = _mm_unpacklo_epi64(_mm_cvtpd_epi32(d0), _mm_cvtpd_epi32(d1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + t), _mm_packs_epi32(i01, i01));
  }
  AudioToPcmPlain(x + t, n - t, scale, out + t);
}

}  // namespace

const AudioKernelTable* AudioKernelsSse2() {
  static const AudioKernelTable table = {"sse2",          StageFirstSse2,       StageSecondSse2, PassTopSse2,
                                         LeavesEightSse2, AudioLeavesFourPlain, AudioUnfoldPlain, ToPcmSse2,
                                         BitReverseSse2};
  return &table;
}
