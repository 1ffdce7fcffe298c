// The inverse real Fourier transform: table upkeep, the unfolding of the
// real spectrum into a half-length complex one, and the complex FFT in
// four-way passes (recursive quarters for long blocks, iterative sweeps and
// leaf kernels for short ones, one conjugating bit reversal at the end).
//
// Derivation of the complex FFT. The passes compute Y[m] = sum_k y[k] W^(km)
// with W = e^(+2 pi i / p) on conjugated input, so the final conjugation
// gives the e^(-2 pi i) transform the unfolding needs. Splitting k into four
// quarters k + q p/4 and the output into m = 4m' + r gives four blocks of p/4:
//   r = 0: (a + c) + (b + d)                          plain
//   r = 2: (a + c) - (b + d)                          needs W^(2k): second kind
//   r = 1: ((a - c) + i (b - d)) W^k                  plain
//   r = 3: ((a - c) - i (b - d)) W^(3k)               plain
// stored in quarters 0, 1, 2, 3 (r bit-reversed), so the results come out in
// bit-reversed order. A second-kind block (input turned by e^(pi i k / p))
// splits the same way into r = 0, 2, 1, 3 with turns (2r + 1) / 2p; taking
// the second kind's own turn 4 / 2p out of r = 2 and 3 leaves the twiddles
// e^(2 pi i k / 2p) and e^(2 pi i 3k / 2p) for every quarter, and the kinds
// first, second, first, second.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "audio/kernels.h"
#include "platform/platform.h"

namespace {

// Complex helpers on interleaved floats.
struct Complex {
  float re, im;
};
inline Complex Load(const float* p) { return {p[0], p[1]}; }
inline void Store(float* p, Complex z) {
  p[0] = z.re;
  p[1] = z.im;
}
inline Complex Add(Complex x, Complex y) { return {x.re + y.re, x.im + y.im}; }
inline Complex Sub(Complex x, Complex y) { return {x.re - y.re, x.im - y.im}; }
inline Complex Mul(Complex x, Complex w) { return {x.re * w.re - x.im * w.im, x.re * w.im + x.im * w.re}; }
// x + i y and x - i y
inline Complex AddI(Complex x, Complex y) { return {x.re - y.im, x.im + y.re}; }
inline Complex SubI(Complex x, Complex y) { return {x.re + y.im, x.im - y.re}; }

// The first-kind butterfly at x with quarter stride s (floats).
inline void ButterflyFirst(float* x, uint32_t s, Complex w1, Complex w3, bool conjugate) {
  Complex a = Load(x), b = Load(x + s), c = Load(x + 2 * s), d = Load(x + 3 * s);
  if (conjugate) {
    a.im = -a.im;
    b.im = -b.im;
    c.im = -c.im;
    d.im = -d.im;
  }
  const Complex sum = Add(a, c), diff = Sub(a, c), sumBd = Add(b, d), diffBd = Sub(b, d);
  Store(x, Add(sum, sumBd));
  Store(x + s, Sub(sum, sumBd));
  Store(x + 2 * s, Mul(AddI(diff, diffBd), w1));
  Store(x + 3 * s, Mul(SubI(diff, diffBd), w3));
}

// The second-kind butterfly; r = cos(pi/4).
inline void ButterflySecond(float* x, uint32_t s, Complex w1, Complex w3, float r) {
  const Complex y0 = Load(x), y1 = Load(x + s), y2 = Load(x + 2 * s), y3 = Load(x + 3 * s);
  const Complex a = AddI(y0, y2), b = SubI(y0, y2);
  // g (y1 + i y3) and g (i y1 + y3) with g = e^(i pi/4) = r (1 + i)
  const Complex e = AddI(y1, y3), f = AddI(y3, y1);
  const Complex c = {r * (e.re - e.im), r * (e.re + e.im)};
  const Complex d = {r * (f.re - f.im), r * (f.re + f.im)};
  Store(x, Mul(Add(a, c), w1));
  Store(x + s, Mul(Sub(a, c), w1));
  Store(x + 2 * s, Mul(Add(b, d), w3));
  Store(x + 3 * s, Mul(Sub(b, d), w3));
}

constexpr Complex kOne = {1.0f, 0.0f};

}  // namespace

void AudioStageFirstPlain(float* a, uint32_t p, const float* w) {
  const uint32_t s = p / 2;  // a quarter, in floats
  ButterflyFirst(a, s, kOne, kOne, false);
  if (p < 8) return;
  const float r = w[1];
  ButterflyFirst(a + p / 4, s, {r, r}, {-r, r}, false);  // k = p/8: pi/4
  for (uint32_t k = 1; k < p / 8; ++k) {
    const Complex w1 = {w[4 * k], w[4 * k + 1]}, w3 = {w[4 * k + 2], w[4 * k + 3]};
    ButterflyFirst(a + 2 * k, s, w1, w3, false);
    // p/4 - k: W^(p/4 - k) = i conj(W^k), W^(3(p/4 - k)) = -i conj(W^3k)
    ButterflyFirst(a + 2 * (p / 4 - k), s, {w1.im, w1.re}, {-w3.im, -w3.re}, false);
  }
}

void AudioStageSecondPlain(float* a, uint32_t p, const float* w) {
  const uint32_t s = p / 2;
  const float r = w[1];
  ButterflySecond(a, s, kOne, kOne, r);
  for (uint32_t k = 1; k < p / 4; ++k) {
    ButterflySecond(a + 2 * k, s, {w[4 * k], w[4 * k + 1]}, {w[4 * k + 2], w[4 * k + 3]}, r);
  }
}

void AudioPassTopPlain(float* a, uint32_t m, const float* w, bool conjugate) {
  const uint32_t s = m / 2;
  const float r = w[1];
  const Complex eighth = {r, r}, eighth3 = {-r, r};
  ButterflyFirst(a, s, kOne, kOne, conjugate);
  ButterflyFirst(a + m / 4, s, eighth, eighth3, conjugate);
  // Stored: even k below m/8 at w[2k]. Odd k lie halfway between two stored
  // angles: (W^(k-1) + W^(k+1)) * 0.5 / cos(step), with the reciprocals kept
  // in w[2] and w[3], so the pass only multiplies and adds.
  auto twiddle = [&](uint32_t k, Complex& w1, Complex& w3) {
    if (k == 0) {
      w1 = w3 = kOne;
    } else if (k == m / 8) {
      w1 = eighth;
      w3 = eighth3;
    } else {
      w1 = {w[2 * k], w[2 * k + 1]};
      w3 = {w[2 * k + 2], w[2 * k + 3]};
    }
  };
  for (uint32_t k = 1; k < m / 8; ++k) {
    Complex w1, w3;
    if (k % 2 == 0) {
      twiddle(k, w1, w3);
    } else {
      Complex p1, p3, n1, n3;
      twiddle(k - 1, p1, p3);
      twiddle(k + 1, n1, n3);
      w1 = {(p1.re + n1.re) * w[2], (p1.im + n1.im) * w[2]};
      w3 = {(p3.re + n3.re) * w[3], (p3.im + n3.im) * w[3]};
    }
    ButterflyFirst(a + 2 * k, s, w1, w3, conjugate);
    ButterflyFirst(a + 2 * (m / 4 - k), s, {w1.im, w1.re}, {-w3.im, -w3.re}, conjugate);
  }
}

// Turns the real spectrum into the half-length complex sequence whose
// transform is the interleaved signal.
void AudioUnfoldPlain(uint32_t n, float* a, uint32_t nc, const float* c) { AudioUnfoldRounds(n, a, nc, c, 2); }

void AudioUnfoldRounds(uint32_t n, float* a, uint32_t nc, const float* c, uint32_t from) {
  const uint32_t m = n / 2;
  const uint32_t ks = 2 * nc / m;
  for (uint32_t j = from; j < m; j += 2) {
    const uint32_t k = n - j, kk = j / 2 * ks;
    const float wr = 0.5f - c[nc - kk], wi = c[kk];
    const float xr = a[j] - a[k], xi = a[j + 1] + a[k + 1];
    const float yr = wr * xr + wi * xi, yi = wr * xi - wi * xr;
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
  }
}

void AudioToPcmPlain(const float* x, uint32_t n, float scale, int16_t* out) {
  const double factor = scale;
  for (uint32_t t = 0; t < n; ++t) {
    double v = static_cast<double>(x[t]) * factor;
    // Written so that NaN lands on the lower bound, as the SIMD min/max do.
    if (!(v > -32768.0)) v = -32768.0;
    if (v > 32767.0) v = 32767.0;
    out[t] = static_cast<int16_t>(std::nearbyint(v));
  }
}

namespace {

enum class BlockKind : uint8_t { First, Second };

// Twiddle sub-table for a block: the table for h sits at nw - 2h; a
// first-kind block of p complex values uses h = p/2, a second-kind one h = p.
inline const float* TwiddlesFor(const float* w, uint32_t nw, BlockKind kind, uint32_t p) {
  return kind == BlockKind::First ? w + (nw - p) : w + (nw - 2 * p);
}

// Blocks of two complex values end every odd-sized sweep.
inline void LeafTwo(float* x, BlockKind kind) {
  const Complex y0 = Load(x), y1 = Load(x + 2);
  if (kind == BlockKind::First) {
    Store(x, Add(y0, y1));
    Store(x + 2, Sub(y0, y1));
  } else {
    Store(x, AddI(y0, y1));
    Store(x + 2, SubI(y0, y1));
  }
}

// Fixed kernels for blocks of 8 and 4 complex values: one four-way stage
// with the twiddles written out, then the two-point leaves.
void LeafEight(float* x, BlockKind kind, float r, const float* w8) {
  if (kind == BlockKind::First) {
    ButterflyFirst(x, 4, kOne, kOne, false);
    ButterflyFirst(x + 2, 4, {r, r}, {-r, r}, false);
    LeafTwo(x, BlockKind::First);
    LeafTwo(x + 4, BlockKind::Second);
    LeafTwo(x + 8, BlockKind::First);
    LeafTwo(x + 12, BlockKind::First);
  } else {
    ButterflySecond(x, 4, kOne, kOne, r);
    ButterflySecond(x + 2, 4, {w8[4], w8[5]}, {w8[6], w8[7]}, r);
    LeafTwo(x, BlockKind::First);
    LeafTwo(x + 4, BlockKind::Second);
    LeafTwo(x + 8, BlockKind::First);
    LeafTwo(x + 12, BlockKind::Second);
  }
}

inline void LeafFour(float* x, BlockKind kind, float r) {
  if (kind == BlockKind::First) {
    ButterflyFirst(x, 2, kOne, kOne, false);
  } else {
    ButterflySecond(x, 2, kOne, kOne, r);
  }
}

}  // namespace

void AudioLeavesEightPlain(float* a, const uint8_t* kinds, uint32_t blocks, float r, const float* w8) {
  for (uint32_t b = 0; b < blocks; ++b) {
    LeafEight(a + 16 * b, kinds[b] ? BlockKind::Second : BlockKind::First, r, w8);
  }
}

void AudioLeavesFourPlain(float* a, const uint8_t* kinds, uint32_t blocks, float r) {
  for (uint32_t b = 0; b < blocks; ++b) LeafFour(a + 8 * b, kinds[b] ? BlockKind::Second : BlockKind::First, r);
}

// Puts m complex values from bit-reversed into natural order, then negates
// every imaginary part. Index i = hi * L + lo (L = 2^lowBits) pairs with
// j = rev(lo) * H + rev(hi) (H = 2^highBits, highBits = lowBits or one
// more); for a given lo exactly the hi below rev(lo) * H / L have j > i, so
// the swaps need no test per element. The table of lowBits-bit reversals
// (2^floor(bits/2) entries, at most sqrt(m)) is rebuilt in rev each call.
void AudioBitReversePlain(float* a, uint32_t m, int32_t* rev) {
  uint32_t bits = 0;
  while ((1u << bits) < m) bits++;
  const uint32_t lowBits = bits / 2, highBits = bits - lowBits;
  const uint32_t lowCount = 1u << lowBits;
  rev[0] = 0;
  for (uint32_t len = 1, b = lowBits; len < lowCount; len *= 2) {
    --b;
    for (uint32_t i = 0; i < len; ++i) rev[len + i] = rev[i] | (1 << b);
  }
  auto reverseHigh = [&](uint32_t hi) {
    return highBits == lowBits ? static_cast<uint32_t>(rev[hi])
                               : ((hi & 1) << lowBits) | static_cast<uint32_t>(rev[hi >> 1]);
  };
  for (uint32_t lo = 0; lo < lowCount; ++lo) {
    const uint32_t r = static_cast<uint32_t>(rev[lo]);
    const uint32_t limit = r << (highBits - lowBits);
    for (uint32_t hi = 0; hi < limit; ++hi) {
      const uint32_t i = (hi << lowBits) | lo;
      const uint32_t j = (r << highBits) | reverseHigh(hi);
      // One complex value is 8 bytes; memcpy moves it as one word.
      uint64_t zi, zj;
      std::memcpy(&zi, a + 2 * i, 8);
      std::memcpy(&zj, a + 2 * j, 8);
      std::memcpy(a + 2 * i, &zj, 8);
      std::memcpy(a + 2 * j, &zi, 8);
    }
  }
  for (uint32_t i = 0; i < m; ++i) a[2 * i + 1] = -a[2 * i + 1];
}

namespace {

// Iterative sweep over one block of p complex values (p <= 256): middle
// stages level by level, each block's kind derived from its parent's, then
// the fixed leaves.
void SweepBlock(const AudioKernelTable& kernels, float* a, uint32_t p, BlockKind kind,
                const float* w, uint32_t nw) {
  BlockKind kinds[64];
  BlockKind next[64];
  kinds[0] = kind;
  uint32_t blocks = 1;
  const float r = w[1];
  // Middle stages while the blocks are longer than the leaf kernels.
  while (p > 8) {
    for (uint32_t b = 0; b < blocks; ++b) {
      float* x = a + 2 * p * b;
      if (kinds[b] == BlockKind::First) {
        kernels.stageFirst(x, p, TwiddlesFor(w, nw, BlockKind::First, p));
      } else {
        kernels.stageSecond(x, p, TwiddlesFor(w, nw, BlockKind::Second, p));
      }
      const bool second = kinds[b] == BlockKind::Second;
      next[4 * b] = BlockKind::First;
      next[4 * b + 1] = BlockKind::Second;
      next[4 * b + 2] = BlockKind::First;
      next[4 * b + 3] = second ? BlockKind::Second : BlockKind::First;
    }
    blocks *= 4;
    p /= 4;
    std::memcpy(kinds, next, sizeof(BlockKind) * blocks);
  }
  static_assert(sizeof(BlockKind) == 1 && static_cast<uint8_t>(BlockKind::Second) == 1);
  if (p == 8) {
    kernels.leavesEight(a, reinterpret_cast<const uint8_t*>(kinds), blocks, r,
                        TwiddlesFor(w, nw, BlockKind::Second, 8));
  } else if (p == 4) {
    kernels.leavesFour(a, reinterpret_cast<const uint8_t*>(kinds), blocks, r);
  } else if (p == 2) {
    for (uint32_t b = 0; b < blocks; ++b) LeafTwo(a + 4 * b, kinds[b]);
  }
}

// Blocks longer than 512 floats: one middle stage, then the four quarters,
// each recursing until it is short enough for a sweep.
void RecurseBlock(const AudioKernelTable& kernels, float* a, uint32_t p, BlockKind kind,
                  const float* w, uint32_t nw) {
  if (2 * p <= 512) {
    SweepBlock(kernels, a, p, kind, w, nw);
    return;
  }
  if (kind == BlockKind::First) {
    kernels.stageFirst(a, p, TwiddlesFor(w, nw, kind, p));
  } else {
    kernels.stageSecond(a, p, TwiddlesFor(w, nw, kind, p));
  }
  const uint32_t q = p / 4;
  RecurseBlock(kernels, a, q, BlockKind::First, w, nw);
  RecurseBlock(kernels, a + 2 * q, q, BlockKind::Second, w, nw);
  RecurseBlock(kernels, a + 4 * q, q, BlockKind::First, w, nw);
  RecurseBlock(kernels, a + 6 * q, q, kind, w, nw);
}

// The fixed permutation of the short transforms (m = 8 or 16): position k
// takes the value at the bit-reversed index of (m - k) mod m, unchanged.
void MirrorPermute(float* a, uint32_t m) {
  float copy[32];
  std::memcpy(copy, a, sizeof(float) * 2 * m);
  const uint32_t bits = m == 8 ? 3 : 4;
  for (uint32_t k = 0; k < m; ++k) {
    const uint32_t f = (m - k) & (m - 1);
    uint32_t source = 0;
    for (uint32_t b = 0; b < bits; ++b) source |= ((f >> b) & 1) << (bits - 1 - b);
    a[2 * k] = copy[2 * source];
    a[2 * k + 1] = copy[2 * source + 1];
  }
}

// Twiddle table for nw entries: (cos, sin) of k and 3k steps per group of
// four, 0.5 / cos reciprocals in entries 2 and 3, then coarser copies for
// the shorter stages. Angles are integers times a single-precision step;
// values are computed in double and stored in single precision.
void TransformBuildTwiddles(uint32_t nw, int32_t* work, float* w) {
  work[0] = static_cast<int32_t>(nw);
  work[1] = 1;
  if (nw <= 2) return;
  uint32_t h = nw / 2;
  const double delta = static_cast<float>(std::atan2(1.0, 1.0) / h);
  w[0] = 1.0f;
  w[1] = static_cast<float>(std::cos(h * delta));
  if (h >= 4) {
    w[2] = static_cast<float>(0.5 / std::cos(2 * delta));
    w[3] = static_cast<float>(0.5 / std::cos(6 * delta));
  }
  for (uint32_t j = 4; j < h; j += 4) {
    w[j] = static_cast<float>(std::cos(j * delta));
    w[j + 1] = static_cast<float>(std::sin(j * delta));
    w[j + 2] = static_cast<float>(std::cos(3 * j * delta));
    w[j + 3] = static_cast<float>(std::sin(3 * j * delta));
  }
  uint32_t s0 = 0;
  while (h > 2) {
    const uint32_t s1 = s0 + h;
    h /= 2;
    w[s1] = 1.0f;
    w[s1 + 1] = w[1];
    if (h >= 4) {
      w[s1 + 2] = 0.5f / w[s0 + 4];
      w[s1 + 3] = 0.5f / w[s0 + 6];
    }
    for (uint32_t j = 4; j < h; j += 4) {
      w[s1 + j] = w[s0 + 2 * j];
      w[s1 + j + 1] = w[s0 + 2 * j + 1];
      w[s1 + j + 2] = w[s0 + 2 * j + 2];
      w[s1 + j + 3] = w[s0 + 2 * j + 3];
    }
    s0 = s1;
  }
}

// Cosine table for nc entries: 0.5 cos(j step) rising from the front and
// 0.5 sin(j step) from the back, used to unfold the real spectrum.
void TransformBuildCosines(uint32_t nc, int32_t* work, float* c) {
  work[1] = static_cast<int32_t>(nc);
  if (nc <= 1) return;
  const uint32_t h = nc / 2;
  const double delta = static_cast<float>(std::atan2(1.0, 1.0) / h);
  c[0] = static_cast<float>(std::cos(h * delta));
  c[h] = static_cast<float>(0.5 * std::cos(h * delta));
  for (uint32_t j = 1; j < h; ++j) {
    c[j] = static_cast<float>(0.5 * std::cos(j * delta));
    c[nc - j] = static_cast<float>(0.5 * std::sin(j * delta));
  }
}

// The complex transform of m = n/2 values, e^(-2 pi i) sign, natural order.
void TransformComplex(const AudioKernelTable& kernels, uint32_t n, float* a, int32_t* work,
                      const float* w, uint32_t nw) {
  const uint32_t m = n / 2;
  if (n == 4) {
    const Complex z0 = Load(a), z1 = Load(a + 2);
    Store(a, Add(z0, z1));
    Store(a + 2, Sub(z0, z1));
    return;
  }
  if (n == 8) {
    // Four points straight into natural order.
    const Complex z0 = Load(a), z1 = Load(a + 2), z2 = Load(a + 4), z3 = Load(a + 6);
    const Complex s02 = Add(z0, z2), d02 = Sub(z0, z2), s13 = Add(z1, z3), d13 = Sub(z1, z3);
    Store(a, Add(s02, s13));
    Store(a + 2, SubI(d02, d13));
    Store(a + 4, Sub(s02, s13));
    Store(a + 6, AddI(d02, d13));
    return;
  }
  // Short arrays run the plain e^(+) transform and read it back mirrored;
  // longer ones conjugate on the way in and on the way out.
  const bool conjugate = n > 32;
  // The full-size table for this n sits at nw - n/4 (nw may be larger when
  // the tables were built for a longer transform).
  kernels.passTop(a, m, w + (nw - m / 2), conjugate);
  const uint32_t q = m / 4;
  const BlockKind quarterKinds[4] = {BlockKind::First, BlockKind::Second, BlockKind::First,
                                     BlockKind::First};
  for (int i = 0; i < 4; ++i) {
    if (n > 512) {
      RecurseBlock(kernels, a + 2 * q * i, q, quarterKinds[i], w, nw);
    } else {
      SweepBlock(kernels, a + 2 * q * i, q, quarterKinds[i], w, nw);
    }
  }
  if (conjugate) {
    kernels.bitReverse(a, m, work + 2);
  } else {
    MirrorPermute(a, m);
  }
}

}  // namespace

void InverseRealDftWith(const AudioKernelTable& kernels, uint32_t n, float* a, int32_t* work,
                        float* table) {
  uint32_t nw = static_cast<uint32_t>(work[0]);
  if (n > 4 * nw) {
    nw = n / 4;
    TransformBuildTwiddles(nw, work, table);
  }
  uint32_t nc = static_cast<uint32_t>(work[1]);
  if (n > 4 * nc) {
    nc = n / 4;
    TransformBuildCosines(nc, work, table + nw);
  }
  const float* c = table + nw;
  a[1] = 0.5f * (a[0] - a[1]);
  a[0] -= a[1];
  if (n > 4) kernels.unfold(n, a, nc, c);
  TransformComplex(kernels, n, a, work, table, nw);
}

void InverseRealDft(uint32_t n, float* a, int32_t* work, float* table) {
  InverseRealDftWith(AudioKernels(), n, a, work, table);
}

// ------------------------------------------------------------ dispatch

const AudioKernelTable& AudioKernelsPlain() {
  static const AudioKernelTable table = {"plain", AudioStageFirstPlain, AudioStageSecondPlain,
                                         AudioPassTopPlain, AudioLeavesEightPlain,
                                         AudioLeavesFourPlain, AudioUnfoldPlain,  AudioToPcmPlain,
                                         AudioBitReversePlain};
  return table;
}

int AudioKernelVariants(const AudioKernelTable** out, int capacity) {
  int count = 0;
  auto add = [&](const AudioKernelTable* table) {
    if (table && count < capacity) out[count++] = table;
  };
  add(&AudioKernelsPlain());
  add(AudioKernelsSse2());
  add(AudioKernelsAvx2());
  return count;
}

const AudioKernelTable& AudioKernels() {
  static const AudioKernelTable* chosen = [] {
    const uint32_t cpu = PlatformCpuFeatures();
    if ((cpu & CpuAvx2) && AudioKernelsAvx2()) return AudioKernelsAvx2();
    if ((cpu & CpuSse2) && AudioKernelsSse2()) return AudioKernelsSse2();
    return &AudioKernelsPlain();
  }();
  return *chosen;
}
