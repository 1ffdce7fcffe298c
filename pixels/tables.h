// Colour tables of the plain converters and the per-format pack tables.
#pragma once

#include <cstdint>

// Offset of index 0 in the tables indexed -258 ... 511: every Ytab value
// plus one chroma term, or plus both green terms, lands in that range.
inline constexpr int kClampLow = 258;
inline constexpr int kClampSize = 258 + 512;

// Built once per process from the BT.601 studio-range coefficients; never
// changed afterwards.
struct ColourTables {
  uint8_t ytab[256];        // trunc(clamp(i - 16, 0, 219) * 38154 / 32768)
  int16_t bu[256];          // trunc(66101 * (i - 128) / 32768)
  int16_t gu[256];          // trunc(12837 * (128 - i) / 32768)
  int16_t gv[256];          // trunc(26639 * (128 - i) / 32768)
  int16_t rv[256];          // trunc(52299 * (i - 128) / 32768)
  uint32_t bu2[256], gu2[256], gv2[256], rv2[256];  // low 16 bits in both halves
  uint8_t clampStore[kClampSize];
  const uint8_t* yBase[256];  // &Clamp[Ytab[i]]: Clamp[Ytab[y] + term] in one lookup
  uint8_t grey8[256];       // floor(255 * (y - 16) / 219), 0 ... 255
  uint32_t grey32[256];     // grey8 * 0x010101

  const uint8_t* clamp() const { return clampStore + kClampLow; }
};

// The process-wide colour tables (built on first use, thread-safe).
const ColourTables& PixelColourTables();

// One destination channel of a 16-bit format: `bits` bits at bit `shift`.
struct PackField {
  uint8_t bits;
  uint8_t shift;
};

// Everything that depends on the destination format: rebuilt when the
// format changes, kept per copy state.
struct PackTables {
  int format = -1;                    // the format these tables were built for
  PackField field[3] = {};            // blue, green, red
  uint16_t packStore[3][kClampSize];  // self-clamping channel packers, per channel
  uint16_t grey16[256];               // grey8 in all three fields
  uint32_t grey16x2[256];             // grey16 in both halves
  uint16_t alpha4[256];               // (a & 0xF0) << 8
  // Constants of the SIMD 16-bit grey: g = min((y - 16) * greyCoefficient >> 16,
  // greyLimit), pixel = g * unit (a 1 at the low bit of each field at the
  // format's coarsest precision).
  uint16_t unit = 0;
  uint16_t greyCoefficient = 0;
  uint16_t greyLimit = 0;

  const uint16_t* pack(int channel) const { return packStore[channel] + kClampLow; }
};

// Rebuilds tables for surfaceFormat unless they already serve it (or the
// format is -1). Formats other than 7-12 get all-zero pack tables.
void PackTablesPrepare(PackTables& tables, int surfaceFormat);

// Y' of the SIMD path: floor(max(y - 16, 0) * 4 * 19077 / 65536), with no
// upper limit on y (y = 255 gives 278).
inline int PixelLumaSimd(int y) {
  int d = y > 16 ? y - 16 : 0;
  return (d * 4 * 19077) >> 16;  // 19077 = 1.164 * 16384
}

// The saturating 16-bit limit of the SIMD path: adds 0x7F00 with signed
// saturation and subtracts it with unsigned saturation, leaving 0 ... 255.
inline int PixelLimitSimd(int v) {
  int t = v + 0x7F00;
  if (t > 0x7FFF) t = 0x7FFF;
  if (t < -0x8000) t = -0x8000;
  int r = (t & 0xFFFF) - 0x7F00;
  return r < 0 ? 0 : r;
}
