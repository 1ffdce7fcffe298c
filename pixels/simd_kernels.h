// SIMD bulk converters, written once over a 16-lane vector of 16-bit values
// (V16) and the few operations listed below; each instruction-set file
// defines those operations and then includes this file inside its own
// anonymous namespace, so the two compilations never share a symbol.
//
// The arithmetic is the SIMD path's: Y' = (max(y - 16, 0) << 2) * 19077 >> 16
// (signed high half), chroma terms equal to the tables' truncated products,
// sums limited to 0 ... 255 by a signed saturating add of 0x7F00 and an
// unsigned saturating subtract of it. Sixteen pixels of both rows are done
// per step, sharing one set of chroma terms; the remaining groups go to the
// plain reference with the same arithmetic.
//
// Operations the including file provides:
//   V16 Set1(int), Add, Sub, AddSat, SubSatU, MulHi, MulHiU, MulLo, Or, And,
//   Xor, Min(V16, V16), template Shl<k>, Abs(V16), CopySign(V16 m, V16 d)
//   (m negated where d < 0; may be zeroed where d == 0), ShlBy/ShrBy(V16, __m128i),
//   V16 Widen(__m128i 16 bytes), __m128i Low(V16), High(V16) (8 lanes each),
//   void StorePairs32(uint8_t* d, V16 lowWords, V16 highWords) writing 16
//   32-bit pixels (lowWords | highWords << 16) in order, and DoubleLow /
//   DoubleHigh(V16 t) giving t0 t0 t1 t1 ... t7 t7 / t8 t8 ... t15 t15, and
//   StoreQuads32(uint8_t* d, V16 b0, V16 b1, V16 b2, V16 b3) writing 16
//   pixels of four bytes, each the lane's value saturated to 0 ... 255 (the
//   same as Limit255 for every value these converters compute), from lanes
//   in "quads order": the order that LoadQuads(16 bytes) widens to,
//   QuadsOrder(V16) puts natural lanes in, and DoubleLowQuads /
//   DoubleHighQuads double into (an order in which the interleaves need no
//   lane crossing; the natural order where that costs nothing).

inline V16 LoadLuma(const uint8_t* p) { return Widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }

// Per-pixel chroma bytes of 16 pixels: c[i / 2] (even start) or c[(i + 1) / 2].
template <bool Odd>
inline V16 LoadChroma(const uint8_t* c) {
  __m128i e = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
  __m128i dup = _mm_unpacklo_epi8(e, e);
  if (Odd) {
    dup = _mm_srli_si128(dup, 1);
    dup = _mm_insert_epi16(dup, c[7] | c[8] << 8, 7);
  }
  return Widen(dup);
}

inline V16 LumaPrime(V16 y) { return MulHi(Shl<2>(SubSatU(y, Set1(16))), Set1(19077)); }
inline V16 Limit255(V16 x) { return SubSatU(AddSat(x, Set1(0x7F00)), Set1(0x7F00)); }

struct ChromaTerms {
  V16 blue, green, red;
};

inline ChromaTerms ComputeChroma(V16 u, V16 v) {
  V16 du = Sub(u, Set1(128)), dv = Sub(v, Set1(128));
  V16 au2 = Shl<1>(Abs(du)), av2 = Shl<1>(Abs(dv));
  // floor(|d| * c / 32768) = (2|d| * c) >> 16 for c < 65536;
  // 66101 = 65536 + 565 contributes 2|d| exactly plus (2|d| * 565) >> 16.
  V16 blue = Add(au2, MulHiU(au2, Set1(565)));
  V16 red = MulHiU(av2, Set1(52299));
  V16 gu = MulHiU(au2, Set1(12837)), gv = MulHiU(av2, Set1(26639));
  // Each term is zero where its difference is, so CopySign may zero those
  // lanes. The green terms are of (128 - i): the opposite sign.
  return {CopySign(blue, du), Add(CopySign(gu, Sub(Set1(128), u)), CopySign(gv, Sub(Set1(128), v))),
          CopySign(red, dv)};
}

// Four 32-bit pixels (top bytes zero) squeezed into the low 12 bytes.
inline __m128i Squeeze24(__m128i p) {
  const __m128i keepLow = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i keepHigh = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000), 0x0000FFFF,
                                         static_cast<int>(0xFF000000));
  // Each 64-bit lane becomes p0 | p1 << 24 (six bytes).
  __m128i lane = _mm_or_si128(_mm_and_si128(p, keepLow), _mm_and_si128(_mm_srli_epi64(p, 8), keepHigh));
  return _mm_or_si128(_mm_move_epi64(lane), _mm_slli_si128(_mm_srli_si128(lane, 8), 6));
}

// Sixteen 24-bit pixels (four vectors of four) written as 48 bytes.
inline void Store24(uint8_t* d, const __m128i (&p)[4]) {
  __m128i c0 = Squeeze24(p[0]), c1 = Squeeze24(p[1]), c2 = Squeeze24(p[2]), c3 = Squeeze24(p[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
}

inline void Store128(uint8_t* d, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v); }

// Writes sixteen 16-bit pixels (twice each when Doubled); returns bytes written.
template <bool Doubled>
inline int Store16(uint8_t* d, V16 px) {
  __m128i lo = Low(px), hi = High(px);
  if (!Doubled) {
    Store128(d, lo);
    Store128(d + 16, hi);
    return 32;
  }
  Store128(d, _mm_unpacklo_epi16(lo, lo));
  Store128(d + 16, _mm_unpackhi_epi16(lo, lo));
  Store128(d + 32, _mm_unpacklo_epi16(hi, hi));
  Store128(d + 48, _mm_unpackhi_epi16(hi, hi));
  return 64;
}

// Writes sixteen pixels of the 24/32-bit sets from their low and high
// 16-bit halves (byte 0 | byte 1 << 8, byte 2 | byte 3 << 8).
template <int Bytes, bool Doubled>
inline int StoreWide(uint8_t* d, V16 lowWords, V16 highWords) {
  if (Bytes == 4 && !Doubled) {
    StorePairs32(d, lowWords, highWords);
    return 64;
  }
  __m128i px[8];
  for (int h = 0; h < 2; ++h) {
    __m128i lw = h ? High(lowWords) : Low(lowWords), hw = h ? High(highWords) : Low(highWords);
    __m128i a = _mm_unpacklo_epi16(lw, hw), b = _mm_unpackhi_epi16(lw, hw);
    if (Doubled) {
      px[4 * h] = _mm_unpacklo_epi32(a, a);
      px[4 * h + 1] = _mm_unpackhi_epi32(a, a);
      px[4 * h + 2] = _mm_unpacklo_epi32(b, b);
      px[4 * h + 3] = _mm_unpackhi_epi32(b, b);
    } else {
      px[2 * h] = a;
      px[2 * h + 1] = b;
    }
  }
  const int vectors = Doubled ? 8 : 4;
  if (Bytes == 4) {
    for (int i = 0; i < vectors; ++i) Store128(d + 16 * i, px[i]);
    return 16 * vectors;
  }
  for (int i = 0; i < vectors; i += 4) Store24(d + 12 * i, *reinterpret_cast<const __m128i(*)[4]>(px + i));
  return 12 * vectors;
}

template <int S>
constexpr SetInfo kInfo = kSetInfo[S];

// The alpha bits of sixteen 16-bit pixels.
template <int S>
inline V16 Alpha16(V16 a) {
  if (kInfo<S>.alpha == AlphaKind::Nibble) return Shl<8>(And(a, Set1(0xF0)));
  if (kInfo<S>.alpha == AlphaKind::Bit) return And(Shl<8>(a), Set1(0x8000));
  return Set1(0);
}

struct Pack16Shifts {
  __m128i down[3], up[3];  // per channel: 8 - bits, shift
};

inline Pack16Shifts MakeShifts(const PackTables& p) {
  Pack16Shifts s;
  for (int c = 0; c < 3; ++c) {
    s.down[c] = _mm_cvtsi32_si128(8 - p.field[c].bits);
    s.up[c] = _mm_cvtsi32_si128(p.field[c].shift);
  }
  return s;
}

// Sixteen pixels of one row of a 24/32/16-bit set. Returns bytes written.
template <int S, bool Doubled, int Variant>
inline int ConvertRow16(uint8_t* d, const uint8_t* luma, const uint8_t* alpha, const ChromaTerms& ct,
                        const PackTables& pack, const Pack16Shifts& sh) {
  constexpr SetInfo info = kInfo<S>;
  // The 32-bit sets written once per pixel go through StoreQuads32, whose
  // lanes (and so these loads and the chroma terms) are in quads order.
  constexpr bool quads = info.kind == PixelKind::Rgb32 && !Doubled;
  V16 y = quads ? LoadQuads(luma) : LoadLuma(luma);
  V16 a = info.alpha == AlphaKind::None ? Set1(0) : quads ? LoadQuads(alpha) : LoadLuma(alpha);
  if constexpr (info.kind == PixelKind::Rgb16) {
    V16 px;
    if (Variant == BulkGrey) {
      V16 g = Min(MulHi(SubSatU(y, Set1(16)), Set1(pack.greyCoefficient)), Set1(pack.greyLimit));
      px = MulLo(g, Set1(pack.unit));
    } else {
      V16 yp = LumaPrime(y);
      V16 r = Limit255(Add(yp, ct.red)), g = Limit255(Add(yp, ct.green)), b = Limit255(Add(yp, ct.blue));
      px = Or(Or(ShlBy(ShrBy(r, sh.down[2]), sh.up[2]), ShlBy(ShrBy(g, sh.down[1]), sh.up[1])),
              ShlBy(ShrBy(b, sh.down[0]), sh.up[0]));
    }
    return Store16<Doubled>(d, Or(px, Alpha16<S>(a)));
  } else {
    V16 yp = LumaPrime(y);
    if constexpr (info.bytesPerPixel == 4 && !Doubled) {
      // The byte packing saturates: no separate limiting step.
      if (Variant == BulkGrey) {
        StoreQuads32(d, yp, yp, yp, a);
      } else {
        V16 r = Add(yp, ct.red), g = Add(yp, ct.green), b = Add(yp, ct.blue);
        StoreQuads32(d, info.redLow ? r : b, g, info.redLow ? b : r, a);
      }
      return 64;
    }
    V16 r, g, b;
    if (Variant == BulkGrey) {
      r = g = b = Limit255(yp);
    } else {
      r = Limit255(Add(yp, ct.red));
      g = Limit255(Add(yp, ct.green));
      b = Limit255(Add(yp, ct.blue));
    }
    V16 first = info.redLow ? r : b, third = info.redLow ? b : r;
    V16 lowWords = Or(first, Shl<8>(g)), highWords = Or(third, Shl<8>(a));
    return StoreWide<info.bytesPerPixel, Doubled>(d, lowWords, highWords);
  }
}

// Sixteen pixels (eight pairs) of one row of the YUY2/UYVY sets.
template <int S, bool Doubled>
inline int ConvertPairs16(uint8_t* d, const uint8_t* luma, __m128i uv) {
  __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
  constexpr bool yuy2 = kInfo<S>.kind == PixelKind::Yuy2;
  auto mix = [](__m128i ys, __m128i cs, bool high) {
    if (yuy2) return high ? _mm_unpackhi_epi8(ys, cs) : _mm_unpacklo_epi8(ys, cs);
    return high ? _mm_unpackhi_epi8(cs, ys) : _mm_unpacklo_epi8(cs, ys);
  };
  if (!Doubled) {
    Store128(d, mix(y, uv, false));
    Store128(d + 16, mix(y, uv, true));
    return 32;
  }
  // (y0, y1) with u, v becomes (y0, u, y0, v) (y1, u, y1, v).
  __m128i yyLow = _mm_unpacklo_epi8(y, y), yyHigh = _mm_unpackhi_epi8(y, y);
  __m128i uvLow = _mm_unpacklo_epi16(uv, uv), uvHigh = _mm_unpackhi_epi16(uv, uv);
  Store128(d, mix(yyLow, uvLow, false));
  Store128(d + 16, mix(yyLow, uvLow, true));
  Store128(d + 32, mix(yyHigh, uvHigh, false));
  Store128(d + 48, mix(yyHigh, uvHigh, true));
  return 64;
}

template <int S, bool Doubled, int Variant>
void BulkSimd(CopyContext& context, int groups) {
  // A local copy: byte stores through the destination could alias the
  // caller's context, which would reload every pointer after every store.
  CopyContext c = context;
  constexpr SetInfo info = kInfo<S>;
  constexpr bool pairs = info.kind == PixelKind::Yuy2 || info.kind == PixelKind::Uyvy;
  constexpr bool hasAlpha = info.alpha != AlphaKind::None;
  constexpr bool quads = info.kind == PixelKind::Rgb32 && !Doubled;
  const PackTables& pack = *c.pack;
  const Pack16Shifts sh = MakeShifts(pack);
  if constexpr (Variant == BulkEven && !pairs) {
    // Thirty-two pixels a step from sixteen chroma samples, whose terms are
    // computed once for both rows and then doubled out to the pixels. The
    // terms of the next step are computed one step ahead: their long chain
    // of dependent operations then overlaps this step's pixels.
    auto terms = [](const uint8_t* u, const uint8_t* v, ChromaTerms& low, ChromaTerms& high) {
      const ChromaTerms ct = ComputeChroma(LoadLuma(u), LoadLuma(v));
      if constexpr (quads) {
        low = {DoubleLowQuads(ct.blue), DoubleLowQuads(ct.green), DoubleLowQuads(ct.red)};
        high = {DoubleHighQuads(ct.blue), DoubleHighQuads(ct.green), DoubleHighQuads(ct.red)};
      } else {
        low = {DoubleLow(ct.blue), DoubleLow(ct.green), DoubleLow(ct.red)};
        high = {DoubleHigh(ct.blue), DoubleHigh(ct.green), DoubleHigh(ct.red)};
      }
    };
    ChromaTerms nextLow{}, nextHigh{};
    if (groups >= 8) terms(c.u, c.v, nextLow, nextHigh);
    for (; groups >= 8; groups -= 8) {
      const ChromaTerms low = nextLow, high = nextHigh;
      if (groups >= 16) terms(c.u + 16, c.v + 16, nextLow, nextHigh);
      for (int r = 0; r < 2; ++r) {
        c.dest[r] += ConvertRow16<S, Doubled, Variant>(c.dest[r], c.luma[r], hasAlpha ? c.alpha[r] : nullptr, low,
                                                       pack, sh);
        c.dest[r] += ConvertRow16<S, Doubled, Variant>(c.dest[r], c.luma[r] + 16,
                                                       hasAlpha ? c.alpha[r] + 16 : nullptr, high, pack, sh);
        c.luma[r] += 32;
        if (hasAlpha) c.alpha[r] += 32;
      }
      c.u += 16;
      c.v += 16;
    }
  }
  const int steps = groups / 4;  // sixteen pixels each
  for (int s = 0; s < steps; ++s) {
    if constexpr (pairs) {
      __m128i uv = Variant == BulkGrey
                       ? _mm_set1_epi8(static_cast<char>(0x80))
                       : _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.u)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.v)));
      for (int r = 0; r < 2; ++r) {
        c.dest[r] += ConvertPairs16<S, Doubled>(c.dest[r], c.luma[r], uv);
        c.luma[r] += 16;
      }
    } else {
      ChromaTerms ct{};
      if (Variant != BulkGrey) ct = ComputeChroma(LoadChroma<Variant == BulkOdd>(c.u), LoadChroma<Variant == BulkOdd>(c.v));
      if (quads && Variant != BulkGrey) ct = {QuadsOrder(ct.blue), QuadsOrder(ct.green), QuadsOrder(ct.red)};
      for (int r = 0; r < 2; ++r) {
        c.dest[r] += ConvertRow16<S, Doubled, Variant>(c.dest[r], c.luma[r], hasAlpha ? c.alpha[r] : nullptr, ct, pack, sh);
        c.luma[r] += 16;
        if (hasAlpha) c.alpha[r] += 16;
      }
    }
    c.u += 8;
    c.v += 8;
  }
  context = c;
  int rest = groups - steps * 4;
  if (rest > 0) PixelBulkReference().bulk[S][Doubled][Variant](context, rest);
}

template <int S>
void FillSimd(BulkConverter (&out)[2][kBulkVariants]) {
  out[0][BulkEven] = BulkSimd<S, false, BulkEven>;
  out[0][BulkOdd] = BulkSimd<S, false, BulkOdd>;
  out[0][BulkGrey] = BulkSimd<S, false, BulkGrey>;
  out[1][BulkEven] = BulkSimd<S, true, BulkEven>;
  out[1][BulkOdd] = BulkSimd<S, true, BulkOdd>;
  out[1][BulkGrey] = BulkSimd<S, true, BulkGrey>;
}

template <int... S>
SimdBulkTable MakeSimdTable(const char* name, std::integer_sequence<int, S...>) {
  SimdBulkTable table{};
  table.name = name;
  (FillSimd<S>(table.bulk[S]), ...);
  return table;
}
