// Process-wide state shared by every BlitBuffer: the DirectDraw objects and
// their reference count, what the display reported, the mode request, the
// GDI mode users, the probe cache and the error text of the last open.
#pragma once

#include <cstdint>

#include "display/display.h"

struct DisplayState {
  uint32_t generation;   // the display back-end this state was built on
  int32_t library;       // 0 not tried, 1 unavailable, 2 loaded
  DisplayDevice* device;
  DisplaySurface* primary;
  int32_t directDrawRefs;
  uint32_t overlayCaps, blitCaps;
  DisplayPixelFormat primaryFormat;
  int32_t bytesPerPixel, bitsPerPixel;
  int32_t screenWidth, screenHeight;
  uint32_t colourKey;
  int32_t modeChanged, gdiUsers;
  int32_t requestWidth, requestHeight, requestDepth;
  int32_t probeCached;
  DisplayCursor probeCursor;
  uint8_t* probeAddress;
  uint32_t probeBits;
  int32_t probeResult;
  int32_t cursorWidth, cursorHeight;  // 0 until read
  char error[96];
};

// The state for the installed back-end (forgotten when another is installed).
DisplayState& DisplayStateGet();
void DisplaySetError(const char* text);
