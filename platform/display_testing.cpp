// The scripted display back-end: every operation works on memory owned by
// the installed TestDisplay and appends a line to its call log.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/display_testing.h"

// The handle types stay incomplete: each back-end casts its own objects.
struct TestDisplayDevice {
  // Only the address matters: DdCreate allocates one per device, DdRelease deletes it, and
  // devices_ counts the ones alive.
  int unused;
};
// Holds the window that ClipperSetWindow attached; ClipArea limits blits and fills on a primary
// surface to that window's client area.
struct TestDisplayClipper {
  DisplayWindow* window = nullptr;
};
// memory holds pitch times |height| bytes, where pitch is the row size rounded up to a multiple of
// 4 bytes, as DibCreate computes it.
struct TestDisplayDib {
  std::vector<uint8_t> memory;
  DisplayDibInfo info;
  int32_t pitch;
};

// x and y are the top-left of the outer frame on screen, while the client size leaves out the
// configured frame widths, so WindowGetRect adds those widths back.
struct TestDisplay::Window {
  int32_t x = 0, y = 0, clientWidth = 0, clientHeight = 0;
  // probe marks windows made by ProbeWindowCreate so that destroying one logs differently;
  // minimised hides a window even while visible is set.
  bool visible = false, minimised = false, probe = false;
  // WindowCreate also stores 1 when it is handed a zero cursor.
  DisplayCursor cursor = 1;
};

// info.memory points at own for offscreen and overlay surfaces, but at the display's screen_ for a
// primary surface, so locking a primary surface hands out the screen itself.
struct TestDisplay::Surface {
  TestSurfaceInfo info = {};
  std::vector<uint8_t> own;
  // For primary surfaces setMode rewrites this on every mode change, so it always matches the
  // current mode.
  DisplayPixelFormat format = {};
  TestDisplayClipper* clipper = nullptr;
};

// Set only by the constructor and cleared by the destructor, so every back-end operation needs a
// live TestDisplay.
TestDisplay* TestDisplay::current = nullptr;

namespace {

// Every operation reaches the installed display through this, with no null check.
TestDisplay& T() { return *TestDisplay::current; }

// Formats a rectangle for the call log, e.g. {1,2,3,4} becomes "(1,2,3,4)".
std::string RectText(const DisplayRect* r) {
  if (!r) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "(%d,%d,%d,%d)", r->left, r->top, r->right, r->bottom);
  return text;
}

// The desktop depth keeps the configured desktop format. Other depths get a fixed format: depth 15
// is stored in 16 bits with narrower masks than 16, and any depth not listed falls to the 32-bit
// entry.
DisplayPixelFormat FormatOfDepth(int32_t bits, const DisplayPixelFormat& desktop) {
  if (bits == static_cast<int32_t>(desktop.bitCount)) return desktop;
  switch (bits) {
    case 8: return {0, 8, 0, 0, 0, 0};
    case 15: return {0, 16, 0x7C00, 0x03E0, 0x001F, 0};
    case 16: return {0, 16, 0xF800, 0x07E0, 0x001F, 0};
    case 24: return {0, 24, 0xFF0000, 0xFF00, 0xFF, 0};
    default: return {0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
  }
}

// These casts are only meaningful on handles made by this file, since each handle is one of the
// structs above reinterpreted.
TestDisplay::Window* W(DisplayWindow* w) { return reinterpret_cast<TestDisplay::Window*>(w); }
TestDisplay::Surface* S(DisplaySurface* s) { return reinterpret_cast<TestDisplay::Surface*>(s); }
TestDisplayClipper* C(DisplayClipper* c) { return reinterpret_cast<TestDisplayClipper*>(c); }
TestDisplayDib* D(DisplayDib* d) { return reinterpret_cast<TestDisplayDib*>(d); }
DisplayWindow* AsWindow(TestDisplay::Window* w) { return reinterpret_cast<DisplayWindow*>(w); }
DisplaySurface* AsSurface(TestDisplay::Surface* s) { return reinterpret_cast<DisplaySurface*>(s); }

// Reads and writes n-byte little-endian pixel values.
uint32_t ReadPixel(const uint8_t* p, int32_t bytes) {
  uint32_t v = 0;
  // Byte i fills bits 8i to 8i+7, so bytes {0x34, 0x12} read as 0x1234.
  for (int32_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
void WritePixel(uint8_t* p, int32_t bytes, uint32_t v) {
  // Only the low bytes-many bytes of v are stored; any higher bits are dropped.
  for (int32_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The screen rectangle a blit onto the primary surface may touch: the
// screen, cut to the clipper's window client area when there is one.
DisplayRect ClipArea(TestDisplayClipper* clipper) {
  // Starts as the whole screen in the current mode, not the desktop size.
  DisplayRect area = {0, 0, T().screenWidth(), T().screenHeight()};
  if (clipper && clipper->window) {
    TestDisplay::Window* w = W(clipper->window);
    // The client area's screen origin is the window position plus the left and top frame widths.
    int32_t cx = w->x + T().config_.frameLeft, cy = w->y + T().config_.frameTop;
    area.left = std::max(area.left, cx);
    area.top = std::max(area.top, cy);
    // Cutting with min and max keeps only the on-screen part of the window. A window wholly off
    // screen leaves right <= left, so callers' loops run zero times.
    area.right = std::min(area.right, cx + w->clientWidth);
    area.bottom = std::min(area.bottom, cy + w->clientHeight);
  }
  return area;
}

// Nearest-neighbour copy of source pixels (bytes per pixel equal; top row
// and signed pitch) into the screen rectangle dest, limited to area.
void StretchToScreen(const DisplayRect& dest, const uint8_t* top, int32_t pitch, const DisplayRect& src,
                     const DisplayRect& area) {
  // Pixel size comes from the current mode, so the source must use the same size; both callers
  // check the bit count before calling.
  int32_t bpp = T().bytesPerPixel();
  int64_t dw = dest.right - dest.left, dh = dest.bottom - dest.top;
  int64_t sw = src.right - src.left, sh = src.bottom - src.top;
  // An empty or inverted rectangle on either side copies nothing, which also keeps dh and dw from
  // being zero divisors below.
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  // Rows run only over the overlap of dest and area, so pixels outside the screen or client area
  // are never written.
  for (int32_t y = std::max(dest.top, area.top); y < std::min(dest.bottom, area.bottom); ++y) {
    // Each dest row maps back by scaling its offset: dest height 4 over source height 2 gives
    // source rows 0,0,1,1. The 64-bit product cannot overflow for int32 sizes.
    int64_t sy = src.top + (y - dest.top) * sh / dh;
    for (int32_t x = std::max(dest.left, area.left); x < std::min(dest.right, area.right); ++x) {
      int64_t sx = src.left + (x - dest.left) * sw / dw;
      // A negative pitch walks upward in memory from the top row, which is how bottom-up sources
      // are read.
      std::memcpy(T().screenAt(x, y), top + sy * pitch + sx * bpp, bpp);
    }
  }
}

// A surface's top row and signed pitch, as a lock gives them.
bool IsRgbBottomUp(const TestDisplay::Surface* s);
// A bottom-up RGB surface keeps its top row last, so the result points there with a negated pitch:
// height 3 and pitch 16 give base+32 and pitch -16.
const uint8_t* SurfaceTop(const TestDisplay::Surface* s, int32_t* pitch) {
  uint8_t* base = s->info.memory->data();
  if (IsRgbBottomUp(s)) {
    *pitch = -s->info.pitch;
    return base + static_cast<size_t>(s->info.height - 1) * s->info.pitch;
  }
  *pitch = s->info.pitch;
  return base;
}

// ---- windows

DisplayWindow* WindowCreate(const char* title, int32_t width, int32_t height, DisplayCursor cursor) {
  // A new window starts hidden at 0,0 with the given client size, and the title is not used.
  // windows_ owns it, so the handle stays valid until WindowDestroy.
  auto w = std::make_unique<TestDisplay::Window>();
  w->clientWidth = width;
  w->clientHeight = height;
  w->cursor = cursor ? cursor : 1;
  T().note("windowCreate " + std::to_string(width) + "x" + std::to_string(height));
  T().windows_.push_back(std::move(w));
  return AsWindow(T().windows_.back().get());
}

void WindowDestroy(DisplayWindow* window) {
  auto& v = T().windows_;
  // Logged before erasing, because the probe flag lives in the window about to be freed.
  T().note(W(window)->probe ? "probeWindowDestroy" : "windowDestroy");
  // Erasing destroys the owned Window, so the handle must not be used afterwards.
  v.erase(std::remove_if(v.begin(), v.end(), [&](auto& w) { return AsWindow(w.get()) == window; }), v.end());
}

void WindowPlace(DisplayWindow* window, int32_t x, int32_t y, int32_t width, int32_t height) {
  TestDisplay::Window* w = W(window);
  const TestDisplayConfig& c = T().config_;
  w->x = x;
  w->y = y;
  // The given size is the outer frame, and the client size is that minus the frame widths, clamped
  // at 0: width 100 with frames of 4 and 4 leaves 92.
  w->clientWidth = std::max(0, width - c.frameLeft - c.frameRight);
  w->clientHeight = std::max(0, height - c.frameTop - c.frameBottom);
  T().note("windowPlace " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
           std::to_string(height));
}

void WindowShow(DisplayWindow* window, int32_t show) {
  // Showing also clears minimised, while hiding leaves minimised as it was.
  W(window)->visible = show != 0;
  if (show) W(window)->minimised = false;
}

void WindowMinimise(DisplayWindow* window) { W(window)->minimised = true; }

// A window counts as visible only when it is shown and not minimised.
int32_t WindowIsVisible(DisplayWindow* window) { return W(window)->visible && !W(window)->minimised; }

// Adds the frames back around the client size, which undoes WindowPlace's subtraction unless the
// clamp at 0 applied.
void WindowGetRect(DisplayWindow* window, DisplayRect* rect) {
  TestDisplay::Window* w = W(window);
  const TestDisplayConfig& c = T().config_;
  *rect = {w->x, w->y, w->x + c.frameLeft + w->clientWidth + c.frameRight,
           w->y + c.frameTop + w->clientHeight + c.frameBottom};
}

void WindowGetClientRect(DisplayWindow* window, DisplayRect* rect) {
  *rect = {0, 0, W(window)->clientWidth, W(window)->clientHeight};
}

// Offsets are added to the caller's values, so passing 0,0 gives the client origin on screen, as
// DibStretchBlt does.
void WindowClientToScreen(DisplayWindow* window, int32_t* x, int32_t* y) {
  *x += W(window)->x + T().config_.frameLeft;
  *y += W(window)->y + T().config_.frameTop;
}

DisplayCursor WindowGetCursor(DisplayWindow* window) { return W(window)->cursor; }

int32_t PollEvent(DisplayEvent* event) {
  // Events leave in the order pushEvent queued them. An empty queue returns 0 and leaves *event
  // untouched.
  if (T().events_.empty()) return 0;
  *event = T().events_.front();
  T().events_.pop_front();
  return 1;
}

// Present only logs; drawing already went straight into screen_.
void Present(DisplayWindow*) { T().note("present"); }

// ---- pointer

int32_t CursorShow(int32_t show) {
  // The pointer is visible while the counter is >= 0, and it is drawn or erased only when a call
  // crosses that line. From 0, a hide gives -1 and erases it, and a second hide gives -2 with no
  // redraw.
  TestDisplay& t = T();
  bool wasVisible = t.cursorCounter_ >= 0;
  t.cursorCounter_ += show ? 1 : -1;
  bool visible = t.cursorCounter_ >= 0;
  if (visible != wasVisible) t.pointerDraw(visible);
  // Returns the new counter value, not the visibility.
  return t.cursorCounter_;
}

// The position lives in the config, and only setCursorPos moves it.
void CursorGetPos(int32_t* x, int32_t* y) {
  *x = T().config_.cursorX;
  *y = T().config_.cursorY;
}

// Swaps the stored shape and returns the old one; nothing is redrawn.
DisplayCursor CursorSet(DisplayCursor cursor) {
  DisplayCursor previous = T().cursorShape_;
  T().cursorShape_ = cursor;
  return previous;
}

void CursorGetSize(int32_t* width, int32_t* height) {
  *width = T().config_.cursorWidth;
  *height = T().config_.cursorHeight;
}

// Any mouse setting other than None counts as present.
int32_t MousePresent() { return T().config_.mouse != TestMouse::None; }

// A probe window is visible at once, and its client rectangle is placed without frame offsets.
DisplayWindow* ProbeWindowCreate(int32_t x, int32_t y, int32_t width, int32_t height, DisplayCursor cursor) {
  auto w = std::make_unique<TestDisplay::Window>();
  w->x = x;
  w->y = y;
  w->clientWidth = width;
  w->clientHeight = height;
  w->visible = true;
  w->probe = true;
  w->cursor = cursor;
  T().note("probeWindowCreate " + std::to_string(x) + "," + std::to_string(y));
  T().windows_.push_back(std::move(w));
  return AsWindow(T().windows_.back().get());
}

// Out-of-range reads give 0xFFFFFFFF and out-of-range writes are ignored, both decided in the
// TestDisplay members.
uint32_t ScreenGetPixel(int32_t x, int32_t y) { return T().screenPixel(x, y); }
void ScreenSetPixel(int32_t x, int32_t y, uint32_t value) { T().setScreenPixel(x, y, value); }

// ---- GDI

const TestDisplayMode* FindMode(int32_t width, int32_t height, int32_t bits) {
  // The first configured mode matching all three values wins, with bits compared to bitsPerPixel
  // rather than reportsBits.
  for (const TestDisplayMode& m : T().config_.modes) {
    if (m.width == width && m.height == height && m.bitsPerPixel == bits) return &m;
  }
  return nullptr;
}

int32_t ChangeMode(int32_t width, int32_t height, int32_t bits) {
  T().note("changeMode " + std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(bits));
  // Zero bits keeps the current depth. The call is logged even when no mode matches.
  const TestDisplayMode* m = FindMode(width, height, bits ? bits : T().modeBits_);
  if (!m) return 0;
  // A nonzero reportsBits becomes the mode's depth, which picks its format in setMode, so a mode
  // looked up as 32 bits can report 24.
  T().setMode(m->width, m->height, m->reportsBits ? m->reportsBits : m->bitsPerPixel);
  return 1;
}

void RestoreMode() {
  T().note("restoreMode");
  // Always returns to the configured desktop size and depth, whether or not a mode was changed.
  T().setMode(T().config_.screenWidth, T().config_.screenHeight, T().config_.bitsPerPixel);
}

void ScreenMetrics(int32_t* width, int32_t* height, int32_t* bits) {
  *width = T().modeWidth_;
  *height = T().modeHeight_;
  *bits = T().modeBits_;
}

int32_t ScreenBitmapMasks(uint32_t masks[3]) {
  const DisplayPixelFormat& f = T().modeFormat_;
  // Masks are given only for 16-bit modes whose red mask differs from the 15-bit entry of
  // FormatOfDepth. Otherwise the result is 0 and masks is left untouched.
  if (f.bitCount != 16 || f.redMask == 0x7C00) return 0;
  masks[0] = f.redMask, masks[1] = f.greenMask, masks[2] = f.blueMask;
  return 1;
}

DisplayDib* DibCreate(DisplayWindow*, const DisplayDibInfo* info, void** bits) {
  T().note("dibCreate " + std::to_string(info->width) + "x" + std::to_string(info->height) + " bits " +
           std::to_string(info->bitCount) + " compression " + std::to_string(info->compression));
  *bits = nullptr;
  // bits is cleared first, so on a configured failure the caller gets null twice.
  if (T().config_.dibFails) return nullptr;
  auto* dib = new TestDisplayDib;
  dib->info = *info;
  // The row size is rounded up to 4 bytes: width 5 at 24 bits is 15 bytes, padded to 16.
  dib->pitch = ((info->width * static_cast<int32_t>(info->bitCount) / 8) + 3) & ~3;
  // A negative (top-down) height still gets |height| rows.
  dib->memory.assign(static_cast<size_t>(dib->pitch) * std::abs(info->height), 0xCD);
  *bits = dib->memory.data();
  // dibs_ feeds liveObjects, and DibDestroy decrements it again.
  ++T().dibs_;
  return reinterpret_cast<DisplayDib*>(dib);
}

void DibDestroy(DisplayDib* dib) {
  T().note("dibDestroy");
  delete D(dib);
  --T().dibs_;
}

void DibStretchBlt(DisplayWindow* window, const DisplayRect* dest, DisplayDib* handle, const DisplayRect* src) {
  TestDisplayDib* dib = D(handle);
  T().note("stretchBlt " + RectText(dest) + "<-" + RectText(src));
  // Copies only when the DIB's bit count equals the screen pixel size; otherwise the call is only
  // logged.
  if (static_cast<int32_t>(dib->info.bitCount) != T().bytesPerPixel() * 8) return;
  int32_t ox = 0, oy = 0;
  // Turns the client origin into screen offsets that are added to dest and to the clip area.
  WindowClientToScreen(window, &ox, &oy);
  DisplayRect screenDest = {dest->left + ox, dest->top + oy, dest->right + ox, dest->bottom + oy};
  // Clips to the window's client area, further cut to the screen.
  DisplayRect area = {std::max(0, ox), std::max(0, oy), std::min(T().screenWidth(), ox + W(window)->clientWidth),
                      std::min(T().screenHeight(), oy + W(window)->clientHeight)};
  // Rows are read from the start of memory with positive pitch, whatever the sign of the height.
  StretchToScreen(screenDest, dib->memory.data(), dib->pitch, *src, area);
}

// ---- DirectDraw

int32_t DdLoad() {
  T().note("ddLoad");
  // Reports success unless the configured failure is at the library stage.
  return T().config_.directDrawFailure != TestDirectDrawFailure::Library;
}

DisplayDevice* DdCreate() {
  T().note("ddCreate");
  // The Create failure returns before counting, so liveObjects stays unchanged.
  if (T().config_.directDrawFailure == TestDirectDrawFailure::Create) return nullptr;
  ++T().devices_;
  return reinterpret_cast<DisplayDevice*>(new TestDisplayDevice{});
}

void DdRelease(DisplayDevice* device) {
  T().note("ddRelease");
  // Releasing a device that set a mode puts the desktop mode back, just as going back to the
  // normal cooperative level does.
  if (T().directDrawModeSet_) {
    T().directDrawModeSet_ = false;
    T().setMode(T().config_.screenWidth, T().config_.screenHeight, T().config_.bitsPerPixel);
  }
  delete reinterpret_cast<TestDisplayDevice*>(device);
  --T().devices_;
}

DisplayResult DdSetCooperativeLevel(DisplayDevice*, DisplayWindow*, uint32_t level) {
  T().note("cooperativeLevel " + std::to_string(level));
  if (T().config_.directDrawFailure == TestDirectDrawFailure::CooperativeLevel) return DisplayResult::Failed;
  // Only modes set by DdSetDisplayMode raise the flag, so modes from ChangeMode survive a return
  // to the normal level.
  if (level == kCooperativeNormal && T().directDrawModeSet_) {
    T().directDrawModeSet_ = false;
    T().setMode(T().config_.screenWidth, T().config_.screenHeight, T().config_.bitsPerPixel);
  }
  return DisplayResult::Ok;
}

DisplayResult DdSetDisplayMode(DisplayDevice*, int32_t width, int32_t height, int32_t bits) {
  T().note("ddSetDisplayMode " + std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(bits));
  // Unlike ChangeMode, zero bits is looked up as given rather than replaced by the current depth.
  const TestDisplayMode* m = FindMode(width, height, bits);
  if (!m) return DisplayResult::Failed;
  T().setMode(m->width, m->height, m->reportsBits ? m->reportsBits : m->bitsPerPixel);
  // Marks that DdRelease or the normal cooperative level must restore the desktop mode.
  T().directDrawModeSet_ = true;
  return DisplayResult::Ok;
}

uint32_t DdGetFxCaps(DisplayDevice*) { return T().config_.fxCaps; }

uint32_t FourCcBit(uint32_t fourCC) {
  // Maps the three known codes to their config bits; any other code maps to 0, so the capability
  // test below refuses it.
  return fourCC == kFourCcYv12 ? kTestYv12 : fourCC == kFourCcYuy2 ? kTestYuy2 : fourCC == kFourCcUyvy ? kTestUyvy : 0;
}

DisplaySurface* DdCreateSurface(DisplayDevice*, const DisplaySurfaceDesc* desc) {
  TestDisplay& t = T();
  const TestDisplayConfig& c = t.config_;
  t.note("createSurface caps " + std::to_string(desc->caps) + " " + std::to_string(desc->width) + "x" +
         std::to_string(desc->height) + " fourcc " + std::to_string(desc->fourCC));
  auto s = std::make_unique<TestDisplay::Surface>();
  s->info.caps = desc->caps;
  s->info.fourCC = desc->fourCC;
  // A primary surface takes the current mode's size and format and shares screen_ instead of
  // owning memory.
  if (desc->caps & kSurfacePrimary) {
    // Returning here frees s, so nothing is added to surfaces_.
    if (c.directDrawFailure == TestDirectDrawFailure::Primary) return nullptr;
    s->info.width = t.modeWidth_;
    s->info.height = t.modeHeight_;
    s->format = t.modeFormat_;
    s->info.pitch = t.modeWidth_ * t.bytesPerPixel();
    s->info.memory = &t.screen_;
  } else {
    bool overlay = desc->caps & kSurfaceOverlay;
    if (desc->fourCC) {
      // A FourCC surface needs its bit in the overlay list or the offscreen list, chosen by
      // kSurfaceOverlay.
      if (!(FourCcBit(desc->fourCC) & (overlay ? c.overlayFourCCs : c.offscreenFourCCs))) return nullptr;
    } else if (overlay || !((desc->caps & kSurfaceSystemMemory) ? c.rgbSystemSurfaces : c.rgbVideoSurfaces)) {
      return nullptr;
    }
    s->info.width = desc->width;
    s->info.height = desc->height;
    if (desc->fourCC) {
      // YV12 reports 12 bits per pixel and other FourCCs report 16, with no RGB masks.
      s->format = {desc->fourCC, desc->fourCC == kFourCcYv12 ? 12u : 16u, 0, 0, 0, 0};
    } else {
      // offscreenFormat is used only when its bit count is nonzero; otherwise the surface takes
      // the current mode's format.
      s->format = c.offscreenFormat.bitCount ? c.offscreenFormat : t.modeFormat_;
    }
    size_t bytes;
    if (desc->fourCC == kFourCcYv12) {
      // Even pitch and a spare chroma row for odd sizes.
      s->info.pitch = (desc->width + 1) & ~1;
      // Width 5, height 3: pitch 6 gives 18 luma bytes, then two chroma planes of pitch 3 by 2
      // rows add 12, for 30 in all.
      bytes = static_cast<size_t>(s->info.pitch) * desc->height + static_cast<size_t>(s->info.pitch / 2) *
                                                                          ((desc->height + 1) / 2) * 2;
    } else {
      // At least 1 byte per pixel, so a bit count below 8 still gets storage.
      int32_t bpp = std::max<int32_t>(1, static_cast<int32_t>(s->format.bitCount / 8));
      // The row size is rounded up to 8 bytes: width 5 at 3 bytes is 15, padded to 16.
      s->info.pitch = (desc->width * bpp + 7) & ~7;
      bytes = static_cast<size_t>(s->info.pitch) * desc->height;
    }
    s->own.assign(bytes, 0xCD);  // uninitialised video memory
    s->info.memory = &s->own;
  }
  t.surfaces_.push_back(std::move(s));
  return AsSurface(t.surfaces_.back().get());
}

DisplayClipper* DdCreateClipper(DisplayDevice*) {
  T().note("createClipper");
  if (T().config_.clipperFails) return nullptr;
  ++T().clippers_;
  return reinterpret_cast<DisplayClipper*>(new TestDisplayClipper);
}

// Not logged and not counted; it only records the window for ClipArea.
void ClipperSetWindow(DisplayClipper* clipper, DisplayWindow* window) { C(clipper)->window = window; }

void ClipperRelease(DisplayClipper* clipper) {
  T().note("clipperRelease");
  delete C(clipper);
  --T().clippers_;
}

void SurfaceRelease(DisplaySurface* surface) {
  auto& v = T().surfaces_;
  T().note("surfaceRelease");
  // Freeing a primary surface leaves screen_ intact, since it never owned that memory.
  v.erase(std::remove_if(v.begin(), v.end(), [&](auto& s) { return AsSurface(s.get()) == surface; }), v.end());
}

// The bottomUp setting applies only to RGB surfaces, matching screenAt's flip for the screen;
// FourCC surfaces stay top-down.
bool IsRgbBottomUp(const TestDisplay::Surface* s) { return T().config_.bottomUp && s->info.fourCC == 0; }

DisplayResult SurfaceLock(DisplaySurface* surface, uint8_t** bits, int32_t* pitch) {
  TestDisplay::Surface* s = S(surface);
  T().note("lock");
  *bits = nullptr;
  *pitch = 0;
  // The checks run in order (lost, already locked, injected failure), so a lost or locked surface
  // does not use up a queued lock failure.
  if (s->info.lost) return DisplayResult::Lost;
  if (s->info.locked) return DisplayResult::Failed;
  // Each queued failure makes exactly one lock fail, after which locks succeed again.
  if (T().lockFailures_ > 0) {
    --T().lockFailures_;
    return DisplayResult::Failed;
  }
  s->info.locked = true;
  *bits = const_cast<uint8_t*>(SurfaceTop(s, pitch));
  return DisplayResult::Ok;
}

void SurfaceUnlock(DisplaySurface* surface) {
  T().note("unlock");
  // Clears the flag without checking whether the surface was locked.
  S(surface)->info.locked = false;
}

DisplayResult SurfaceRestore(DisplaySurface* surface) {
  T().note("restore");
  // Queued failures are used up one per call, and lost stays set until a call succeeds.
  if (T().restoreFailures_ > 0) {
    --T().restoreFailures_;
    return DisplayResult::Failed;
  }
  S(surface)->info.lost = false;
  return DisplayResult::Ok;
}

void SurfaceGetPixelFormat(DisplaySurface* surface, DisplayPixelFormat* format) { *format = S(surface)->format; }

void SurfaceSetClipper(DisplaySurface* surface, DisplayClipper* clipper) {
  T().note(clipper ? "setClipper" : "clearClipper");
  S(surface)->clipper = C(clipper);
}

DisplayResult SurfaceBlt(DisplaySurface* dest, const DisplayRect* destRect, DisplaySurface* source,
                         const DisplayRect* sourceRect) {
  TestDisplay::Surface* d = S(dest);
  TestDisplay::Surface* s = S(source);
  T().note("blt " + RectText(destRect) + "<-" + RectText(sourceRect));
  if (d->info.lost || s->info.lost) return DisplayResult::Lost;
  // Only an RGB source onto a primary surface, with the screen's pixel size, is drawn. Every other
  // case reports Ok without touching memory.
  if (!(d->info.caps & kSurfacePrimary) || s->info.fourCC != 0 ||
      s->format.bitCount != static_cast<uint32_t>(T().bytesPerPixel() * 8)) {
    return DisplayResult::Ok;  // only logged: no conversion in this back-end
  }
  int32_t pitch;
  const uint8_t* top = SurfaceTop(s, &pitch);
  // Both rectangles are dereferenced, so a full-surface blit with null rectangles is not handled
  // here.
  StretchToScreen(*destRect, top, pitch, *sourceRect, ClipArea(d->clipper));
  return DisplayResult::Ok;
}

DisplayResult SurfaceColourFill(DisplaySurface* dest, const DisplayRect* rect, uint32_t colour) {
  TestDisplay::Surface* d = S(dest);
  T().note("fill " + RectText(rect) + " " + std::to_string(colour));
  if (d->info.lost) return DisplayResult::Lost;
  DisplayRect area = ClipArea(d->clipper);
  // Writes go straight to screen pixels inside both rect and the clip area, using the mode's pixel
  // size for colour.
  for (int32_t y = std::max(rect->top, area.top); y < std::min(rect->bottom, area.bottom); ++y) {
    for (int32_t x = std::max(rect->left, area.left); x < std::min(rect->right, area.right); ++x) {
      T().setScreenPixel(x, y, colour);
    }
  }
  return DisplayResult::Ok;
}

DisplayResult SurfaceUpdateOverlay(DisplaySurface* overlay, const DisplayRect* source, DisplaySurface*,
                                   const DisplayRect* dest, uint32_t flags, uint32_t colourKey) {
  TestDisplay::Surface* s = S(overlay);
  T().note("updateOverlay " + RectText(source) + "->" + RectText(dest) + " flags " + std::to_string(flags));
  // Stores the overlay request so tests can read it through surfaceInfo; a null rectangle is
  // stored as empty.
  s->info.overlayShown = (flags & kOverlayShow) != 0;
  s->info.overlaySource = source ? *source : DisplayRect{};
  s->info.overlayDest = dest ? *dest : DisplayRect{};
  s->info.overlayKey = colourKey;
  return DisplayResult::Ok;
}

// The constructor installs this table, and the destructor puts the previous one back;
// windowSetMoveFilter is left unset.
const DisplayOps kTestDisplayOps = {
    .windowCreate = WindowCreate,
    .windowDestroy = WindowDestroy,
    .windowPlace = WindowPlace,
    .windowShow = WindowShow,
    .windowMinimise = WindowMinimise,
    .windowIsVisible = WindowIsVisible,
    .windowGetRect = WindowGetRect,
    .windowGetClientRect = WindowGetClientRect,
    .windowClientToScreen = WindowClientToScreen,
    .windowGetCursor = WindowGetCursor,
    .windowSetMoveFilter = nullptr,
    .pollEvent = PollEvent,
    .present = Present,
    .cursorShow = CursorShow,
    .cursorGetPos = CursorGetPos,
    .cursorSet = CursorSet,
    .cursorGetSize = CursorGetSize,
    .mousePresent = MousePresent,
    .probeWindowCreate = ProbeWindowCreate,
    .screenGetPixel = ScreenGetPixel,
    .screenSetPixel = ScreenSetPixel,
    .changeMode = ChangeMode,
    .restoreMode = RestoreMode,
    .screenMetrics = ScreenMetrics,
    .screenBitmapMasks = ScreenBitmapMasks,
    .dibCreate = DibCreate,
    .dibDestroy = DibDestroy,
    .dibStretchBlt = DibStretchBlt,
    .ddLoad = DdLoad,
    .ddCreate = DdCreate,
    .ddRelease = DdRelease,
    .ddSetCooperativeLevel = DdSetCooperativeLevel,
    .ddSetDisplayMode = DdSetDisplayMode,
    .ddGetFxCaps = DdGetFxCaps,
    .ddCreateSurface = DdCreateSurface,
    .ddCreateClipper = DdCreateClipper,
    .clipperSetWindow = ClipperSetWindow,
    .clipperRelease = ClipperRelease,
    .surfaceRelease = SurfaceRelease,
    .surfaceLock = SurfaceLock,
    .surfaceUnlock = SurfaceUnlock,
    .surfaceRestore = SurfaceRestore,
    .surfaceGetPixelFormat = SurfaceGetPixelFormat,
    .surfaceSetClipper = SurfaceSetClipper,
    .surfaceBlt = SurfaceBlt,
    .surfaceColourFill = SurfaceColourFill,
    .surfaceUpdateOverlay = SurfaceUpdateOverlay,
};

}  // namespace

TestDisplay::TestDisplay(TestDisplayConfig config) : config_(std::move(config)) {
  // current is set before anything else, so that the ops installed below reach this object.
  current = this;
  setMode(config_.screenWidth, config_.screenHeight, config_.bitsPerPixel);
  modeFormat_ = config_.format;
  // The screen is sized again for the final format's pixel size and zero-filled.
  screen_.assign(static_cast<size_t>(modeWidth_) * modeHeight_ * bytesPerPixel(), 0);
  // A software pointer is drawn at startup, saving the pixel under it.
  if (config_.mouse == TestMouse::Software) pointerDraw(true);
  // The previous table is kept so the destructor can put it back.
  previous_ = PlatformSetDisplayOps(&kTestDisplayOps);
}

TestDisplay::~TestDisplay() {
  // Restores the earlier table before clearing current, so no installed op still points at a
  // destroyed display.
  PlatformSetDisplayOps(previous_);
  current = nullptr;
}

// At least 1 byte: 8 bits gives 1, 15 and 16 give 2, 24 gives 3.
int32_t TestDisplay::bytesPerPixel() const { return std::max<int32_t>(1, static_cast<int32_t>(modeFormat_.bitCount / 8)); }

void TestDisplay::setMode(int32_t width, int32_t height, int32_t bits) {
  bool same = width == modeWidth_ && height == modeHeight_ && bits == modeBits_;
  modeWidth_ = width;
  modeHeight_ = height;
  modeBits_ = bits;
  modeFormat_ = FormatOfDepth(bits, config_.format);
  // The desktop depth always uses the configured desktop format, even when that format's bit count
  // differs from the depth.
  if (bits == config_.bitsPerPixel) modeFormat_ = config_.format;
  // The screen is cleared only when the mode really changes, so setting the same mode again keeps
  // its pixels.
  if (!same) screen_.assign(static_cast<size_t>(width) * height * bytesPerPixel(), 0);
  // Primary surfaces follow the mode, so later locks and blits see the new size, pitch and format.
  for (auto& s : surfaces_) {
    if (s->info.caps & kSurfacePrimary) {
      s->info.width = width;
      s->info.height = height;
      s->info.pitch = width * bytesPerPixel();
      s->format = modeFormat_;
    }
  }
}

bool TestDisplay::inDesktopMode() const {
  return modeWidth_ == config_.screenWidth && modeHeight_ == config_.screenHeight && modeBits_ == config_.bitsPerPixel;
}

uint8_t* TestDisplay::screenAt(int32_t x, int32_t y) {
  // A bottom-up screen keeps its top row last in memory.
  size_t row = static_cast<size_t>(config_.bottomUp ? modeHeight_ - 1 - y : y);
  // No bounds check here; screenPixel, setScreenPixel and pointerDraw test the range first.
  return &screen_[(row * modeWidth_ + x) * bytesPerPixel()];
}

uint32_t TestDisplay::screenPixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= modeWidth_ || y >= modeHeight_) return 0xFFFFFFFF;
  return ReadPixel(const_cast<TestDisplay*>(this)->screenAt(x, y), bytesPerPixel());
}

void TestDisplay::setScreenPixel(int32_t x, int32_t y, uint32_t value) {
  if (x < 0 || y < 0 || x >= modeWidth_ || y >= modeHeight_) return;
  WritePixel(screenAt(x, y), bytesPerPixel(), value);
}

// A software pointer saves the pixel under it when it appears and puts it
// back when it goes away; it draws itself as 0x55 bytes.
void TestDisplay::pointerDraw(bool visible) {
  if (config_.mouse != TestMouse::Software) return;
  int32_t x = config_.cursorX, y = config_.cursorY;
  // A pointer outside the current mode is neither drawn nor restored.
  if (x < 0 || y < 0 || x >= modeWidth_ || y >= modeHeight_) return;
  int32_t bpp = bytesPerPixel();
  uint8_t* p = screenAt(x, y);
  if (visible) {
    savedUnder_.assign(p, p + bpp);
    std::memset(p, 0x55, bpp);
  } else if (savedUnder_.size() == static_cast<size_t>(bpp)) {
    std::memcpy(p, savedUnder_.data(), bpp);
  }
}

void TestDisplay::setCursorPos(int32_t x, int32_t y) {
  // Erases at the old spot and redraws at the new one only while shown, so the saved pixel always
  // belongs to the pointer's position.
  bool visible = cursorCounter_ >= 0;
  if (visible) pointerDraw(false);
  config_.cursorX = x;
  config_.cursorY = y;
  if (visible) pointerDraw(true);
}

void TestDisplay::setMinimised(DisplayWindow* window, bool minimised) {
  // Changes the state and queues a matching event, which PollEvent hands out later.
  W(window)->minimised = minimised;
  pushEvent({minimised ? DisplayEventKind::Minimised : DisplayEventKind::Restored, window, 0, 0});
}

std::vector<DisplaySurface*> TestDisplay::surfaces() const {
  std::vector<DisplaySurface*> out;
  // Handles come in creation order, with released surfaces left out.
  for (auto& s : surfaces_) out.push_back(AsSurface(s.get()));
  return out;
}

const TestSurfaceInfo* TestDisplay::surfaceInfo(DisplaySurface* surface) const {
  for (auto& s : surfaces_) {
    // Returns null for an unknown handle; the pointer stays valid until that surface is released.
    if (AsSurface(s.get()) == surface) return &s->info;
  }
  return nullptr;
}

int TestDisplay::liveObjects() const {
  // Adds the counted devices, clippers and DIBs to the owned windows and surfaces, so it reaches 0
  // only when everything made has been freed.
  return devices_ + clippers_ + dibs_ + static_cast<int>(windows_.size() + surfaces_.size());
}

void TestDisplay::loseSurfaces() {
  // Every surface, primary included, then reports Lost on lock, blt and fill until SurfaceRestore
  // succeeds for it.
  for (auto& s : surfaces_) s->info.lost = true;
}

int TestDisplay::count(const std::string& prefix) const {
  int n = 0;
  // Counts log lines that begin with prefix: "lock" does not match "unlock", but "window" matches
  // windowCreate, windowDestroy and windowPlace.
  for (const std::string& line : log_) n += line.compare(0, prefix.size(), prefix) == 0;
  return n;
}
