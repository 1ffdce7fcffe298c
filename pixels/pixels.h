// Pixel conversion: turns one decoded planar YUV 4:2:0 picture (with an
// optional alpha plane) into a caller's buffer in one of fifteen surface
// formats, with doubling, interlacing, grey output and changed-area copies.
//
// The movie engine owns the picture and the lateness decision; it fills a
// PixelSource that describes the current picture and calls PixelCopyPicture.
// Nothing here depends on the engine's records.
#pragma once

#include <cstddef>
#include <cstdint>

// Destination pixel formats: the low four bits of the copy flags.
enum SurfaceFormat : uint32_t {
  FormatNone = 0,
  FormatRgb24 = 1,      // bytes B, G, R
  FormatBgr24 = 2,      // bytes R, G, B
  FormatRgb32 = 3,      // 0x00RRGGBB
  FormatBgr32 = 4,      // 0x00BBGGRR
  FormatArgb32 = 5,     // 0xAARRGGBB (0x00RRGGBB without an alpha plane)
  FormatAbgr32 = 6,     // 0xAABBGGRR (0x00BBGGRR without an alpha plane)
  FormatArgb4444 = 7,   // a 15-12, r 11-8, g 7-4, b 3-0
  FormatArgb1555 = 8,   // a 15, r 14-10, g 9-5, b 4-0
  FormatRgb555 = 9,     // r 14-10, g 9-5, b 4-0
  FormatRgb565 = 10,    // r 15-11, g 10-5, b 4-0
  FormatSixBitA = 11,   // r 15-10 (6 bits), g 9-5, b 4-0
  FormatSixBitB = 12,   // r 15-10 (6 bits), g 9-4 (6 bits), b 3-0
  FormatYuy2 = 13,      // bytes Y0, U, Y1, V per pixel pair
  FormatUyvy = 14,      // bytes U, Y0, V, Y1 per pixel pair
  FormatYv12 = 15,      // three planes: Y, then V, then U
};

// Copy flags (one 32-bit word; other bits are ignored by the copy).
inline constexpr uint32_t CopyFormatMask = 0x0000000F;
inline constexpr uint32_t CopySwapChroma = 0x00010000;   // exchange the chroma planes' roles
inline constexpr uint32_t CopyGrayscale = 0x00020000;    // luma only, chroma neutral
inline constexpr uint32_t CopyNoMmx = 0x00040000;        // plain converters even with SIMD
inline constexpr uint32_t CopyNeverSkip = 0x00080000;    // only the engine's late test reads it
inline constexpr uint32_t CopyScaleMask = 0x70000000;    // ScaleMode << CopyScaleShift
inline constexpr int CopyScaleShift = 28;
inline constexpr uint32_t CopyWholePicture = 0x80000000; // ignore the change map
// The open flags that travel with every copy (scale mode, grey, chroma swap).
inline constexpr uint32_t CopyFromOpenFlags = 0x70030000;

enum ScaleMode : uint32_t {
  ScaleNone = 0,
  ScaleDoubleHeight = 1,
  ScaleInterlaceHeight = 2,
  ScaleDoubleWidth = 3,
  ScaleDoubleBoth = 4,
  ScaleDoubleWidthInterlace = 5,
  ScaleHalfInterlace = 6,
  ScaleForceNone = 7,
};

// What the modes do to the destination (the /A help words modes 4 and 5 the
// other way round; these follow the copy).
constexpr bool ScaleDoublesWidth(uint32_t mode) {
  return mode == ScaleDoubleWidth || mode == ScaleDoubleBoth || mode == ScaleDoubleWidthInterlace;
}
constexpr bool ScaleDoublesHeight(uint32_t mode) {
  return mode == ScaleDoubleHeight || mode == ScaleInterlaceHeight || mode == ScaleDoubleBoth ||
         mode == ScaleDoubleWidthInterlace;
}
// Each converted row goes to two adjacent destination rows.
constexpr bool ScaleWritesRowsTwice(uint32_t mode) { return mode == ScaleDoubleHeight || mode == ScaleDoubleBoth; }
// Each converted row goes to every other destination row of a doubled height.
constexpr bool ScaleInterlacesRows(uint32_t mode) {
  return mode == ScaleInterlaceHeight || mode == ScaleDoubleWidthInterlace;
}
// Alternate destination rows are left as they were.
constexpr bool ScaleLeavesRowsUnwritten(uint32_t mode) {
  return ScaleInterlacesRows(mode) || mode == ScaleHalfInterlace;
}

// The current picture of a movie as the copy sees it. Plane pointers are
// read only; rows of the chroma planes are lumaStride / 2 bytes apart and
// each chroma sample serves 2x2 luma pixels.
struct PixelSource {
  const uint8_t* luma = nullptr;          // lumaStride bytes per row
  const uint8_t* firstChroma = nullptr;   // red difference (V)
  const uint8_t* secondChroma = nullptr;  // blue difference (U)
  const uint8_t* alpha = nullptr;         // lumaStride bytes per row; null: no alpha buffers
  int32_t lumaStride = 0;                 // multiple of 16
  int32_t lumaRows = 0;                   // multiple of 16
  int32_t width = 0, height = 0;          // picture size as stored (before doubling)
  int32_t outputWidth = 0, outputHeight = 0;  // size after the scale mode (destination extent)
  const uint8_t* changeMap = nullptr;     // one byte per 16x16 area; null: always whole
  int32_t mapColumns = 0;                 // map bytes per map row (lumaStride / 16)
  int32_t blockCount = 0;                 // map bytes in use (mapColumns * lumaRows / 16)
  uint32_t openFlags = 0;                 // the movie's open flags; bits 0x70030000 join the copy flags
};

// Per-movie copy state: line-doubling scratch rows, measured strategy
// choices and the pack tables of the last format. One copy at a time.
struct PixelCopyState;

// Allocates a fresh state (MemAlloc); null when memory is short.
PixelCopyState* PixelCopyStateCreate();
// Releases a state and its scratch rows; null does nothing.
void PixelCopyStateDestroy(PixelCopyState* state);

// Converts the picture into destination, whose top-left picture pixel lands
// at pixel (x, y); pitch is the signed distance between rows (negative for a
// bottom-up buffer, where destinationHeight places the top row). The whole
// picture is converted with CopyWholePicture or a change map without a zero
// byte among its first blockCount bytes; otherwise only the changed 16x16
// areas and the strips that are not whole areas. A null state uses one
// process-wide state. Returns 0 when source or destination is null, else 1.
int PixelCopyPicture(PixelCopyState* state, const PixelSource* source, uint8_t* destination,
                     int32_t pitch, int32_t destinationHeight, int32_t x, int32_t y,
                     uint32_t copyFlags);

// Bytes per pixel a format writes (YV12: 1, its luma plane); 0 for codes
// outside 1-15.
int PixelBytesPerPixel(uint32_t surfaceFormat);

// The arithmetic path that copies without CopyNoMmx use on this processor:
// "avx2", "sse2" or "plain" (VEXO_NO_SIMD=1 forces "plain").
const char* PixelSimdName();
