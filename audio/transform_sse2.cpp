// SSE2 kernels for processors without AVX2: two complex values per register
// in the four-way stages, the leaves of eight and the bit reversal; four
// samples per step in the PCM conversion. SSE2 has no addsub, so it is built
// from an add of the sign-flipped operand (x - y and x + (-y) are the same
// float), which keeps the arithmetic that of the plain stages.
#include <emmintrin.h>

#include <cstdint>

#include "audio/kernels.h"

namespace {

const __m128 kEvenSign = _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f);
const __m128 kOddSign = _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f);

// The operations of audio/simd_kernels.h: two complex values per vector.
using V = __m128;
constexpr uint32_t kLanes = 2;
inline V VLoad(const float* p) { return _mm_loadu_ps(p); }
inline void VStore(float* p, V v) { _mm_storeu_ps(p, v); }
inline V VAdd(V x, V y) { return _mm_add_ps(x, y); }
inline V VSub(V x, V y) { return _mm_sub_ps(x, y); }
inline V VMul(V x, V y) { return _mm_mul_ps(x, y); }
inline V VXor(V x, V y) { return _mm_xor_ps(x, y); }
inline V VZero() { return _mm_setzero_ps(); }
inline V VSet1(float f) { return _mm_set1_ps(f); }
inline V Swap(V x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1)); }
// (x0 - y0, x1 + y1, x2 - y2, x3 + y3)
inline V AddSub(V x, V y) { return _mm_add_ps(x, _mm_xor_ps(y, kEvenSign)); }
inline V OddSign() { return kOddSign; }

using G = __m128;
inline G GLoad(const float* p) { return _mm_loadu_ps(p); }
inline G GAdd(G x, G y) { return _mm_add_ps(x, y); }
inline G GMul(G x, G y) { return _mm_mul_ps(x, y); }
inline G GSet4(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }

struct Twiddles {
  V w1re, w1im, w3re, w3im;
};

// Groups of k and k + 1 as complex-lane twiddles; with reverse the lanes
// take g[1] then g[0], mirrored.
inline Twiddles AssembleTwiddles(const G (&g)[kLanes], bool reverse) {
  Twiddles t;
  if (!reverse) {
    const __m128 lo = _mm_unpacklo_ps(g[0], g[1]), hi = _mm_unpackhi_ps(g[0], g[1]);  // c c s s, C C S S
    t.w1re = _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 1, 0, 0));
    t.w1im = _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(3, 3, 2, 2));
    t.w3re = _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 1, 0, 0));
    t.w3im = _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 3, 2, 2));
  } else {
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 lo = _mm_unpacklo_ps(g[1], g[0]), hi = _mm_unpackhi_ps(g[1], g[0]);
    t.w1re = _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(3, 3, 2, 2));
    t.w1im = _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 1, 0, 0));
    t.w3re = _mm_xor_ps(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 3, 2, 2)), sign);
    t.w3im = _mm_xor_ps(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 1, 0, 0)), sign);
  }
  return t;
}

// Four samples: widen to double, scale, clamp (max returns the lower bound
// for NaN, like the plain code), convert with the default round-half-to-even
// mode, narrow with saturation (already in range).
constexpr uint32_t kPcmStep = 4;
inline void PcmBlock(const float* x, float scale, int16_t* out) {
  const __m128d factor = _mm_set1_pd(scale);
  const __m128d low = _mm_set1_pd(-32768.0), high = _mm_set1_pd(32767.0);
  const __m128 v = _mm_loadu_ps(x);
  __m128d d0 = _mm_mul_pd(_mm_cvtps_pd(v), factor);
  __m128d d1 = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), factor);
  d0 = _mm_min_pd(_mm_max_pd(d0, low), high);
  d1 = _mm_min_pd(_mm_max_pd(d1, low), high);
  const __m128i i01 = _mm_unpacklo_epi64(_mm_cvtpd_epi32(d0), _mm_cvtpd_epi32(d1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(i01, i01));
}

#include "audio/simd_kernels.h"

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

}  // namespace

const AudioKernelTable* AudioKernelsSse2() {
  static const AudioKernelTable table = {"sse2",          StageFirstV,          StageSecondV,     PassTopV,
                                         LeavesEightSse2, AudioLeavesFourPlain, AudioUnfoldPlain, ToPcmV,
                                         BitReverseSse2};
  return &table;
}
