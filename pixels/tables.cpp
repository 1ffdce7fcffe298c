// Builds the colour tables from their formulas and the per-format pack
// tables. Divisions by 32768 truncate toward zero, as C++ integer division
// does.
#include "pixels/tables.h"

#include <cstring>

namespace {

// BT.601 studio range (luma 16-235, chroma 16-240), as x/32768 factors.
constexpr int kLumaScale = 38154;  // 1.164
constexpr int kBlueFromU = 66101;  // 2.017
constexpr int kGreenFromU = 12837; // 0.392
constexpr int kGreenFromV = 26639; // 0.813
constexpr int kRedFromV = 52299;   // 1.596

uint32_t BothHalves(int v) {
  uint32_t low = static_cast<uint16_t>(v);
  return low | low << 16;
}

ColourTables BuildColourTables() {
  ColourTables t{};
  for (int i = 0; i < 256; ++i) {
    int d = i - 16;
    d = d < 0 ? 0 : (d > 219 ? 219 : d);
    t.ytab[i] = static_cast<uint8_t>(d * kLumaScale / 32768);
    t.bu[i] = static_cast<int16_t>(kBlueFromU * (i - 128) / 32768);
    t.gu[i] = static_cast<int16_t>(kGreenFromU * (128 - i) / 32768);
    t.gv[i] = static_cast<int16_t>(kGreenFromV * (128 - i) / 32768);
    t.rv[i] = static_cast<int16_t>(kRedFromV * (i - 128) / 32768);
    t.bu2[i] = BothHalves(t.bu[i]);
    t.gu2[i] = BothHalves(t.gu[i]);
    t.gv2[i] = BothHalves(t.gv[i]);
    t.rv2[i] = BothHalves(t.rv[i]);
    int g = i <= 16 ? 0 : (i >= 235 ? 255 : 255 * (i - 16) / 219);
    t.grey8[i] = static_cast<uint8_t>(g);
    t.grey32[i] = static_cast<uint32_t>(g) * 0x010101u;
  }
  for (int i = -kClampLow; i < kClampSize - kClampLow; ++i)
    t.clampStore[i + kClampLow] = static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
  for (int i = 0; i < 256; ++i) t.yBase[i] = t.clamp() + t.ytab[i];
  return t;
}

struct FormatLayout {
  PackField field[3];  // blue, green, red
  uint16_t unit, greyCoefficient, greyLimit;
};

// 9538 = 31/219 * 65536 rounded so that y = 235 gives 31; 4769 likewise 15.
bool LayoutFor(int format, FormatLayout& out) {
  switch (format) {
    case 7: out = {{{4, 0}, {4, 4}, {4, 8}}, 0x0111, 4769, 15}; return true;
    case 8:
    case 9: out = {{{5, 0}, {5, 5}, {5, 10}}, 0x0421, 9538, 31}; return true;
    case 10: out = {{{5, 0}, {6, 5}, {5, 11}}, 0x0841, 9538, 31}; return true;
    // The six-bit formats use the layouts of the surfaces the display reports
    // under these codes: red 6 bits at the top.
    case 11: out = {{{5, 0}, {5, 5}, {6, 10}}, 0x0821, 9538, 31}; return true;
    case 12: out = {{{4, 0}, {6, 4}, {6, 10}}, 0x1041, 4769, 15}; return true;
    default: return false;
  }
}

}  // namespace

const ColourTables& PixelColourTables() {
  static const ColourTables tables = BuildColourTables();
  return tables;
}

void PackTablesPrepare(PackTables& t, int format) {
  if (format == -1 || format == t.format) return;
  t.format = format;
  FormatLayout layout;
  if (!LayoutFor(format, layout)) {
    // Not a 16-bit format: packers write nothing; the SIMD constants keep
    // their previous values (nothing reads them for such a format).
    std::memset(t.field, 0, sizeof t.field);
    std::memset(t.packStore, 0, sizeof t.packStore);
    std::memset(t.grey16, 0, sizeof t.grey16);
    std::memset(t.grey16x2, 0, sizeof t.grey16x2);
  } else {
    for (int c = 0; c < 3; ++c) {
      t.field[c] = layout.field[c];
      int bits = layout.field[c].bits, shift = layout.field[c].shift;
      int full = ((1 << bits) - 1) << shift;
      for (int i = -kClampLow; i < kClampSize - kClampLow; ++i) {
        int v = i < 0 ? 0 : (i > 255 ? full : (i >> (8 - bits)) << shift);
        t.packStore[c][i + kClampLow] = static_cast<uint16_t>(v);
      }
    }
    const ColourTables& colour = PixelColourTables();
    for (int y = 0; y < 256; ++y) {
      int g = colour.grey8[y];
      uint16_t p = static_cast<uint16_t>(t.pack(0)[g] | t.pack(1)[g] | t.pack(2)[g]);
      t.grey16[y] = p;
      t.grey16x2[y] = p | static_cast<uint32_t>(p) << 16;
    }
    t.unit = layout.unit;
    t.greyCoefficient = layout.greyCoefficient;
    t.greyLimit = layout.greyLimit;
  }
  for (int a = 0; a < 256; ++a) t.alpha4[a] = static_cast<uint16_t>((a & 0xF0) << 8);
}
