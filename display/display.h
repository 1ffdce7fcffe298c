// The display buffer: the surface a decoded frame is copied into and the way
// it reaches the player's window, in one of ten blitting styles (the visible
// screen, a DIB section, overlays and off-screen surfaces), together with
// display-mode changes, pointer hiding and window tracking. Everything goes
// through the display services of platform/display_device.h.
//
// C-style interface: null or 0 means failure, BlitBufferGetError tells why.
// Player thread only.
#pragma once

#include <cstdint>

#include "pixels/pixels.h"
#include "platform/display_device.h"

enum BlitStyle : uint32_t {
  StyleAutomatic = 0,
  StylePrimary = 1,
  StyleDibSection = 2,
  StyleYv12Overlay = 3,
  StyleYuy2Overlay = 4,
  StyleUyvyOverlay = 5,
  StyleYv12Offscreen = 6,
  StyleYuy2Offscreen = 7,
  StyleUyvyOffscreen = 8,
  StyleRgbVideoOffscreen = 9,
  StyleRgbSystemOffscreen = 10,
};

// BlitBufferOpen flags.
inline constexpr uint32_t BlitStyleMask = 0x0000001F;
inline constexpr uint32_t BlitChangeMode = 0x00800000;
inline constexpr uint32_t StretchRequirement = 0xFF000000;

// StretchRequirement bits (also a style's capability word).
inline constexpr uint32_t StretchWidthEnlargeWhole = 0x80000000;
inline constexpr uint32_t StretchWidthEnlargeFraction = 0x40000000;
inline constexpr uint32_t StretchWidthReduceWhole = 0x20000000;
inline constexpr uint32_t StretchWidthReduceFraction = 0x10000000;
inline constexpr uint32_t StretchHeightEnlargeWhole = 0x08000000;
inline constexpr uint32_t StretchHeightEnlargeFraction = 0x04000000;
inline constexpr uint32_t StretchHeightReduceWhole = 0x02000000;
inline constexpr uint32_t StretchHeightReduceFraction = 0x01000000;

// BlitBuffer flags beside the SurfaceFormat code in bits 0-3. The player
// hands a buffer's flags to the frame copy as its copy flags: the format and
// the whole-picture request are the copy's bits.
inline constexpr uint32_t BlitFormatMask = CopyFormatMask;
inline constexpr uint32_t BlitDirect = 0x04000000;
inline constexpr uint32_t BlitStretched = 0x08000000;
inline constexpr uint32_t BlitRedrawAll = CopyWholePicture;

// Depth codes of the display-mode request.
inline constexpr int32_t DepthAtLeastHighColour = 1;  // 16, 32, 24
inline constexpr int32_t DepthTrueColourFirst = 2;    // 32, 24, 16
inline constexpr int32_t DepthTrueColourOnly = 3;     // 32, 24

struct BlitRect {
  int32_t x, y, width, height;
};

struct BlitDibInfo;  // the DIB header this buffer built

struct BlitBuffer {
  int32_t width, height;
  int32_t windowWidth, windowHeight;
  uint32_t flags;
  uint8_t* bits;
  int32_t pitch;
  int32_t clientOffsetX, clientOffsetY;
  int32_t screenWidth, screenHeight, screenBits;
  int32_t frameWidth, frameHeight;
  uint32_t stretchCaps;
  int32_t destWidth, destHeight;
  DisplaySurface* surface;
  DisplayClipper* clipper;
  int32_t screenX, screenY;
  int32_t clientX, clientY;
  DisplayWindow* window;
  int32_t isOverlay, isOffscreen;
  int32_t overlayShown;
  int32_t softwareCursor;
  int32_t cursorHides;
  uint8_t* lockedSurface;
  uint32_t style;
  int32_t isPrimary;
  int32_t holdsDirectDraw;
  int32_t changedDisplayMode;
  DisplayDib* dibBitmap;
  uint8_t* dibBits;
  int32_t dibPitch;
  BlitDibInfo* dibInfo;
};

// Opens a buffer of width x height for the window in the style and with the
// requirements of flags; the caller owns it until BlitBufferClose. Null on
// failure, with the reason in BlitBufferGetError.
BlitBuffer* BlitBufferOpen(DisplayWindow* window, int32_t width, int32_t height, uint32_t flags);
// Releases the buffer and every display reference it held; null does nothing.
void BlitBufferClose(BlitBuffer* buffer);
// Locks the surface: 1 with bits and pitch set, 0 when it could not be locked.
int32_t BlitBufferLock(BlitBuffer* buffer);
// Unlocks, clears bits, pitch and BlitRedrawAll; shows a direct style's frame.
int32_t BlitBufferUnlock(BlitBuffer* buffer);
// Puts rectangles (picture pixels) on the screen; a null list with a
// positive count shows the whole picture; count 0 does nothing.
void BlitBufferBlit(BlitBuffer* buffer, const BlitRect* rects, int32_t count);
// Moves the destination to (clientX, clientY) of the window's client area.
int32_t BlitBufferSetPosition(BlitBuffer* buffer, int32_t clientX, int32_t clientY);
// Sets the displayed size (0: the screen's); 1 if both dimensions were accepted.
int32_t BlitBufferSetDestSize(BlitBuffer* buffer, int32_t width, int32_t height);
// Adjusts an outer window position so that the picture starts on an 8-byte
// boundary of the screen (and, on the primary surface, stays on it).
void BlitBufferAlignWindowPos(BlitBuffer* buffer, int32_t* x, int32_t* y);
// Fills the picture with the format's black; 0 if the lock failed.
int32_t BlitBufferClear(BlitBuffer* buffer, uint32_t value);
// The name text of the buffer's style.
const char* BlitBufferStyleName(const BlitBuffer* buffer);
// The reason of the last failed open ("" after a successful one).
const char* BlitBufferGetError();
// The SurfaceFormat code of a surface: 0 for 8 bits, -1 for an unknown layout.
int32_t SurfaceFormatOfPixelFormat(DisplaySurface* surface);
// The same from a pixel format record.
int32_t SurfaceFormatOfLayout(const DisplayPixelFormat& format);
// Fills rows of a surface with the black of format, honouring a negative pitch.
void ClearSurfaceMemory(uint8_t* memory, uint32_t format, int32_t pitch, int32_t width, int32_t rows);
// Overlay placement: how 0 keeps the shown state, 1 hides, 2 shows.
void UpdateOverlayPlacement(BlitBuffer* buffer, int32_t how);

// ---- display modes, DirectDraw sharing, pointer

// Stores the display-mode request that the next mode change applies.
void BlitBufferSetDisplayMode(int32_t width, int32_t height, int32_t depthCode);
// The depths a depth code tries, in order; returns how many (0 for none).
int32_t DisplayDepthOrder(int32_t depthCode, int32_t depths[3]);
// Takes a reference on the shared DirectDraw objects; 1 when available.
int32_t AcquireDirectDraw(DisplayWindow* window, int32_t changeMode);
// Drops a reference; the last one releases the objects (and a mode they set).
void ReleaseDirectDraw();
// Applies a pending mode request through GDI and counts a mode user; 0 when
// DirectDraw is in use.
int32_t ChangeDisplayModeGdi(DisplayWindow* window, int32_t changeMode);
// Drops a GDI mode user; the last one restores the desktop mode.
void RestoreDisplayModeGdi();
// Restores every display mode this process changed (exit, signals).
void DisplayRestoreModes();
// 1 if pixels written into the primary surface under the pointer are wiped
// by the pointer's next redraw (a software pointer), else 0.
int32_t ProbeSoftwareCursor(DisplaySurface* primary, DisplayCursor cursor);
// Hides the pointer when it overlaps the rectangle (client coordinates with
// a window, else screen); returns how many hides that took.
int32_t HideCursorOver(DisplayWindow* window, int32_t x, int32_t y, int32_t width, int32_t height);
// Shows the pointer count times.
void ShowCursorTimes(int32_t count);
// The stretch capability word for a device's effect capabilities: overlay 1
// for the overlay table, 0 for the blit table.
uint32_t StretchCapsOfFx(uint32_t fxCaps, int32_t overlay);
// The overlay key colour for the primary surface's pixel format.
uint32_t ColourKeyOfFormat(const DisplayPixelFormat& format);
