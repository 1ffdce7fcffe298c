// AVX2 kernels: four complex values per register in the four-way stages,
// eight samples per step in the PCM conversion. Same arithmetic as the plain
// stages (no fused multiply-add), so results differ only where the compiler
// orders the plain code's additions differently.
#include <immintrin.h>

#include "audio/kernels.h"
#include "platform/platform.h"

namespace {

// Groups of (cos, sin, cos3, sin3), one per k, as complex-lane twiddles for
// four consecutive k. With reverse the lanes run over k backwards and take
// the mirrored twiddles of p/4 - k: W = (sin, cos), W3 = (-sin3, -cos3).
struct Twiddles4 {
  __m256 w1re, w1im, w3re, w3im;
};

inline Twiddles4 AssembleTwiddles(__m128 g0, __m128 g1, __m128 g2, __m128 g3, bool reverse) {
  __m256 x, y;
  if (!reverse) {
    x = _mm256_set_m128(g2, g0);  // [g0 | g2]
    y = _mm256_set_m128(g3, g1);  // [g1 | g3]
  } else {
    x = _mm256_set_m128(g1, g3);  // [g3 | g1]
    y = _mm256_set_m128(g0, g2);  // [g2 | g0]
  }
  const __m256 lo = _mm256_unpacklo_ps(x, y);  // c c s s per lane
  const __m256 hi = _mm256_unpackhi_ps(x, y);  // C C S S per lane
  Twiddles4 t;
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

inline __m256 Swap(__m256 x) { return _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 0, 1)); }
inline __m256 Mul(__m256 x, __m256 wre, __m256 wim) {
  return _mm256_addsub_ps(_mm256_mul_ps(x, wre), _mm256_mul_ps(Swap(x), wim));
}
// x + i y and x - i y
inline __m256 AddI(__m256 x, __m256 y) { return _mm256_addsub_ps(x, Swap(y)); }
inline __m256 SubI(__m256 x, __m256 y) {
  const __m256 oddSign = _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
  return _mm256_add_ps(x, _mm256_xor_ps(Swap(y), oddSign));
}

inline void ButterflyFirst4(float* x, uint32_t s, const Twiddles4& t, __m256 conjugate) {
  const __m256 a = _mm256_xor_ps(_mm256_loadu_ps(x), conjugate);
  const __m256 b = _mm256_xor_ps(_mm256_loadu_ps(x + s), conjugate);
  const __m256 c = _mm256_xor_ps(_mm256_loadu_ps(x + 2 * s), conjugate);
  const __m256 d = _mm256_xor_ps(_mm256_loadu_ps(x + 3 * s), conjugate);
  const __m256 sum = _mm256_add_ps(a, c), diff = _mm256_sub_ps(a, c);
  const __m256 sumBd = _mm256_add_ps(b, d), diffBd = _mm256_sub_ps(b, d);
  _mm256_storeu_ps(x, _mm256_add_ps(sum, sumBd));
  _mm256_storeu_ps(x + s, _mm256_sub_ps(sum, sumBd));
  _mm256_storeu_ps(x + 2 * s, Mul(AddI(diff, diffBd), t.w1re, t.w1im));
  _mm256_storeu_ps(x + 3 * s, Mul(SubI(diff, diffBd), t.w3re, t.w3im));
}

inline void ButterflySecond4(float* x, uint32_t s, const Twiddles4& t, __m256 r) {
  const __m256 y0 = _mm256_loadu_ps(x), y1 = _mm256_loadu_ps(x + s);
  const __m256 y2 = _mm256_loadu_ps(x + 2 * s), y3 = _mm256_loadu_ps(x + 3 * s);
  const __m256 a = AddI(y0, y2), b = SubI(y0, y2);
  const __m256 e = AddI(y1, y3), f = AddI(y3, y1);
  // g e with g = r (1 + i): r (e.re - e.im, e.re + e.im)
  const __m256 c = _mm256_mul_ps(r, _mm256_addsub_ps(e, Swap(e)));
  const __m256 d = _mm256_mul_ps(r, _mm256_addsub_ps(f, Swap(f)));
  _mm256_storeu_ps(x, Mul(_mm256_add_ps(a, c), t.w1re, t.w1im));
  _mm256_storeu_ps(x + s, Mul(_mm256_sub_ps(a, c), t.w1re, t.w1im));
  _mm256_storeu_ps(x + 2 * s, Mul(_mm256_add_ps(b, d), t.w3re, t.w3im));
  _mm256_storeu_ps(x + 3 * s, Mul(_mm256_sub_ps(b, d), t.w3re, t.w3im));
}

const __m128 kUnitGroup = _mm_setr_ps(1.0f, 0.0f, 1.0f, 0.0f);

// First-kind stage: k below p/8 directly, then p/8 .. p/4-1 mirrored from
// the groups of p/4 - k (the group of p/8 itself is the pi/4 constant).
void StageFirstAvx2(float* a, uint32_t p, const float* w) {
  if (p < 32) {
    AudioStageFirstPlain(a, p, w);
    return;
  }
  const uint32_t s = p / 2, eighth = p / 8;
  const float r = w[1];
  const __m128 eighthGroup = _mm_setr_ps(r, r, -r, r);
  const __m256 none = _mm256_setzero_ps();
  auto group = [&](uint32_t k) { return _mm_loadu_ps(w + 4 * k); };
  // The unit and pi/4 groups sit only in the first step of each half.
  ButterflyFirst4(a, s, AssembleTwiddles(kUnitGroup, group(1), group(2), group(3), false), none);
  for (uint32_t k = 4; k < eighth; k += 4) {
    ButterflyFirst4(a + 2 * k, s, AssembleTwiddles(group(k), group(k + 1), group(k + 2), group(k + 3), false),
                    none);
  }
  ButterflyFirst4(a + 2 * eighth, s,
                  AssembleTwiddles(group(eighth - 3), group(eighth - 2), group(eighth - 1), eighthGroup, true),
                  none);
  for (uint32_t k = eighth + 4; k < p / 4; k += 4) {
    const uint32_t base = p / 4 - k - 3;  // groups base .. base+3 give k+3 .. k
    ButterflyFirst4(a + 2 * k, s,
                    AssembleTwiddles(group(base), group(base + 1), group(base + 2), group(base + 3), true),
                    none);
  }
}

void StageSecondAvx2(float* a, uint32_t p, const float* w) {
  if (p < 16) {
    AudioStageSecondPlain(a, p, w);
    return;
  }
  const uint32_t s = p / 2;
  const __m256 r = _mm256_set1_ps(w[1]);
  ButterflySecond4(a, s, AssembleTwiddles(kUnitGroup, _mm_loadu_ps(w + 4), _mm_loadu_ps(w + 8),
                                           _mm_loadu_ps(w + 12), false),
                   r);
  for (uint32_t k = 4; k < p / 4; k += 4) {
    ButterflySecond4(a + 2 * k, s,
                     AssembleTwiddles(_mm_loadu_ps(w + 4 * k), _mm_loadu_ps(w + 4 * k + 4), _mm_loadu_ps(w + 4 * k + 8),
                                      _mm_loadu_ps(w + 4 * k + 12), false),
                     r);
  }
}

// The pass over the whole array: even k stored at w[2k], odd k interpolated
// as (G(k-1) + G(k+1)) * (w[2], w[2], w[3], w[3]), exactly as the plain pass.
void PassTopAvx2(float* a, uint32_t m, const float* w, bool conjugate) {
  if (m < 64) {
    AudioPassTopPlain(a, m, w, conjugate);
    return;
  }
  const uint32_t s = m / 2, eighth = m / 8;
  const float r = w[1];
  const __m128 eighthGroup = _mm_setr_ps(r, r, -r, r);
  const __m128 halfSteps = _mm_setr_ps(w[2], w[2], w[3], w[3]);
  const __m256 flip = conjugate ? _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f)
                                : _mm256_setzero_ps();
  auto stored = [&](uint32_t k) {  // k even, 0 <= k <= m/8
    return k == 0 ? kUnitGroup : k == eighth ? eighthGroup : _mm_loadu_ps(w + 2 * k);
  };
  for (uint32_t k = 0; k < eighth; k += 4) {
    const __m128 g0 = stored(k), g2 = stored(k + 2), g4 = stored(k + 4);
    const __m128 g1 = _mm_mul_ps(_mm_add_ps(g0, g2), halfSteps);
    const __m128 g3 = _mm_mul_ps(_mm_add_ps(g2, g4), halfSteps);
    ButterflyFirst4(a + 2 * k, s, AssembleTwiddles(g0, g1, g2, g3, false), flip);
  }
  for (uint32_t k = eighth; k < m / 4; k += 4) {
    const uint32_t base = m / 4 - k - 4;  // groups base+1 .. base+4 give k+3 .. k
    const __m128 g0 = stored(base), g2 = stored(base + 2), g4 = stored(base + 4);
    const __m128 g1 = _mm_mul_ps(_mm_add_ps(g0, g2), halfSteps);
    const __m128 g3 = _mm_mul_ps(_mm_add_ps(g2, g4), halfSteps);
    ButterflyFirst4(a + 2 * k, s, AssembleTwiddles(g1, g2, g3, g4, true), flip);
  }
}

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
  using V = typename Ops::V;
  auto mul = [](V v, V wre, V wim) { return Ops::AddSub(Ops::MulV(v, wre), Ops::MulV(Ops::Swap(v), wim)); };
  auto twoFirst = [](V v) { return Ops::Add(Ops::Low2(v), Ops::Xor(Ops::High2(v), Ops::Set4(0.0f, 0.0f, -0.0f, -0.0f))); };
  auto twoSecond = [](V v) {
    return Ops::Add(Ops::Low2(v), Ops::Xor(Ops::HighSwapped(v), Ops::Set4(-0.0f, 0.0f, 0.0f, -0.0f)));
  };
  const V oddSign = Ops::Set4(0.0f, -0.0f, 0.0f, -0.0f);
  const V y0 = Ops::Load(x, y), y1 = Ops::Load(x + 4, y + 4);
  const V y2 = Ops::Load(x + 8, y + 8), y3 = Ops::Load(x + 12, y + 12);
  if (!Second) {
    const V w1re = Ops::Set4(1, 1, r, r), w1im = Ops::Set4(0, 0, r, r), w3re = Ops::Set4(1, 1, -r, -r);
    const V sum = Ops::Add(y0, y2), diff = Ops::Sub(y0, y2);
    const V sumBd = Ops::Add(y1, y3), diffBd = Ops::Sub(y1, y3);
    const V o0 = Ops::Add(sum, sumBd), o1 = Ops::Sub(sum, sumBd);
    const V o2 = mul(Ops::AddSub(diff, Ops::Swap(diffBd)), w1re, w1im);
    const V o3 = mul(Ops::Add(diff, Ops::Xor(Ops::Swap(diffBd), oddSign)), w3re, w1im);
    Ops::Store(x, y, twoFirst(o0));
    Ops::Store(x + 4, y + 4, twoSecond(o1));
    Ops::Store(x + 8, y + 8, twoFirst(o2));
    Ops::Store(x + 12, y + 12, twoFirst(o3));
  } else {
    const V w1re = Ops::Set4(1, 1, w8[4], w8[4]), w1im = Ops::Set4(0, 0, w8[5], w8[5]);
    const V w3re = Ops::Set4(1, 1, w8[6], w8[6]), w3im = Ops::Set4(0, 0, w8[7], w8[7]);
    const V rr = Ops::Set4(r, r, r, r);
    const V p = Ops::AddSub(y0, Ops::Swap(y2));                          // y0 + i y2
    const V q = Ops::Add(y0, Ops::Xor(Ops::Swap(y2), oddSign));          // y0 - i y2
    const V e = Ops::AddSub(y1, Ops::Swap(y3)), f = Ops::AddSub(y3, Ops::Swap(y1));
    const V c = Ops::MulV(rr, Ops::AddSub(e, Ops::Swap(e)));
    const V d = Ops::MulV(rr, Ops::AddSub(f, Ops::Swap(f)));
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
  for (; j < m; j += 2) {
    const uint32_t k = n - j, kk = j / 2;
    const float wr = 0.5f - c[nc - kk], wi = c[kk];
    const float xr = a[j] - a[k], xi = a[j + 1] + a[k + 1];
    const float yr = wr * xr + wi * xi, yi = wr * xi - wi * xr;
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
  }
}

// Eight samples per step: widen to double, scale, clamp, convert with the
// default round-half-to-even mode, narrow with saturation (already in range).
void ToPcmAvx2(const float* x, uint32_t n, float scale, int16_t* out) {
  const __m256d factor = _mm256_set1_pd(scale);
  const __m256d low = _mm256_set1_pd(-32768.0), high = _mm256_set1_pd(32767.0);
  uint32_t t = 0;
  for (; t + 8 <= n; t += 8) {
    const __m256 v = _mm256_loadu_ps(x + t);
    // max(v, low) returns low for NaN, like the plain code.
    __m256d d0 = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), factor);
    __m256d d1 = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), factor);
    d0 = _mm256_min_pd(_mm256_max_pd(d0, low), high);
    d1 = _mm256_min_pd(_mm256_max_pd(d1, low), high);
    const __m128i i0 = _mm256_cvtpd_epi32(d0), i1 = _mm256_cvtpd_epi32(d1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t), _mm_packs_epi32(i0, i1));
  }
  AudioToPcmPlain(x + t, n - t, scale, out + t);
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
  static const AudioKernelTable table = {"avx2",          StageFirstAvx2, StageSecondAvx2,
                                         PassTopAvx2,     LeavesEightAvx2, LeavesFourAvx2, UnfoldAvx2,
                                         ToPcmAvx2,       BitReverseAvx2};
  return (PlatformCpuFeaturesDetected() & CpuAvx2) ? &table : nullptr;
}
