// Converter sets: the per-format functions that the copy engines call to
// fill destination rows, and the copy context they read and advance.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixels/tables.h"

// The pointers of one row pair. Converters read from the source pointers
// and write through the destination pointers, advancing all of them past
// what they converted. Both rows of a pair share one chroma row.
struct CopyContext {
  uint8_t* dest[2];
  const uint8_t* luma[2];
  const uint8_t* alpha[2];  // only the alpha sets read or advance these
  const uint8_t* u;         // blue difference
  const uint8_t* v;         // red difference
  ptrdiff_t pitch;          // the caller's pitch: "one row lower" for line doubling
  const ColourTables* colour;
  const PackTables* pack;
};

// Converts groups * 4 pixels of both rows of the pair.
using BulkConverter = void (*)(CopyContext& c, int groups);
// Converts count pixels starting at source x (one or both rows, depending on
// the role) and returns sourceX + count. Chroma steps after every odd x.
using RowConverter = int (*)(CopyContext& c, int count, int sourceX);

enum ConverterSetId {
  SetRgb24A, SetRgb24B, SetRgb32A, SetRgb32B, SetRgb32AlphaA, SetRgb32AlphaB,
  SetRgb16, SetRgb16Alpha4, SetRgb16Alpha1, SetYuy2, SetUyvy, kConverterSetCount
};

enum BulkVariant { BulkEven, BulkOdd, BulkGrey, kBulkVariants };

struct BulkEntry {
  int groupLog2;  // 2: groups of 4 pixels, 3: groups of 8 (counts of 4 must be even)
  BulkConverter convert;
};

struct RowPair {
  RowConverter single;  // first row of the pair only
  RowConverter few;     // both rows of the pair
};

// One per set. bulk[mmx][doubledWidth][variant]; rows[twoRows][doubledWidth][grey],
// where twoRows converters also write each pixel one caller's pitch lower.
struct ConverterSet {
  int id;
  int bytesPerPixel;
  BulkEntry bulk[2][2][kBulkVariants];
  RowPair rows[2][2][2];
};

// The table of SIMD-path bulk converters of one instruction set, per set:
// bulk[set][doubledWidth][variant].
struct SimdBulkTable {
  const char* name;
  BulkConverter bulk[kConverterSetCount][2][kBulkVariants];
};

// Plain C++ bulk converters with the SIMD path's arithmetic (the reference
// the SIMD variants must equal byte for byte).
const SimdBulkTable& PixelBulkReference();
// SSE2 and AVX2 variants; null when not built for this target.
const SimdBulkTable* PixelBulkSse2();
const SimdBulkTable* PixelBulkAvx2();
// The variant chosen once for this process: AVX2 when the processor has it,
// else SSE2, else null (plain path only). VEXO_NO_SIMD=1 gives null.
const SimdBulkTable* PixelBulkChosen();

// The converter set of each id, with the chosen SIMD bulk converters.
const ConverterSet& PixelConverterSet(int id);
// The same set with another SIMD table (tests compare the variants).
ConverterSet PixelConverterSetWith(int id, const SimdBulkTable* simd);

// What a set writes, shared by the plain and the SIMD converters.
enum class PixelKind { Rgb24, Rgb32, Rgb16, Yuy2, Uyvy };
enum class AlphaKind { None, Full, Nibble, Bit };  // a << 24, alpha4[a], (a >> 7) << 15

struct SetInfo {
  PixelKind kind;
  bool redLow;     // set B of the 24/32-bit sets: red in the low byte
  AlphaKind alpha;
  int bytesPerPixel;
};

inline constexpr SetInfo kSetInfo[kConverterSetCount] = {
    {PixelKind::Rgb24, false, AlphaKind::None, 3},   {PixelKind::Rgb24, true, AlphaKind::None, 3},
    {PixelKind::Rgb32, false, AlphaKind::None, 4},   {PixelKind::Rgb32, true, AlphaKind::None, 4},
    {PixelKind::Rgb32, false, AlphaKind::Full, 4},   {PixelKind::Rgb32, true, AlphaKind::Full, 4},
    {PixelKind::Rgb16, false, AlphaKind::None, 2},   {PixelKind::Rgb16, false, AlphaKind::Nibble, 2},
    {PixelKind::Rgb16, false, AlphaKind::Bit, 2},    {PixelKind::Yuy2, false, AlphaKind::None, 2},
    {PixelKind::Uyvy, false, AlphaKind::None, 2},
};
