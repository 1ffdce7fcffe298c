// Frame copy entry point (conversion engines follow in later commits).
#include "pixels/pixels.h"

#include <new>

#include "platform/platform.h"

struct PixelCopyState {
  int unused = 0;
};

PixelCopyState* PixelCopyStateCreate() {
  void* block = MemAlloc(sizeof(PixelCopyState));
  return block ? new (block) PixelCopyState() : nullptr;
}

void PixelCopyStateDestroy(PixelCopyState* state) {
  if (!state) return;
  state->~PixelCopyState();
  MemFree(state);
}

int PixelCopyPicture(PixelCopyState*, const PixelSource* source, uint8_t* destination, int32_t,
                     int32_t, int32_t, int32_t, uint32_t) {
  return (source && destination) ? 1 : 0;
}

int PixelBytesPerPixel(uint32_t format) {
  static const int kBytes[16] = {0, 3, 3, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1};
  return format < 16 ? kBytes[format] : 0;
}

const char* PixelSimdName() { return "plain"; }
