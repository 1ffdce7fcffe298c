/*
 * Reads back rectangles of the X root window over one connection that all three functions share.
 * X11Read waits for the server with XSync, then copies the channel masks and each pixel, row by
 * row.
 */
#include "tests/display/x11_reader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

Display* Connection() {
  // Opened once, on the first call; a failed open stays null, and later calls do not retry it.
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

}  // namespace

bool X11Available() { return Connection() != nullptr; }

int X11Depth() { return DefaultDepth(Connection(), DefaultScreen(Connection())); }

bool X11Read(int x, int y, int width, int height, X11Image* out) {
  Display* display = Connection();
  if (!display) return false;
  XSync(display, False);
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
  if (!image) return false;
  out->masks[0] = static_cast<uint32_t>(image->red_mask);
  out->masks[1] = static_cast<uint32_t>(image->green_mask);
  out->masks[2] = static_cast<uint32_t>(image->blue_mask);
  out->pixels.clear();
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) out->pixels.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)));
  }
  XDestroyImage(image);
  return true;
}
