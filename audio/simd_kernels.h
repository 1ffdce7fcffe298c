// The four-way stages, the top pass and the PCM conversion of the SIMD
// kernels, written once over a vector V of kLanes complex values (floats
// re, im interleaved); each instruction-set file defines the operations
// below and then includes this file inside its own anonymous namespace, so
// the two compilations never share a symbol. The arithmetic is the plain
// stages' operation for operation (no fused multiply-add; x - y written as
// x + (-y) where the set has no addsub gives the same float), so every
// width gives the plain reference's bits.
//
// Operations the including file provides:
//   V, constexpr uint32_t kLanes (complex values per V), VLoad(const float*),
//   VStore(float*, V), VAdd, VSub, VMul, VXor, VZero(), VSet1(float),
//   Swap(V) (re and im exchanged in every complex value), AddSub(x, y)
//   (x - y in the real, x + y in the imaginary places), OddSign() (-0.0f in
//   the imaginary places);
//   G = __m128, one twiddle group (cos, sin, cos3, sin3) of one k, GLoad,
//   GAdd, GMul, GSet4, and Twiddles AssembleTwiddles(const G (&g)[kLanes],
//   bool reverse): the groups of kLanes consecutive k as complex-lane
//   twiddles (members w1re, w1im, w3re, w3im); with reverse the lanes run
//   over k backwards and take the mirrored twiddles of p/4 - k:
//   W = (sin, cos), W3 = (-sin3, -cos3);
//   constexpr uint32_t kPcmStep and PcmBlock(const float* x, float scale,
//   int16_t* out) converting kPcmStep samples as AudioToPcmPlain does.

inline V Mul(V x, V wre, V wim) { return AddSub(VMul(x, wre), VMul(Swap(x), wim)); }
// x + i y and x - i y
inline V AddI(V x, V y) { return AddSub(x, Swap(y)); }
inline V SubI(V x, V y) { return VAdd(x, VXor(Swap(y), OddSign())); }

inline void ButterflyFirstV(float* x, uint32_t s, const Twiddles& t, V conjugate) {
  const V a = VXor(VLoad(x), conjugate);
  const V b = VXor(VLoad(x + s), conjugate);
  const V c = VXor(VLoad(x + 2 * s), conjugate);
  const V d = VXor(VLoad(x + 3 * s), conjugate);
  const V sum = VAdd(a, c), diff = VSub(a, c);
  const V sumBd = VAdd(b, d), diffBd = VSub(b, d);
  VStore(x, VAdd(sum, sumBd));
  VStore(x + s, VSub(sum, sumBd));
  VStore(x + 2 * s, Mul(AddI(diff, diffBd), t.w1re, t.w1im));
  VStore(x + 3 * s, Mul(SubI(diff, diffBd), t.w3re, t.w3im));
}

inline void ButterflySecondV(float* x, uint32_t s, const Twiddles& t, V r) {
  const V y0 = VLoad(x), y1 = VLoad(x + s);
  const V y2 = VLoad(x + 2 * s), y3 = VLoad(x + 3 * s);
  const V a = AddI(y0, y2), b = SubI(y0, y2);
  const V e = AddI(y1, y3), f = AddI(y3, y1);
  // g e with g = r (1 + i): r (e.re - e.im, e.re + e.im)
  const V c = VMul(r, AddSub(e, Swap(e)));
  const V d = VMul(r, AddSub(f, Swap(f)));
  VStore(x, Mul(VAdd(a, c), t.w1re, t.w1im));
  VStore(x + s, Mul(VSub(a, c), t.w1re, t.w1im));
  VStore(x + 2 * s, Mul(VAdd(b, d), t.w3re, t.w3im));
  VStore(x + 3 * s, Mul(VSub(b, d), t.w3re, t.w3im));
}

inline G UnitGroup() { return GSet4(1.0f, 0.0f, 1.0f, 0.0f); }

// First-kind stage: k below p/8 directly, then p/8 .. p/4-1 mirrored from
// the groups of p/4 - k; the unit and pi/4 groups sit only in the first step
// of each half. Blocks too short for one step of each half go to the plain stage.
void StageFirstV(float* a, uint32_t p, const float* w) {
  if (p < 8 * kLanes) {
    AudioStageFirstPlain(a, p, w);
    return;
  }
  const uint32_t s = p / 2, eighth = p / 8;
  const float r = w[1];
  const G eighthGroup = GSet4(r, r, -r, r);
  const V none = VZero();
  auto group = [&](uint32_t k) { return GLoad(w + 4 * k); };
  G g[kLanes];
  g[0] = UnitGroup();
  for (uint32_t j = 1; j < kLanes; ++j) g[j] = group(j);
  ButterflyFirstV(a, s, AssembleTwiddles(g, false), none);
  for (uint32_t k = kLanes; k < eighth; k += kLanes) {
    for (uint32_t j = 0; j < kLanes; ++j) g[j] = group(k + j);
    ButterflyFirstV(a + 2 * k, s, AssembleTwiddles(g, false), none);
  }
  for (uint32_t j = 0; j + 1 < kLanes; ++j) g[j] = group(eighth - (kLanes - 1) + j);
  g[kLanes - 1] = eighthGroup;
  ButterflyFirstV(a + 2 * eighth, s, AssembleTwiddles(g, true), none);
  for (uint32_t k = eighth + kLanes; k < p / 4; k += kLanes) {
    const uint32_t base = p / 4 - k - (kLanes - 1);  // groups base .. base+kLanes-1 give k+kLanes-1 .. k
    for (uint32_t j = 0; j < kLanes; ++j) g[j] = group(base + j);
    ButterflyFirstV(a + 2 * k, s, AssembleTwiddles(g, true), none);
  }
}

void StageSecondV(float* a, uint32_t p, const float* w) {
  if (p < 4 * kLanes) {
    AudioStageSecondPlain(a, p, w);
    return;
  }
  const uint32_t s = p / 2;
  const V r = VSet1(w[1]);
  G g[kLanes];
  for (uint32_t k = 0; k < p / 4; k += kLanes) {
    for (uint32_t j = 0; j < kLanes; ++j) g[j] = k + j == 0 ? UnitGroup() : GLoad(w + 4 * (k + j));
    ButterflySecondV(a + 2 * k, s, AssembleTwiddles(g, false), r);
  }
}

// The pass over the whole array: even k stored at w[2k], odd k interpolated
// as (G(k-1) + G(k+1)) * (w[2], w[2], w[3], w[3]), exactly as the plain pass.
void PassTopV(float* a, uint32_t m, const float* w, bool conjugate) {
  if (m < 16 * kLanes) {
    AudioPassTopPlain(a, m, w, conjugate);
    return;
  }
  const uint32_t s = m / 2, eighth = m / 8;
  const float r = w[1];
  const G eighthGroup = GSet4(r, r, -r, r);
  const G halfSteps = GSet4(w[2], w[2], w[3], w[3]);
  const V flip = conjugate ? OddSign() : VZero();
  auto stored = [&](uint32_t k) {  // k even, 0 <= k <= m/8
    return k == 0 ? UnitGroup() : k == eighth ? eighthGroup : GLoad(w + 2 * k);
  };
  auto any = [&](uint32_t k) {  // 0 <= k <= m/8
    return k % 2 == 0 ? stored(k) : GMul(GAdd(stored(k - 1), stored(k + 1)), halfSteps);
  };
  G g[kLanes];
  for (uint32_t k = 0; k < eighth; k += kLanes) {
    for (uint32_t j = 0; j < kLanes; ++j) g[j] = any(k + j);
    ButterflyFirstV(a + 2 * k, s, AssembleTwiddles(g, false), flip);
  }
  for (uint32_t k = eighth; k < m / 4; k += kLanes) {
    const uint32_t base = m / 4 - k - kLanes;  // groups base+1 .. base+kLanes give k+kLanes-1 .. k
    for (uint32_t j = 0; j < kLanes; ++j) g[j] = any(base + 1 + j);
    ButterflyFirstV(a + 2 * k, s, AssembleTwiddles(g, true), flip);
  }
}

// kPcmStep samples per step; the rest with the plain conversion.
void ToPcmV(const float* x, uint32_t n, float scale, int16_t* out) {
  uint32_t t = 0;
  for (; t + kPcmStep <= n; t += kPcmStep) PcmBlock(x + t, scale, out + t);
  AudioToPcmPlain(x + t, n - t, scale, out + t);
}
