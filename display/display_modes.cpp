// Shared DirectDraw objects, display-mode changes with the depth fallback
// orders, the software-pointer probe, pointer hiding and the tracking of a
// buffer's position, destination size and overlay placement.
#include <cstring>

#include "display/display.h"
#include "display/display_state.h"

namespace {

DisplayState state;

// Each call fetches the platform's table of display operations afresh instead of keeping a copy.
const DisplayOps& Ops() { return PlatformDisplay(); }

// A loop that hides or shows the pointer until the counter crosses zero
// must end even if a back-end's counter never moves.
constexpr int kMaxCursorCalls = 256;

// Lowest set bit of a mask (0 for 0).
uint32_t LowestBit(uint32_t mask) { return mask & (~mask + 1); }

// Rounds the quotient toward negative infinity, where C++ division truncates toward zero:
// FloorDiv(-5, 4) gives q = -1 with remainder -1 and operands of opposite signs, so it returns -2.
// BlitBufferAlignWindowPos needs this so that negative positions round the same way as positive
// ones.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Reads the shared state directly, so s.device and s.primary must already be set;
// AcquireDirectDraw stores both just before calling it. It fills the overlay and blit stretch
// words from one query, plus the primary's format, key colour and screen metrics.
void ReadDisplayCaps() {
  DisplayState& s = state;
  uint32_t fx = Ops().ddGetFxCaps(s.device);
  s.overlayCaps = StretchCapsOfFx(fx, 1);
  s.blitCaps = StretchCapsOfFx(fx, 0);
  Ops().surfaceGetPixelFormat(s.primary, &s.primaryFormat);
  s.bytesPerPixel = static_cast<int32_t>(s.primaryFormat.bitCount / 8);
  s.colourKey = ColourKeyOfFormat(s.primaryFormat);
  Ops().screenMetrics(&s.screenWidth, &s.screenHeight, &s.bitsPerPixel);
}

// A request counts only when width and height are positive and a depth code is present.
int32_t RequestPending() { return state.requestWidth > 0 && state.requestHeight > 0 && state.requestDepth != 0; }

void ClearRequest() { state.requestWidth = state.requestHeight = state.requestDepth = 0; }

}  // namespace

// Every public entry point goes through this. When the platform reports a new generation, all
// cached state (references, mode flags, probe cache, error text) is dropped and rebuilt from zero.
// The helpers above read `state` directly and rely on a caller having passed through here first.
DisplayState& DisplayStateGet() {
  uint32_t generation = PlatformDisplayGeneration();
  if (state.generation != generation) {
    state = DisplayState{};
    state.generation = generation;
  }
  return state;
}

// strncpy leaves no terminator when the text fills the copied length, so the last byte is always
// set to 0. Longer text is cut short.
void DisplaySetError(const char* text) {
  DisplayState& s = DisplayStateGet();
  std::strncpy(s.error, text, sizeof s.error - 1);
  s.error[sizeof s.error - 1] = 0;
}

const char* BlitBufferGetError() { return DisplayStateGet().error; }

// Each effect bit grants requirement bits. An arbitrary stretch or shrink grants both the whole
// and the fraction bits, while the N variants grant only the whole bit. For example, with overlay
// 0 and only kFxBltShrinkXN set, the result is StretchWidthReduceWhole.
uint32_t StretchCapsOfFx(uint32_t fx, int32_t overlay) {
  // effect bit -> requirement bits, for the overlay and the blit tables
  struct Grant {
    uint32_t overlayFx, bltFx, bits;
  };
  static constexpr Grant kGrants[] = {
      {kFxOverlayStretchX, kFxBltStretchX, StretchWidthEnlargeWhole | StretchWidthEnlargeFraction},
      {kFxOverlayStretchXN, kFxBltStretchXN, StretchWidthEnlargeWhole},
      {kFxOverlayShrinkX, kFxBltShrinkX, StretchWidthReduceWhole | StretchWidthReduceFraction},
      {kFxOverlayShrinkXN, kFxBltShrinkXN, StretchWidthReduceWhole},
      {kFxOverlayStretchY, kFxBltStretchY, StretchHeightEnlargeWhole | StretchHeightEnlargeFraction},
      {kFxOverlayStretchYN, kFxBltStretchYN, StretchHeightEnlargeWhole},
      {kFxOverlayShrinkY, kFxBltShrinkY, StretchHeightReduceWhole | StretchHeightReduceFraction},
      {kFxOverlayShrinkYN, kFxBltShrinkYN, StretchHeightReduceWhole},
  };
  uint32_t caps = 0;
  for (const Grant& g : kGrants) {
    if (fx & (overlay ? g.overlayFx : g.bltFx)) caps |= g.bits;
  }
  return caps;
}

uint32_t ColourKeyOfFormat(const DisplayPixelFormat& format) {
  // The darkest magenta the display can show.
  if (format.bitCount <= 8) return 253;
  // LowestBit isolates the weakest step of each channel. For example, a red mask of 0xF800 gives
  // 0x0800, so the sum is the smallest nonzero blue plus the smallest nonzero red.
  return LowestBit(format.blueMask) + LowestBit(format.redMask);
}

// Only stores the request. It takes effect at the next AcquireDirectDraw or ChangeDisplayModeGdi
// called with changeMode set, and either of them clears it.
void BlitBufferSetDisplayMode(int32_t width, int32_t height, int32_t depthCode) {
  DisplayState& s = DisplayStateGet();
  s.requestWidth = width;
  s.requestHeight = height;
  s.requestDepth = depthCode;
}

// The explicit depths 8, 16, 24 and 32 yield a single entry. Any unknown code yields 0 entries, so
// no depth-specific change is attempted.
int32_t DisplayDepthOrder(int32_t depthCode, int32_t depths[3]) {
  switch (depthCode) {
    case 8: case 16: case 24: case 32:
      depths[0] = depthCode;
      return 1;
    case DepthAtLeastHighColour:
      depths[0] = 16, depths[1] = 32, depths[2] = 24;
      return 3;
    case DepthTrueColourFirst:
      depths[0] = 32, depths[1] = 24, depths[2] = 16;
      return 3;
    case DepthTrueColourOnly:
      depths[0] = 32, depths[1] = 24;
      return 2;
    default:
      return 0;
  }
}

// The call is reference counted. When the objects already exist, the count just rises and
// changeMode is ignored, leaving any pending request untouched.
int32_t AcquireDirectDraw(DisplayWindow* window, int32_t changeMode) {
  DisplayState& s = DisplayStateGet();
  if (s.directDrawRefs > 0) {
    ++s.directDrawRefs;
    return 1;
  }
  // The library field remembers the load outcome: 0 not tried, 1 failed, 2 loaded. A failed load
  // is therefore never retried within a generation.
  if (s.library == 0) s.library = Ops().ddLoad() ? 2 : 1;
  if (s.library == 1) return 0;
  DisplayDevice* device = Ops().ddCreate();
  if (!device) return 0;
  int32_t change = changeMode && RequestPending();
  // Exclusive full-screen cooperation is asked for only when a mode change will really be
  // attempted.
  uint32_t level = change ? kCooperativeExclusiveFullScreen : kCooperativeNormal;
  if (Ops().ddSetCooperativeLevel(device, window, level) != DisplayResult::Ok) {
    Ops().ddRelease(device);
    return 0;
  }
  if (change) {
    int32_t depths[3];
    int32_t n = DisplayDepthOrder(s.requestDepth, depths);
    for (int32_t i = 0; i < n; ++i) {
      // A depth whose set call fails is skipped. When a set succeeds but the screen reports
      // another depth, the next depth is tried. If none matches, the last mode that was
      // successfully set stays in place.
      if (Ops().ddSetDisplayMode(device, s.requestWidth, s.requestHeight, depths[i]) != DisplayResult::Ok) continue;
      int32_t w, h, bits;
      Ops().screenMetrics(&w, &h, &bits);
      if (bits == depths[i]) break;
    }
  }
  // From here on the request is cleared even when changeMode was 0, so a stored request is used up
  // by the first successful acquisition.
  ClearRequest();
  DisplaySurfaceDesc desc = {kSurfacePrimary, 0, 0, 0};
  DisplaySurface* primary = Ops().ddCreateSurface(device, &desc);
  if (!primary) {
    // Releasing the object also ends a mode it set.
    Ops().ddRelease(device);
    return 0;
  }
  s.device = device;
  s.primary = primary;
  ReadDisplayCaps();
  s.directDrawRefs = 1;
  return 1;
}

void ReleaseDirectDraw() {
  DisplayState& s = DisplayStateGet();
  if (s.directDrawRefs <= 0) return;
  if (--s.directDrawRefs > 0) return;
  Ops().surfaceRelease(s.primary);
  Ops().ddRelease(s.device);
  s.primary = nullptr;
  s.device = nullptr;
  // The probe cache holds an address inside the primary surface that was just released, so it must
  // not survive.
  s.probeCached = 0;
}

int32_t ChangeDisplayModeGdi(DisplayWindow* window, int32_t changeMode) {
  DisplayState& s = DisplayStateGet();
  // While DirectDraw is held, GDI mode changes are refused, and the call adds no user.
  if (s.directDrawRefs > 0) return 0;
  if (changeMode && RequestPending()) {
    int32_t depths[3];
    int32_t n = DisplayDepthOrder(s.requestDepth, depths);
    int32_t settled = 0;
    for (int32_t i = 0; i < n && !settled; ++i) {
      // Unlike the DirectDraw path, a change that lands on the wrong depth is undone before the
      // next depth is tried. If no depth settles, depth 0 leaves the choice to the platform.
      if (!Ops().changeMode(s.requestWidth, s.requestHeight, depths[i])) continue;
      s.modeChanged = 1;
      int32_t w, h, bits;
      Ops().screenMetrics(&w, &h, &bits);
      if (bits == depths[i]) {
        settled = 1;
      } else {
        Ops().restoreMode();
      }
    }
    if (!settled && Ops().changeMode(s.requestWidth, s.requestHeight, 0)) s.modeChanged = 1;
    ClearRequest();
  }
  Ops().screenMetrics(&s.screenWidth, &s.screenHeight, &s.bitsPerPixel);
  s.bytesPerPixel = s.bitsPerPixel / 8;
  // Every accepted call counts a user, even one that changed nothing, so each must be paired with
  // RestoreDisplayModeGdi.
  ++s.gdiUsers;
  return 1;
}

void RestoreDisplayModeGdi() {
  DisplayState& s = DisplayStateGet();
  if (s.gdiUsers <= 0) return;
  // Only the last user gives the mode back, and only when some call actually changed it.
  if (--s.gdiUsers == 0 && s.modeChanged) {
    s.modeChanged = 0;
    Ops().restoreMode();
  }
}

// The GDI user count is left alone. Later RestoreDisplayModeGdi calls find modeChanged at 0 and do
// nothing more.
void DisplayRestoreModes() {
  DisplayState& s = DisplayStateGet();
  if (s.modeChanged) {
    s.modeChanged = 0;
    Ops().restoreMode();
  }
  // A mode DirectDraw set ends with the object; open buffers keep their
  // references, so only the mode itself is given back here.
  if (s.device) Ops().ddSetCooperativeLevel(s.device, nullptr, kCooperativeNormal);
}

int32_t ProbeSoftwareCursor(DisplaySurface* primary, DisplayCursor cursor) {
  DisplayState& s = DisplayStateGet();
  const DisplayOps& ops = Ops();
  if (!ops.mousePresent()) return 0;
  uint8_t* address = nullptr;
  int32_t pitch = 0;
  // Lock once to learn the address; a lost surface is restored, any other
  // failure means a hardware pointer is assumed.
  for (int attempt = 0;; ++attempt) {
    DisplayResult r = ops.surfaceLock(primary, &address, &pitch);
    if (r == DisplayResult::Ok) break;
    // A lost surface is restored and locked one more time; a second failure, or any other error,
    // returns 0.
    if (r != DisplayResult::Lost || attempt > 0 || ops.surfaceRestore(primary) != DisplayResult::Ok) return 0;
  }
  ops.surfaceUnlock(primary);
  DisplayPixelFormat format;
  ops.surfaceGetPixelFormat(primary, &format);
  // The answer is reused while the cursor, the surface address and the depth are unchanged.
  if (s.probeCached && s.probeCursor == cursor && s.probeAddress == address && s.probeBits == format.bitCount) {
    return s.probeResult;
  }

  int32_t px, py;
  ops.cursorGetPos(&px, &py);
  DisplayWindow* probe = ops.probeWindowCreate(px - 16, py - 16, 32, 32, cursor);
  // Hide the pointer completely, counting the calls, to see the background.
  int32_t hidden = 0;
  // cursorShow returns the display counter, so hiding continues until it goes negative and the
  // pointer is really gone. The background pixel is then read without the pointer over it.
  while (hidden < kMaxCursorCalls) {
    ++hidden;
    if (ops.cursorShow(0) < 0) break;
  }
  // The test flips one byte straight in surface memory with the pointer shown, hides the pointer
  // again and compares. A pixel that reads back as the background means the pointer's redraw
  // restored what it had saved, which points to a software pointer. Otherwise the altered pixel is
  // put back to the background.
  uint32_t background = ops.screenGetPixel(px, py);
  DisplayCursor previous = ops.cursorSet(cursor);
  int32_t shown = 0;
  while (shown < kMaxCursorCalls) {
    ++shown;
    if (ops.cursorShow(1) >= 0) break;
  }

  int32_t result = 0;
  int32_t wrote = 0;
  if (ops.surfaceLock(primary, &address, &pitch) == DisplayResult::Ok) {
    int32_t bytesPerPixel = static_cast<int32_t>(format.bitCount / 8);
    if (px >= 0 && py >= 0 && px < s.screenWidth && py < s.screenHeight && bytesPerPixel > 0) {
      uint8_t* byte = address + static_cast<int64_t>(py) * pitch + static_cast<int64_t>(px) * bytesPerPixel;
      // The complement always differs from what lies there, so a write that
      // survives is always seen.
      *byte = static_cast<uint8_t>(~*byte);
      wrote = 1;
    }
    ops.surfaceUnlock(primary);
  }
  int32_t hiddenAgain = 0;
  while (hiddenAgain < kMaxCursorCalls) {
    ++hiddenAgain;
    if (ops.cursorShow(0) < 0) break;
  }
  if (wrote) {
    if (ops.screenGetPixel(px, py) == background) {
      result = 1;
    } else {
      ops.screenSetPixel(px, py, background);
    }
  }
  if (probe) ops.windowDestroy(probe);
  // Back to the counter the probe found: it hid `hidden` + `hiddenAgain`
  // times and showed `shown` times.
  for (int32_t i = 0; i < hidden + hiddenAgain - shown; ++i) ops.cursorShow(1);
  for (int32_t i = 0; i < shown - hidden - hiddenAgain; ++i) ops.cursorShow(0);
  ops.cursorSet(previous);
  s.probeCached = 1;
  s.probeCursor = cursor;
  s.probeAddress = address;
  s.probeBits = format.bitCount;
  s.probeResult = result;
  return result;
}

int32_t HideCursorOver(DisplayWindow* window, int32_t x, int32_t y, int32_t width, int32_t height) {
  DisplayState& s = DisplayStateGet();
  const DisplayOps& ops = Ops();
  if (window) ops.windowClientToScreen(window, &x, &y);
  // A width of 0 means the pointer size has not been read yet; it is fetched once and kept in the
  // state.
  if (s.cursorWidth == 0) ops.cursorGetSize(&s.cursorWidth, &s.cursorHeight);
  int32_t px, py;
  ops.cursorGetPos(&px, &py);
  // Touching edges do not overlap.
  if (px + s.cursorWidth <= x || x + width <= px || py + s.cursorHeight <= y || y + height <= py) return 0;
  int32_t count = 0;
  while (count < kMaxCursorCalls) {
    ++count;
    if (ops.cursorShow(0) < 0) break;
  }
  // The caller passes this count to ShowCursorTimes to undo exactly these hides.
  return count;
}

void ShowCursorTimes(int32_t count) {
  for (int32_t i = 0; i < count; ++i) Ops().cursorShow(1);
}

int32_t BlitBufferSetPosition(BlitBuffer* buffer, int32_t clientX, int32_t clientY) {
  if (!buffer) return 0;
  int32_t x = 0, y = 0;
  // Converting the client point (0,0) gives the window's screen origin, and the client offset is
  // added to that.
  Ops().windowClientToScreen(buffer->window, &x, &y);
  buffer->screenX = x + clientX;
  buffer->screenY = y + clientY;
  buffer->clientX = clientX;
  buffer->clientY = clientY;
  // Moving the picture invalidates what is on screen, so the next copy redraws the whole picture.
  buffer->flags |= BlitRedrawAll;
  UpdateOverlayPlacement(buffer, 0);
  return 1;
}

void UpdateOverlayPlacement(BlitBuffer* buffer, int32_t how) {
  if (!buffer || !buffer->isOverlay) return;
  DisplayState& s = DisplayStateGet();
  const DisplayOps& ops = Ops();
  // The shown state is recorded before the visibility check, so a hide or show request is
  // remembered even while the window is invisible.
  if (how == 1) buffer->overlayShown = 0;
  if (how == 2) buffer->overlayShown = 1;
  if (ops.windowIsVisible(buffer->window)) {
    DisplayRect source = {0, 0, buffer->width, buffer->height};
    DisplayRect dest = {buffer->screenX, buffer->screenY, buffer->screenX + buffer->destWidth,
                        buffer->screenY + buffer->destHeight};
    // A cut of the destination removes the matching, scaled part of the
    // source, so that what stays on screen keeps its place in the picture.
    auto scaleX = [&](int64_t d) {
      return static_cast<int32_t>(d * buffer->width / (buffer->destWidth > 0 ? buffer->destWidth : 1));
    };
    auto scaleY = [&](int64_t d) {
      return static_cast<int32_t>(d * buffer->height / (buffer->destHeight > 0 ? buffer->destHeight : 1));
    };
    if (dest.left < 0) {
      // For example, with width 320, destWidth 640 and dest.left -100, source.left becomes 100 *
      // 320 / 640 = 50.
      source.left = scaleX(-static_cast<int64_t>(dest.left));
      dest.left = 0;
    }
    if (dest.top < 0) {
      source.top = scaleY(-static_cast<int64_t>(dest.top));
      dest.top = 0;
    }
    if (dest.right > s.screenWidth) {
      source.right -= scaleX(static_cast<int64_t>(dest.right) - s.screenWidth);
      dest.right = s.screenWidth;
    }
    if (dest.bottom > s.screenHeight) {
      source.bottom -= scaleY(static_cast<int64_t>(dest.bottom) - s.screenHeight);
      dest.bottom = s.screenHeight;
    }
    if (source.right > source.left && source.bottom > source.top && dest.right > dest.left &&
        dest.bottom > dest.top) {
      uint32_t flags = (buffer->overlayShown ? kOverlayShow : kOverlayHide) | kOverlayKeyDestOverride;
      ops.surfaceUpdateOverlay(buffer->surface, &source, s.primary, &dest, flags, s.colourKey);
      return;
    }
  }
  // An invisible window, or a rectangle clipped down to nothing, hides the overlay.
  ops.surfaceUpdateOverlay(buffer->surface, nullptr, s.primary, nullptr, kOverlayHide, 0);
}

int32_t BlitBufferSetDestSize(BlitBuffer* buffer, int32_t width, int32_t height) {
  if (!buffer) return 0;
  DisplayState& s = DisplayStateGet();
  if (width == 0) width = s.screenWidth;
  if (height == 0) height = s.screenHeight;
  // bits for: enlarge whole, reduce whole, enlarge fraction, reduce fraction
  auto classify = [](int32_t d, int32_t size, const uint32_t bits[4]) -> uint32_t {
    // A dimension equal to the picture size yields bit 0, which always passes the capability test.
    // Otherwise, 640 against 320 is an enlarge-whole, 160 against 320 a reduce-whole, and 480
    // against 320 an enlarge-fraction.
    if (d == size) return 0;
    if (d % size == 0) return bits[0];
    if (size % d == 0) return bits[1];
    return d > size ? bits[2] : bits[3];
  };
  static constexpr uint32_t kWidthBits[4] = {StretchWidthEnlargeWhole, StretchWidthReduceWhole,
                                             StretchWidthEnlargeFraction, StretchWidthReduceFraction};
  static constexpr uint32_t kHeightBits[4] = {StretchHeightEnlargeWhole, StretchHeightReduceWhole,
                                              StretchHeightEnlargeFraction, StretchHeightReduceFraction};
  int32_t result = 1;
  if (width > 0) {
    uint32_t bit = classify(width, buffer->width, kWidthBits);
    // Every bit the size needs must be present in the buffer's capability word. A rejected
    // dimension keeps its previous destination size but makes the call return 0.
    if ((buffer->stretchCaps & bit) == bit) {
      buffer->destWidth = width;
    } else {
      result = 0;
    }
  } else {
    result = 0;
  }
  if (height > 0) {
    uint32_t bit = classify(height, buffer->height, kHeightBits);
    if ((buffer->stretchCaps & bit) == bit) {
      buffer->destHeight = height;
    } else {
      result = 0;
    }
  } else {
    result = 0;
  }
  // The window size is recomputed from the frame plus whatever destination size is now in effect,
  // whether or not the request was accepted.
  buffer->windowWidth = buffer->frameWidth + buffer->destWidth;
  buffer->windowHeight = buffer->frameHeight + buffer->destHeight;
  return result;
}

void BlitBufferAlignWindowPos(BlitBuffer* buffer, int32_t* x, int32_t* y) {
  if (!buffer || !x || !y) return;
  DisplayState& s = DisplayStateGet();
  int64_t clientX = static_cast<int64_t>(*x) + buffer->clientOffsetX;
  // Counted in pixels: 2 pixels make 8 bytes at 4 bytes each, 8 pixels make 24 bytes (the first
  // multiple of 8 at 3 bytes each), and the remaining depths use 4.
  int64_t align = s.bytesPerPixel == 4 ? 2 : s.bytesPerPixel == 3 ? 8 : 4;
  if (buffer->isPrimary) {
    if (clientX + buffer->width > s.screenWidth) clientX = s.screenWidth - buffer->width;
    if (clientX < 0) clientX = 0;
  }
  // Rounds up to the alignment. For example, with clientX 13 and align 4, FloorDiv(16, 4) * 4
  // gives 16. On the primary surface with a screen 640 wide and a picture 628 wide, 16 + 628
  // exceeds 640, so the next line rounds down to 12 instead.
  int64_t rounded = FloorDiv(clientX + align - 1, align) * align;
  // The primary picture must stay on the screen: round down instead when
  // rounding up would push it past the right edge.
  if (buffer->isPrimary && rounded + buffer->width > s.screenWidth) rounded = FloorDiv(clientX, align) * align;
  *x = static_cast<int32_t>(rounded - buffer->clientOffsetX);
  int64_t clientY = static_cast<int64_t>(*y) + buffer->clientOffsetY;
  if (buffer->isPrimary) {
    if (clientY + buffer->height > s.screenHeight) clientY = s.screenHeight - buffer->height;
    if (clientY < 0) clientY = 0;
  }
  *y = static_cast<int32_t>(clientY - buffer->clientOffsetY);
}
