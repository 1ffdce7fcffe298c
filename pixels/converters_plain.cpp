// The plain converters (table arithmetic), the reference converters of the
// SIMD path's arithmetic, and the converter set records.
//
// Every set has one template body per role; the set's SetInfo decides at
// compile time what a pixel looks like. The lead-in, few-pixels and
// single-row converters are shared by both paths and use the tables, so on
// the SIMD path only whole groups get the SIMD arithmetic.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pixels/converters.h"
#include "platform/platform.h"

namespace {

template <int S>
constexpr SetInfo kInfo = kSetInfo[S];

template <int S>
uint32_t AlphaPart(const PackTables& pack, int a) {
  switch (kInfo<S>.alpha) {
    case AlphaKind::Full: return static_cast<uint32_t>(a) << 24;
    case AlphaKind::Nibble: return pack.alpha4[a];
    case AlphaKind::Bit: return static_cast<uint32_t>(a >> 7) << 15;
    default: return 0;
  }
}

template <int S>
uint32_t Rgb(int r, int g, int b) {
  return kInfo<S>.redLow ? (r | g << 8 | b << 16) : (b | g << 8 | r << 16);
}

// One pixel with the table arithmetic. For 24/32-bit sets the value is the
// 32-bit word in the set's byte order; for 16-bit sets the 16-bit pixel.
template <int S>
uint32_t PlainColour(const CopyContext& c, int y, int u, int v, int a) {
  const ColourTables& t = *c.colour;
  int base = t.ytab[y];
  int rt = base + t.rv[v], gt = base + t.gu[u] + t.gv[v], bt = base + t.bu[u];
  if constexpr (kInfo<S>.kind == PixelKind::Rgb16) {
    const PackTables& p = *c.pack;
    return p.pack(2)[rt] | p.pack(1)[gt] | p.pack(0)[bt] | AlphaPart<S>(p, a);
  } else {
    const uint8_t* clamp = t.clamp();
    return Rgb<S>(clamp[rt], clamp[gt], clamp[bt]) | AlphaPart<S>(*c.pack, a);
  }
}

template <int S>
uint32_t PlainGrey(const CopyContext& c, int y, int a) {
  if constexpr (kInfo<S>.kind == PixelKind::Rgb16)
    return c.pack->grey16[y] | AlphaPart<S>(*c.pack, a);
  else
    return c.colour->grey32[y] | AlphaPart<S>(*c.pack, a);
}

template <int S>
uint32_t Pack16(const PackTables& p, int r, int g, int b) {
  auto field = [&](int ch, int v) { return (v >> (8 - p.field[ch].bits)) << p.field[ch].shift; };
  return static_cast<uint32_t>(field(2, r) | field(1, g) | field(0, b));
}

// One pixel with the SIMD path's arithmetic (Y' without upper limit,
// saturating 16-bit lanes).
template <int S>
uint32_t SimdColour(const CopyContext& c, int y, int u, int v, int a) {
  const ColourTables& t = *c.colour;
  int yp = PixelLumaSimd(y);
  auto lane = [](uint32_t both) { return static_cast<int>(static_cast<int16_t>(both & 0xFFFF)); };
  int r = PixelLimitSimd(yp + lane(t.rv2[v]));
  int g = PixelLimitSimd(yp + lane(t.gu2[u]) + lane(t.gv2[v]));
  int b = PixelLimitSimd(yp + lane(t.bu2[u]));
  if constexpr (kInfo<S>.kind == PixelKind::Rgb16)
    return Pack16<S>(*c.pack, r, g, b) | AlphaPart<S>(*c.pack, a);
  else
    return Rgb<S>(r, g, b) | AlphaPart<S>(*c.pack, a);
}

template <int S>
uint32_t SimdGrey(const CopyContext& c, int y, int a) {
  if constexpr (kInfo<S>.kind == PixelKind::Rgb16) {
    const PackTables& p = *c.pack;
    int d = y > 16 ? y - 16 : 0;
    int g = (d * p.greyCoefficient) >> 16;
    if (g > p.greyLimit) g = p.greyLimit;
    return static_cast<uint32_t>(g * p.unit) | AlphaPart<S>(p, a);
  } else {
    int g = PixelLimitSimd(PixelLumaSimd(y));
    return static_cast<uint32_t>(g) * 0x010101u | AlphaPart<S>(*c.pack, a);
  }
}

// Writes one pixel (twice side by side when Doubled) and advances d.
template <int S, bool Doubled>
void Put(uint8_t*& d, uint32_t px) {
  constexpr int bpp = kInfo<S>.bytesPerPixel;
  for (int k = 0; k < (Doubled ? 2 : 1); ++k) {
    std::memcpy(d, &px, bpp);  // little-endian: the low bytes in order
    d += bpp;
  }
}

// Writes one pixel pair of the YUY2/UYVY sets.
template <int S, bool Doubled>
void PutPair(uint8_t*& d, int y0, int y1, int u, int v) {
  auto quad = [&](int a, int b) {
    uint8_t q[4];
    if (kInfo<S>.kind == PixelKind::Yuy2) {
      q[0] = uint8_t(a); q[1] = uint8_t(u); q[2] = uint8_t(b); q[3] = uint8_t(v);
    } else {
      q[0] = uint8_t(u); q[1] = uint8_t(a); q[2] = uint8_t(v); q[3] = uint8_t(b);
    }
    std::memcpy(d, q, 4);
    d += 4;
  };
  if (Doubled) {
    quad(y0, y0);
    quad(y1, y1);
  } else {
    quad(y0, y1);
  }
}

template <int S>
constexpr bool kPairs = kInfo<S>.kind == PixelKind::Yuy2 || kInfo<S>.kind == PixelKind::Uyvy;
template <int S>
constexpr bool kHasAlpha = kInfo<S>.alpha != AlphaKind::None;

// Bulk converter body: n pixels of both rows. Odd-x variants start in the
// middle of a chroma pair: pixel i uses chroma (i + 1) / 2.
template <int S, bool Doubled, int Variant, bool Simd>
void BulkScalar(CopyContext& c, int groups) {
  const int n = groups * 4;
  if constexpr (kPairs<S>) {
    for (int r = 0; r < 2; ++r) {
      for (int i = 0; i + 1 < n; i += 2) {
        int u = Variant == BulkGrey ? 0x80 : c.u[i / 2], v = Variant == BulkGrey ? 0x80 : c.v[i / 2];
        PutPair<S, Doubled>(c.dest[r], c.luma[r][i], c.luma[r][i + 1], u, v);
      }
      c.luma[r] += n;
    }
  } else {
    for (int r = 0; r < 2; ++r) {
      const uint8_t* alpha = c.alpha[r];
      for (int i = 0; i < n; ++i) {
        int a = kHasAlpha<S> ? alpha[i] : 0;
        int y = c.luma[r][i];
        uint32_t px;
        if constexpr (Variant == BulkGrey) {
          px = Simd ? SimdGrey<S>(c, y, a) : PlainGrey<S>(c, y, a);
        } else {
          int k = Variant == BulkOdd ? (i + 1) / 2 : i / 2;
          px = Simd ? SimdColour<S>(c, y, c.u[k], c.v[k], a) : PlainColour<S>(c, y, c.u[k], c.v[k], a);
        }
        Put<S, Doubled>(c.dest[r], px);
      }
      c.luma[r] += n;
      if constexpr (kHasAlpha<S>) c.alpha[r] += n;
    }
  }
  c.u += n / 2;
  c.v += n / 2;
}

// Row converter body: count pixels of Rows rows (1: single row, 2: the
// pair), table arithmetic; TwoRows also writes each pixel one pitch lower.
template <int S, bool Doubled, bool Grey, bool TwoRows, int Rows>
int RowConvert(CopyContext& c, int count, int sx) {
  if constexpr (kPairs<S>) {
    // Pairs share one chroma sample; a count below 2 writes nothing.
    for (int i = 0; i + 1 < count; i += 2) {
      int u = Grey ? 0x80 : *c.u, v = Grey ? 0x80 : *c.v;
      for (int r = 0; r < Rows; ++r) {
        uint8_t* at = c.dest[r];
        PutPair<S, Doubled>(c.dest[r], c.luma[r][0], c.luma[r][1], u, v);
        if (TwoRows) {
          uint8_t* below = at + c.pitch;
          PutPair<S, Doubled>(below, c.luma[r][0], c.luma[r][1], u, v);
        }
        c.luma[r] += 2;
      }
      ++c.u;
      ++c.v;
    }
    return sx + count;
  } else {
    for (int i = 0; i < count; ++i, ++sx) {
      for (int r = 0; r < Rows; ++r) {
        int a = kHasAlpha<S> ? *c.alpha[r] : 0;
        uint32_t px = Grey ? PlainGrey<S>(c, *c.luma[r], a) : PlainColour<S>(c, *c.luma[r], *c.u, *c.v, a);
        uint8_t* at = c.dest[r];
        Put<S, Doubled>(c.dest[r], px);
        if (TwoRows) {
          uint8_t* below = at + c.pitch;
          Put<S, Doubled>(below, px);
        }
        ++c.luma[r];
        if constexpr (kHasAlpha<S>) ++c.alpha[r];
      }
      if (sx & 1) {
        ++c.u;
        ++c.v;
      }
    }
    return sx;
  }
}

template <int S, bool Simd>
void FillBulk(BulkConverter (&out)[2][kBulkVariants]) {
  out[0][BulkEven] = BulkScalar<S, false, BulkEven, Simd>;
  out[0][BulkOdd] = BulkScalar<S, false, BulkOdd, Simd>;
  out[0][BulkGrey] = BulkScalar<S, false, BulkGrey, Simd>;
  out[1][BulkEven] = BulkScalar<S, true, BulkEven, Simd>;
  out[1][BulkOdd] = BulkScalar<S, true, BulkOdd, Simd>;
  out[1][BulkGrey] = BulkScalar<S, true, BulkGrey, Simd>;
}

template <int S, bool TwoRows, bool Doubled, bool Grey>
RowPair MakeRows() {
  return {RowConvert<S, Doubled, Grey, TwoRows, 1>, RowConvert<S, Doubled, Grey, TwoRows, 2>};
}

template <int S>
ConverterSet MakeSet(const SimdBulkTable* simd) {
  ConverterSet set{};
  set.id = S;
  set.bytesPerPixel = kInfo<S>.bytesPerPixel;
  BulkConverter plain[2][kBulkVariants];
  FillBulk<S, false>(plain);
  for (int d = 0; d < 2; ++d) {
    for (int v = 0; v < kBulkVariants; ++v) {
      set.bulk[0][d][v] = {2, plain[d][v]};
      // The SIMD grey converters of the RGB sets and the SIMD colour ones of
      // the YUY2/UYVY sets work on 8-pixel groups.
      int log2 = (kPairs<S> ? v != BulkGrey : v == BulkGrey) ? 3 : 2;
      set.bulk[1][d][v] = {log2, simd ? simd->bulk[S][d][v] : plain[d][v]};
    }
  }
  set.rows[0][0][0] = MakeRows<S, false, false, false>();
  set.rows[0][0][1] = MakeRows<S, false, false, true>();
  set.rows[0][1][0] = MakeRows<S, false, true, false>();
  set.rows[0][1][1] = MakeRows<S, false, true, true>();
  set.rows[1][0][0] = MakeRows<S, true, false, false>();
  set.rows[1][0][1] = MakeRows<S, true, false, true>();
  set.rows[1][1][0] = MakeRows<S, true, true, false>();
  set.rows[1][1][1] = MakeRows<S, true, true, true>();
  return set;
}

template <int... S>
ConverterSet MakeSetById(int id, const SimdBulkTable* simd, std::integer_sequence<int, S...>) {
  ConverterSet result{};
  ((id == S ? (result = MakeSet<S>(simd), 0) : 0), ...);
  return result;
}

template <int... S>
SimdBulkTable MakeReference(std::integer_sequence<int, S...>) {
  SimdBulkTable table{};
  table.name = "reference";
  (FillBulk<S, true>(table.bulk[S]), ...);
  return table;
}

const SimdBulkTable* ChooseSimd() {
  const uint32_t cpu = PlatformCpuFeatures();
  if ((cpu & CpuAvx2) && PixelBulkAvx2()) return PixelBulkAvx2();
  if (cpu & CpuSse2) return PixelBulkSse2();
  return nullptr;
}

}  // namespace

const SimdBulkTable& PixelBulkReference() {
  static const SimdBulkTable table = MakeReference(std::make_integer_sequence<int, kConverterSetCount>());
  return table;
}

const SimdBulkTable* PixelBulkChosen() {
  static const SimdBulkTable* chosen = ChooseSimd();
  return chosen;
}

ConverterSet PixelConverterSetWith(int id, const SimdBulkTable* simd) {
  return MakeSetById(id, simd, std::make_integer_sequence<int, kConverterSetCount>());
}

const ConverterSet& PixelConverterSet(int id) {
  struct All {
    ConverterSet sets[kConverterSetCount];
    All() {
      for (int i = 0; i < kConverterSetCount; ++i) sets[i] = PixelConverterSetWith(i, PixelBulkChosen());
    }
  };
  static const All all;
  return all.sets[id];
}
