// The copy engines and the per-movie copy state (internal to pixels/ and
// its tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixels/converters.h"
#include "pixels/pixels.h"
#include "pixels/tables.h"

// The three planes of one picture: luma, then the red-difference plane (V),
// then the blue-difference plane (U), chroma rows lumaStride / 2 apart.
struct PicturePlanes {
  const uint8_t* luma;
  const uint8_t* firstChroma;
  const uint8_t* secondChroma;
};

// Choice words per set, indexed simd * 4 + doubledWidth * 2 + grey.
inline constexpr int kChoiceWords = 8;

struct PixelCopyState {
  PixelCopyState();
  ~PixelCopyState();
  PixelCopyState(const PixelCopyState&) = delete;
  PixelCopyState& operator=(const PixelCopyState&) = delete;

  PackTables pack;
  const SimdBulkTable* simd;  // null: the plain path only
  ConverterSet sets[kConverterSetCount];
  int cycleCounter = 0;       // 0 not probed, 1 usable, -1 none: no timing
  // Line-doubling choice (bit 0 decided, bit 1 next timed variant is the
  // first, bits 2-7 counter, bits 8-31 cycles of the first variant).
  uint32_t doublingChoice[kConverterSetCount][kChoiceWords] = {};
  // Lead-in alignment choice (bit 0 decided, bit 1 variant, bit 2 timing,
  // bits 3-7 counter, bits 8-31 cycles of the first variant).
  uint32_t alignChoice[kConverterSetCount][kChoiceWords] = {};
  uint8_t* scratch = nullptr;  // two rows of scratchRowBytes
  size_t scratchRowBytes = 0;
  bool scratchUnavailable = false;  // the last allocation attempt failed
};

// Probes the cycle counter once and prepares the pack tables for a format.
void PrepareColourTables(PixelCopyState& state, int surfaceFormat);

// Replaces the SIMD bulk converters a state uses (null: plain only).
void PixelCopyStateUseSimd(PixelCopyState& state, const SimdBulkTable* simd);
// Turns the measured choices' timing off (deterministic strategy: dest
// lead-in, convert and copy) or back on.
void PixelCopyStateSetTiming(PixelCopyState& state, bool enabled);

// Converts rows sourceY ... sourceY + height - 1, columns sourceX ... of the
// picture to destination pixel (x, y). YUY2/UYVY sets adjust the geometry
// to whole pixel pairs first.
void FullPictureCopy(PixelCopyState& state, uint8_t* destination, int x, int y, ptrdiff_t pitch,
                     const PicturePlanes& picture, int sourceX, int sourceY, int width, int height,
                     int lumaStride, int lumaRows, uint32_t copyFlags, const uint8_t* alphaPlane,
                     const ConverterSet& set);

// Converts the 16x16 areas whose map byte is set, plus the right and bottom
// strips that are not whole areas.
void ChangedAreaCopy(PixelCopyState& state, uint8_t* destination, int x, int y, ptrdiff_t pitch,
                     const uint8_t* changeMap, int mapColumns, const PicturePlanes& picture, int width,
                     int height, int lumaStride, int lumaRows, uint32_t copyFlags, const uint8_t* alphaPlane,
                     const ConverterSet& set);

// Copies the planes into a three-plane Y, V, U surface without conversion.
// A negative pitch lays each plane bottom-up within its own area.
void PlanarCopy(uint8_t* destination, int x, int y, ptrdiff_t pitch, int destinationHeight,
                const PicturePlanes& picture, int sourceX, int sourceY, int width, int height, int lumaStride,
                int lumaRows, uint32_t copyFlags);

// The converter set a format uses, given whether the movie has alpha; -1
// for codes without one (0 and 15).
int PixelSetForFormat(int surfaceFormat, bool hasAlpha);
