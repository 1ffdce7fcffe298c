// A scripted screen with one visible window, for the display tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "display/display.h"
#include "platform/display_testing.h"

inline TestDisplayConfig Depth(int32_t bits) {
  TestDisplayConfig c;
  c.bitsPerPixel = bits;
  switch (bits) {
    case 8: c.format = {0, 8, 0, 0, 0, 0}; break;
    case 15: c.format = {0, 16, 0x7C00, 0x03E0, 0x001F, 0}; c.bitsPerPixel = 16; break;
    case 16: c.format = {0, 16, 0xF800, 0x07E0, 0x001F, 0}; break;
    case 24: c.format = {0, 24, 0xFF0000, 0xFF00, 0xFF, 0}; break;
    default: c.format = {0, 32, 0xFF0000, 0xFF00, 0xFF, 0}; break;
  }
  return c;
}

// Window at (100, 50) whose 320x240 client area starts at (104, 73).
struct Screen {
  TestDisplay display;
  DisplayWindow* window;
  explicit Screen(TestDisplayConfig config = Depth(16)) : display(std::move(config)) {
    window = PlatformDisplay().windowCreate("test", 320, 240, 7);
    PlatformDisplay().windowPlace(window, 100, 50, 328, 267);
    PlatformDisplay().windowShow(window, 1);
    display.clearLog();
  }
  ~Screen() { PlatformDisplay().windowDestroy(window); }
  // Objects besides the window.
  int leftovers() const { return display.liveObjects() - 1; }
};

// Writes a recognisable picture into a locked buffer: pixel (x, y) gets
// bytes derived from its position, rows in picture order at bits/pitch
// with the bottom-up convention of the frame copy.
inline void FillPicture(BlitBuffer* b, int32_t bytesPerPixel, uint32_t seed = 0) {
  uint8_t* top = b->bits;
  if (b->pitch < 0) top += static_cast<int64_t>(b->height - 1) * -static_cast<int64_t>(b->pitch);
  for (int32_t y = 0; y < b->height; ++y) {
    for (int32_t x = 0; x < b->width; ++x) {
      uint32_t v = (static_cast<uint32_t>(x) * 7 + static_cast<uint32_t>(y) * 131 + seed) | 0x01010101u;
      std::memcpy(top + static_cast<int64_t>(y) * b->pitch + static_cast<int64_t>(x) * bytesPerPixel, &v,
                  bytesPerPixel);
    }
  }
}

inline uint32_t PictureValue(int32_t x, int32_t y, int32_t bytesPerPixel, uint32_t seed = 0) {
  uint32_t v = (static_cast<uint32_t>(x) * 7 + static_cast<uint32_t>(y) * 131 + seed) | 0x01010101u;
  return bytesPerPixel == 4 ? v : v & ((1u << (8 * bytesPerPixel)) - 1);
}
