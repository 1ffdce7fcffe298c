// The frame copy entry point: merges the movie's flags, prepares the
// tables, places the picture for a bottom-up buffer and picks the engine.
#include <cstring>
#include <new>

#include "pixels/engine.h"
#include "platform/platform.h"

PixelCopyState* PixelCopyStateCreate() {
  void* block = MemAlloc(sizeof(PixelCopyState));
  return block ? new (block) PixelCopyState() : nullptr;
}

void PixelCopyStateDestroy(PixelCopyState* state) {
  if (!state) return;
  state->~PixelCopyState();
  MemFree(state);
}

namespace {

bool SourceUsable(const PixelSource& s) {
  return s.luma && s.firstChroma && s.secondChroma && s.width > 0 && s.height > 0 && s.lumaStride >= s.width &&
         s.lumaRows >= s.height && s.lumaStride % 2 == 0;
}

// Whole when no area is marked unchanged: the map's leading non-zero bytes
// reach blockCount (the engine keeps a zero byte there).
bool ChangeMapAllSet(const PixelSource& s) {
  if (!s.changeMap || s.blockCount <= 0 || s.mapColumns <= 0) return true;
  // A map too small to cover the picture cannot steer a changed-area copy.
  if (s.mapColumns * 16 < s.width || s.blockCount < s.mapColumns * ((s.height + 15) / 16)) return true;
  return std::memchr(s.changeMap, 0, static_cast<size_t>(s.blockCount)) == nullptr;
}

}  // namespace

int PixelCopyPicture(PixelCopyState* state, const PixelSource* source, uint8_t* destination, int32_t pitch,
                     int32_t destinationHeight, int32_t x, int32_t y, uint32_t copyFlags) {
  if (!source || !destination) return 0;
  static PixelCopyState processState;
  PixelCopyState& st = state ? *state : processState;
  const PixelSource& src = *source;
  if (!SourceUsable(src) || x < 0 || y < 0) return 0;
  copyFlags |= src.openFlags & CopyFromOpenFlags;
  const int format = static_cast<int>(copyFlags & CopyFormatMask);
  if (format == FormatNone) return 1;
  PrepareColourTables(st, format);
  const PicturePlanes picture{src.luma, src.firstChroma, src.secondChroma};

  if (format == FormatYv12) {
    if (pitch < 0 && y >= destinationHeight) return 0;
    PlanarCopy(destination, x, y, pitch, destinationHeight, picture, 0, 0, src.width, src.height, src.lumaStride,
               src.lumaRows, copyFlags);
    return 1;
  }
  if (pitch < 0) {
    // The destination then addresses the top row of the picture's place,
    // and rows follow at the negative pitch.
    if (y >= destinationHeight) return 0;
    destination += static_cast<ptrdiff_t>(-pitch) * (destinationHeight - y - 1);
    y = 0;
  }
  const int setId = PixelSetForFormat(format, src.alpha != nullptr);
  const ConverterSet& set = st.sets[setId];
  const uint8_t* alpha = kSetInfo[setId].alpha != AlphaKind::None ? src.alpha : nullptr;
  // Pixel pairs cannot land on an odd destination x area by area.
  const bool pairsAtOddX = (setId == SetYuy2 || setId == SetUyvy) && (x & 1);
  if ((copyFlags & CopyWholePicture) || ChangeMapAllSet(src) || pairsAtOddX) {
    FullPictureCopy(st, destination, x, y, pitch, picture, 0, 0, src.width, src.height, src.lumaStride, src.lumaRows,
                    copyFlags, alpha, set);
  } else {
    ChangedAreaCopy(st, destination, x, y, pitch, src.changeMap, src.mapColumns, picture, src.width, src.height,
                    src.lumaStride, src.lumaRows, copyFlags, alpha, set);
  }
  return 1;
}

int PixelBytesPerPixel(uint32_t format) {
  static const int kBytes[16] = {0, 3, 3, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1};
  return format < 16 ? kBytes[format] : 0;
}

const char* PixelSimdName() {
  const SimdBulkTable* simd = PixelBulkChosen();
  return simd ? simd->name : "plain";
}
