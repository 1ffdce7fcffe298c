// Reads the virtual X server's screen back (kept apart from the tests: the
// X headers define names that clash with the test framework's).
#pragma once

#include <cstdint>
#include <vector>

struct X11Image {
  std::vector<uint32_t> pixels;  // row by row, as the server holds them
  uint32_t masks[3];             // red, green, blue
};

// 1 when an X server answers on $DISPLAY.
bool X11Available();
int X11Depth();
// The pixels of a screen rectangle after the server has done every request.
bool X11Read(int x, int y, int width, int height, X11Image* image);
