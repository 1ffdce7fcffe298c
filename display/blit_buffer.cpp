// BlitBuffer: opening a surface in one of the ten blitting styles (or the
// first that works), locking it for the frame copy, and putting changed
// rectangles on the screen.
#include <algorithm>
#include <cstring>

#include "display/display.h"
#include "display/display_state.h"
#include "platform/platform.h"

// The DIB header this buffer built, with room for a colour table.
struct BlitDibInfo {
  // Passed to dibCreate by address. ChooseDibFormat writes the three colour masks into it before
  // the call.
  DisplayDibInfo header;
  // Zeroed together with the header in TryDibSection, and freed with it through dibInfo in
  // ReleaseBufferParts.
  uint32_t colours[256];
};

namespace {

// Every call into the platform display layer in this file goes through this one table from
// PlatformDisplay.
const DisplayOps& Ops() { return PlatformDisplay(); }

// Surface format codes, numbered as SurfaceFormatOfLayout returns them (24-bit with red mask
// 0xFF0000 gives 1, 16-bit 5-6-5 gives 10). They are kept in the low bits of BlitBuffer::flags and
// read back through BlitFormatMask.
constexpr uint32_t kFormatRgb24 = 1;
constexpr uint32_t kFormatRgb32 = 3;
constexpr uint32_t kFormatRgb555 = 9;
constexpr uint32_t kFormatRgb565 = 10;
constexpr uint32_t kFormatYuy2 = 13;
constexpr uint32_t kFormatUyvy = 14;
constexpr uint32_t kFormatYv12 = 15;

// Texts for DisplaySetError. BlitBufferOpen empties s.error first, so a non-empty error afterwards
// means one of these was set during the open.
constexpr const char kTextNoDirectDraw[] = "DirectDraw is not available";
constexpr const char kText256Colours[] = "256 color mode not supported.";
constexpr const char kTextNoDib[] = "Unable to create DIBSection.";
constexpr const char kTextVideoMode[] = "Video mode not supported.";
constexpr const char kTextNoStyle[] = "No capable blitting style available.";
constexpr const char kTextSize[] = "Invalid picture size.";
constexpr const char kTextMemory[] = "Out of memory.";

// Only the low four bits index the table. ClearSurfaceMemory handles format 0 itself and never
// looks it up here.
int32_t BytesPerPixelOfFormat(uint32_t format) {
  static constexpr int8_t kBytes[16] = {0, 3, 3, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1};
  return kBytes[format & 15];
}

// The DIB layout for the display's depth: the masks and the SurfaceFormat.
uint32_t ChooseDibFormat(int32_t bytesPerPixel, uint32_t masks[3]) {
  // Three or more bytes use 8-8-8 masks. Exactly 3 gives the packed 24-bit format, and any wider
  // depth gives the 32-bit one.
  if (bytesPerPixel >= 3) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    return bytesPerPixel == 3 ? kFormatRgb24 : kFormatRgb32;
  }
  // At 16 bits the screen bitmap's masks decide: red 0xF800 means 5-6-5. A failed query or any
  // other red mask falls back to 5-5-5.
  uint32_t probe[3] = {0, 0, 0};
  if (Ops().screenBitmapMasks(probe) && probe[0] == 0xF800) {
    masks[0] = 0xF800, masks[1] = 0x07E0, masks[2] = 0x001F;
    return kFormatRgb565;
  }
  masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  return kFormatRgb555;
}

// The DIB section style; b holds what this open acquired so far.
bool TryDibSection(BlitBuffer& b, uint32_t requirement, int32_t changeMode, bool automatic) {
  DisplayState& s = DisplayStateGet();
  // Changes the mode through GDI only if this open has not already done so and DirectDraw is
  // unused or reports no depth. The flag makes ReleaseBufferParts restore the mode.
  if (!b.changedDisplayMode && (s.directDrawRefs == 0 || s.bytesPerPixel == 0)) {
    if (ChangeDisplayModeGdi(b.window, changeMode)) b.changedDisplayMode = 1;
  }
  // Read after the possible mode change, so the DIB matches the depth now in effect.
  int32_t bpp = s.bytesPerPixel;
  // Depths below 2 bytes get no DIB and end with the 256-colour message.
  if (bpp >= 2) {
    auto* info = static_cast<BlitDibInfo*>(MemAlloc(sizeof(BlitDibInfo)));
    if (info) {
      // Zeroing leaves the colour table and any header fields not set below at zero.
      std::memset(info, 0, sizeof *info);
      // Rows padded to 32 bytes; the header's width counts whole pixels.
      int64_t rowBytes = (static_cast<int64_t>(bpp) * b.width + 31) & ~int64_t{31};
      // Pixels per padded row. For example, bpp 3 and width 721 give 2163 bytes, rounded up to
      // 2176, so dibWidth is 725.
      int32_t dibWidth = static_cast<int32_t>(rowBytes / bpp);
      uint32_t format = ChooseDibFormat(bpp, info->header.masks);
      info->header.width = dibWidth;
      info->header.height = -b.height;  // top-down
      info->header.bitCount = static_cast<uint32_t>(8 * bpp);
      // 24-bit uses plain RGB. The 16- and 32-bit layouts need the masks, so they use bitfields.
      info->header.compression = bpp == 3 ? kDibRgb : kDibBitfields;
      void* bits = nullptr;
      DisplayDib* dib = Ops().dibCreate(b.window, &info->header, &bits);
      // Both the handle and the pixel pointer are required. A handle without bits is destroyed
      // below and info is freed.
      if (dib && bits) {
        b.style = StyleDibSection;
        // The DIB is drawn with dibStretchBlt, so every stretch requirement bit is reported as
        // available.
        b.stretchCaps = StretchRequirement;
        b.dibBitmap = dib;
        b.dibBits = static_cast<uint8_t*>(bits);
        // Row bytes rounded up to 4. Continuing the example, 725 × 3 = 2175 gives a pitch of 2176.
        b.dibPitch = static_cast<int32_t>((static_cast<int64_t>(dibWidth) * bpp + 3) & ~int64_t{3});
        b.dibInfo = info;
        // From here b owns info and dib, and ReleaseBufferParts frees both. BlitStretched is set
        // only when a stretch was asked for.
        b.flags = format | (requirement ? BlitStretched : 0);
        return true;
      }
      if (dib) Ops().dibDestroy(dib);
      MemFree(info);
    }
  }
  // Automatic attempts stay silent so a later style can still succeed. A direct request for this
  // style reports why it failed.
  if (!automatic) DisplaySetError(bpp < 2 ? kText256Colours : kTextNoDib);
  return false;
}

// A surface of the given kind, cleared to the black of clearFormat; null
// when it cannot be created or locked.
DisplaySurface* CreateClearedSurface(uint32_t caps, uint32_t fourCC, int32_t width, int32_t height,
                                     uint32_t clearFormat) {
  DisplayState& s = DisplayStateGet();
  DisplaySurfaceDesc desc = {caps, width, height, fourCC};
  DisplaySurface* surface = Ops().ddCreateSurface(s.device, &desc);
  if (!surface) return nullptr;
  uint8_t* top = nullptr;
  int32_t pitch = 0;
  // A surface that cannot be locked is released here, so the caller gets either a usable surface
  // or nothing.
  if (Ops().surfaceLock(surface, &top, &pitch) != DisplayResult::Ok) {
    Ops().surfaceRelease(surface);
    return nullptr;
  }
  // Cleared while locked, then unlocked, so the first frame shown is black instead of stale
  // memory.
  ClearSurfaceMemory(top, clearFormat, pitch, width, height);
  Ops().surfaceUnlock(surface);
  return surface;
}

// Tries one DirectDraw style and fills b on success. It returns false without a message when the
// display lacks a capability, and sets one only for a pixel layout it cannot name.
bool TryDirectDrawStyle(BlitBuffer& b, uint32_t style, uint32_t requirement) {
  DisplayState& s = DisplayStateGet();
  // Both tables are indexed by the style's offset from the first style of its group (YV12, then
  // YUY2, then UYVY). That order must match the style numbering.
  static constexpr uint32_t kFourCc[3] = {kFourCcYv12, kFourCcYuy2, kFourCcUyvy};
  static constexpr uint32_t kClear[3] = {kFormatYv12, kFormatYuy2, kFormatUyvy};
  if (style == StylePrimary) {
    // The primary surface cannot stretch, so any stretch requirement rules it out.
    if (requirement != 0) return false;
    // The copy writes the picture straight onto the screen: it must fit.
    if (b.width > s.screenWidth || b.height > s.screenHeight) return false;
    // A format of 0 (8-bit) fails quietly. A negative value is an unknown layout and is reported.
    int32_t format = SurfaceFormatOfPixelFormat(s.primary);
    if (format == 0) return false;
    if (format < 0) {
      DisplaySetError(kTextVideoMode);
      return false;
    }
    b.flags = static_cast<uint32_t>(format) | BlitDirect;
    b.isPrimary = 1;
    b.surface = s.primary;
    // When set, BlitBufferLock hides the cursor over the picture before writing to the screen.
    b.softwareCursor = ProbeSoftwareCursor(s.primary, Ops().windowGetCursor(b.window));
    b.stretchCaps = 0;
  } else if (style >= StyleYv12Overlay && style <= StyleUyvyOverlay) {
    // Every requested stretch bit must be among the overlay's capabilities.
    if ((requirement & s.overlayCaps) != requirement) return false;
    uint32_t i = style - StyleYv12Overlay;
    DisplaySurface* surface = CreateClearedSurface(kSurfaceOverlay | kSurfaceVideoMemory, kFourCc[i], b.width,
                                                   b.height, kClear[i]);
    if (!surface) return false;
    b.surface = surface;
    b.flags = kClear[i] | BlitDirect;
    b.isOverlay = 1;
    b.stretchCaps = s.overlayCaps;
  } else {
    if ((requirement & s.blitCaps) != requirement) return false;
    DisplaySurface* surface;
    uint32_t format;
    if (style <= StyleUyvyOffscreen) {
      uint32_t i = style - StyleYv12Offscreen;
      surface = CreateClearedSurface(kSurfaceOffscreen | kSurfaceVideoMemory, kFourCc[i], b.width, b.height,
                                     kClear[i]);
      if (!surface) return false;
      format = kClear[i];
    } else {
      // RGB off-screen surfaces are cleared in the screen's layout. When that layout is unknown
      // they are cleared with 0, which makes ClearSurfaceMemory use the display's bytes per pixel.
      uint32_t memory = style == StyleRgbVideoOffscreen ? kSurfaceVideoMemory : kSurfaceSystemMemory;
      int32_t displayFormat = SurfaceFormatOfLayout(s.primaryFormat);
      surface = CreateClearedSurface(kSurfaceOffscreen | memory, 0, b.width, b.height,
                                     displayFormat > 0 ? static_cast<uint32_t>(displayFormat) : 0);
      if (!surface) return false;
      // The surface's own layout decides the copy format. An 8-bit or unknown layout releases the
      // surface just created.
      int32_t own = SurfaceFormatOfPixelFormat(surface);
      if (own <= 0) {
        Ops().surfaceRelease(surface);
        if (own < 0) DisplaySetError(kTextVideoMode);
        return false;
      }
      format = static_cast<uint32_t>(own);
    }
    b.surface = surface;
    b.flags = format | (requirement ? BlitStretched : 0);
    b.isOffscreen = 1;
    b.stretchCaps = s.blitCaps;
  }
  b.style = style;
  return true;
}

// Releases what an open acquired for b: its own surface, DIB section,
// clipper and its display references.
void ReleaseBufferParts(BlitBuffer& b) {
  const DisplayOps& ops = Ops();
  // A visible overlay is hidden before its surface goes, so nothing of it stays on the screen.
  if (b.surface && b.isOverlay) {
    ops.surfaceUpdateOverlay(b.surface, nullptr, DisplayStateGet().primary, nullptr, kOverlayHide, 0);
  }
  // The primary belongs to the shared display state and is never released here.
  if (b.surface && !b.isPrimary) ops.surfaceRelease(b.surface);
  b.surface = nullptr;
  // Each part is nulled after release, so calling this twice releases nothing twice. The display
  // mode is restored last, after the surfaces and clipper are gone.
  if (b.dibBitmap) ops.dibDestroy(b.dibBitmap);
  b.dibBitmap = nullptr;
  if (b.dibInfo) MemFree(b.dibInfo);
  b.dibInfo = nullptr;
  if (b.clipper) ops.clipperRelease(b.clipper);
  b.clipper = nullptr;
  if (b.holdsDirectDraw) ReleaseDirectDraw();
  b.holdsDirectDraw = 0;
  if (b.changedDisplayMode) RestoreDisplayModeGdi();
  b.changedDisplayMode = 0;
}

// Clips r to the picture; false when nothing is left.
bool ClipToPicture(const BlitBuffer& b, const BlitRect& r, BlitRect* out) {
  // Computed in 64 bits so that x + width cannot overflow. For example, {-10, 5, 30, 1000} on
  // 720x480 becomes {0, 5, 20, 475}.
  int64_t left = std::max<int64_t>(r.x, 0);
  int64_t top = std::max<int64_t>(r.y, 0);
  int64_t right = std::min<int64_t>(static_cast<int64_t>(r.x) + r.width, b.width);
  int64_t bottom = std::min<int64_t>(static_cast<int64_t>(r.y) + r.height, b.height);
  if (right <= left || bottom <= top) return false;
  *out = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
  return true;
}

// The destination of picture rectangle r at origin (x, y): both edges come
// from the source edges, so neighbouring rectangles meet without gaps.
DisplayRect ScaleToDest(const BlitBuffer& b, const BlitRect& r, int32_t x, int32_t y) {
  // Each edge is scaled on its own with truncating division. For example, 720 scaled to 1440 maps
  // x 100..150 to origin + 200..300, and the next rectangle's left edge lands on the same value.
  auto sx = [&](int64_t v) { return static_cast<int32_t>(x + v * b.destWidth / b.width); };
  auto sy = [&](int64_t v) { return static_cast<int32_t>(y + v * b.destHeight / b.height); };
  return {sx(r.x), sy(r.y), sx(static_cast<int64_t>(r.x) + r.width), sy(static_cast<int64_t>(r.y) + r.height)};
}

}  // namespace

// Returns a positive format code, 0 for 8-bit palettes, or -1 for any layout not listed.
// Four-character codes are matched first.
int32_t SurfaceFormatOfLayout(const DisplayPixelFormat& f) {
  if (f.fourCC == kFourCcUyvy) return kFormatUyvy;
  if (f.fourCC == kFourCcYv12) return kFormatYv12;
  if (f.fourCC == kFourCcYuy2) return kFormatYuy2;
  if (f.fourCC != 0) return -1;
  switch (f.bitCount) {
    case 8:
      return 0;
    case 24:
      return f.redMask == 0xFF0000 ? 1 : 2;
    case 32:
      if (f.alphaMask != 0) return f.redMask == 0xFF0000 ? 5 : 6;
      return f.redMask == 0xFF0000 ? 3 : 4;
    case 16:
      break;
    default:
      return -1;
  }
  struct Layout {
    uint32_t red, green, blue;
    int32_t alpha;  // -1: any alpha mask, -2: any but 0x8000
    int32_t format;
  };
  static constexpr Layout kLayouts[] = {
      {0xF800, 0x07E0, 0x001F, -1, 10},     {0x7C00, 0x03E0, 0x001F, 0x8000, 8},
      {0x7C00, 0x03E0, 0x001F, -2, 9},      {0xFC00, 0x03E0, 0x001F, -2, 11},
      {0xFC00, 0x03F0, 0x000F, -2, 12},     {0x0F00, 0x00F0, 0x000F, 0xF000, 7},
  };
  // The first match wins, so order matters. 5-5-5 with alpha exactly 0x8000 is format 8, and with
  // any other alpha it is format 9.
  for (const Layout& l : kLayouts) {
    if (f.redMask != l.red || f.greenMask != l.green || f.blueMask != l.blue) continue;
    if (l.alpha == -1 || (l.alpha == -2 && f.alphaMask != 0x8000) ||
        (l.alpha >= 0 && f.alphaMask == static_cast<uint32_t>(l.alpha))) {
      return l.format;
    }
  }
  return -1;
}

int32_t SurfaceFormatOfPixelFormat(DisplaySurface* surface) {
  // Zero-initialised, so if the query leaves it unchanged the bit count of 0 yields -1.
  DisplayPixelFormat format = {};
  Ops().surfaceGetPixelFormat(surface, &format);
  return SurfaceFormatOfLayout(format);
}

void ClearSurfaceMemory(uint8_t* memory, uint32_t format, int32_t pitch, int32_t width, int32_t rows) {
  // A null pointer or an empty picture is skipped.
  if (!memory || width <= 0 || rows <= 0) return;
  switch (format) {
    case kFormatYuy2:
    case kFormatUyvy: {
      // Y 0 with neutral chroma, little-endian words.
      const uint8_t pair[4] = {format == kFormatYuy2 ? uint8_t{0x00} : uint8_t{0x80},
                               format == kFormatYuy2 ? uint8_t{0x80} : uint8_t{0x00},
                               format == kFormatYuy2 ? uint8_t{0x00} : uint8_t{0x80},
                               format == kFormatYuy2 ? uint8_t{0x80} : uint8_t{0x00}};
      for (int32_t y = 0; y < rows; ++y) {
        uint8_t* row = memory + static_cast<int64_t>(y) * pitch;
        for (int32_t x = 0; x < width; ++x) {
          // Each pixel takes two bytes of the four-byte pair. Even x takes bytes 0 and 1, odd x
          // takes bytes 2 and 3.
          row[2 * x] = pair[(x & 1) * 2];
          row[2 * x + 1] = pair[(x & 1) * 2 + 1];
        }
      }
      return;
    }
    case kFormatYv12: {
      // YV12 luma black is 16. The two chroma planes follow the luma rows directly, each with rows
      // / 2 rows of width / 2 bytes at pitch / 2. Odd sizes lose the last half row or column.
      for (int32_t y = 0; y < rows; ++y) std::memset(memory + static_cast<int64_t>(y) * pitch, 16, width);
      uint8_t* chroma = memory + static_cast<int64_t>(rows) * pitch;
      int32_t chromaPitch = pitch / 2;
      for (int32_t plane = 0; plane < 2; ++plane) {
        for (int32_t y = 0; y < rows / 2; ++y) {
          std::memset(chroma + static_cast<int64_t>(y) * chromaPitch, 128, width / 2);
        }
        chroma += static_cast<int64_t>(chromaPitch) * (rows / 2);
      }
      return;
    }
    default: {
      // Every RGB layout's black is all-zero bytes (formats with alpha
      // included: they are cleared like the others).
      int32_t bytes = format == 0 ? DisplayStateGet().bytesPerPixel : BytesPerPixelOfFormat(format);
      for (int32_t y = 0; y < rows; ++y) {
        std::memset(memory + static_cast<int64_t>(y) * pitch, 0, static_cast<size_t>(width) * bytes);
      }
      return;
    }
  }
}

BlitBuffer* BlitBufferOpen(DisplayWindow* window, int32_t width, int32_t height, uint32_t flags) {
  DisplayState& s = DisplayStateGet();
  // Emptied so that the check after the attempts can tell whether any of them left a message.
  s.error[0] = 0;
  if (width <= 0 || height <= 0) {
    DisplaySetError(kTextSize);
    return nullptr;
  }
  uint32_t requirement = flags & StretchRequirement;
  uint32_t style = flags & BlitStyleMask;
  int32_t changeMode = (flags & BlitChangeMode) ? 1 : 0;
  // Style numbers beyond the last listed style are rejected before anything is acquired.
  if (style > StyleRgbSystemOffscreen) {
    DisplaySetError(kTextNoStyle);
    return nullptr;
  }

  BlitBuffer b = {};
  b.width = width;
  b.height = height;
  b.window = window;
  bool obtained = false;
  if (style == StyleDibSection) {
    // For the DIB style, a GDI mode change is tried first. DirectDraw is acquired only if that
    // fails.
    if (ChangeDisplayModeGdi(window, changeMode)) {
      b.changedDisplayMode = 1;
    } else if (AcquireDirectDraw(window, changeMode)) {
      b.holdsDirectDraw = 1;
    }
    obtained = TryDibSection(b, requirement, changeMode, false);
  } else {
    if (AcquireDirectDraw(window, changeMode)) b.holdsDirectDraw = 1;
    if (b.holdsDirectDraw && style == StyleAutomatic) {
      // Automatic mode walks the style numbers in order from primary to system-memory RGB and
      // keeps the first that works. The DIB section is tried along the way.
      for (uint32_t next = StylePrimary; next <= StyleRgbSystemOffscreen && !obtained; ++next) {
        s.error[0] = 0;  // only the last attempt's message survives
        obtained = next == StyleDibSection ? TryDibSection(b, requirement, changeMode, true)
                                           : TryDirectDrawStyle(b, next, requirement);
      }
    } else if (b.holdsDirectDraw) {
      obtained = TryDirectDrawStyle(b, style, requirement);
    } else if (style == StyleAutomatic) {
      obtained = TryDibSection(b, requirement, changeMode, true);
    } else {
      DisplaySetError(kTextNoDirectDraw);
    }
  }
  if (!obtained) {
    if (s.error[0] == 0) {
      // When no attempt explained its failure, a 1 to 8-bit display gets the 256-colour message.
      DisplaySetError(s.bitsPerPixel >= 1 && s.bitsPerPixel <= 8 ? kText256Colours : kTextNoStyle);
    }
    // Anything acquired during the failed attempts is given back.
    ReleaseBufferParts(b);
    return nullptr;
  }

  // Only DirectDraw styles get a clipper. A null clipper is allowed and is checked before use.
  if (b.style != StyleDibSection) b.clipper = Ops().ddCreateClipper(s.device);
  auto* buffer = static_cast<BlitBuffer*>(MemAlloc(sizeof(BlitBuffer)));
  if (!buffer) {
    ReleaseBufferParts(b);
    DisplaySetError(kTextMemory);
    return nullptr;
  }
  b.screenWidth = s.screenWidth;
  b.screenHeight = s.screenHeight;
  b.screenBits = s.bitsPerPixel;
  DisplayRect outer, client;
  Ops().windowGetRect(window, &outer);
  Ops().windowGetClientRect(window, &client);
  int32_t originX = 0, originY = 0;
  Ops().windowClientToScreen(window, &originX, &originY);
  // Offsets from the window's outer corner to its client origin, and the total border sizes, all
  // in screen units.
  b.clientOffsetX = originX - outer.left;
  b.clientOffsetY = originY - outer.top;
  b.frameWidth = (outer.right - outer.left) - (client.right - client.left);
  b.frameHeight = (outer.bottom - outer.top) - (client.bottom - client.top);
  // The destination starts at the picture size, one to one, before BlitBufferSetDestSize runs on
  // the heap copy.
  b.destWidth = width;
  b.destHeight = height;
  *buffer = b;
  // Called on the heap copy, after all of b's fields have been copied in.
  BlitBufferSetPosition(buffer, 0, 0);
  BlitBufferSetDestSize(buffer, width, height);
  if (buffer->clipper) Ops().clipperSetWindow(buffer->clipper, window);
  return buffer;
}

void BlitBufferClose(BlitBuffer* buffer) {
  if (!buffer) return;
  // Unlocks first so a surface is never released while still locked.
  if (buffer->bits) BlitBufferUnlock(buffer);
  ReleaseBufferParts(*buffer);
  std::memset(buffer, 0, sizeof *buffer);
  MemFree(buffer);
}

int32_t BlitBufferLock(BlitBuffer* buffer) {
  if (!buffer || buffer->bits) return 0;  // a second lock is refused
  // DIB style: the lock just hands out the DIB memory, and it fails only when there is none.
  if (!buffer->surface) {
    buffer->bits = buffer->dibBits;
    buffer->pitch = buffer->dibPitch;
    return buffer->bits ? 1 : 0;
  }
  const DisplayOps& ops = Ops();
  DisplayState& s = DisplayStateGet();
  if (buffer->softwareCursor) {
    // The hide count is kept so every exit below, and the unlock, can show the cursor the same
    // number of times.
    buffer->cursorHides = HideCursorOver(nullptr, buffer->screenX, buffer->screenY, buffer->width, buffer->height);
  }
  uint8_t* top = nullptr;
  int32_t pitch = 0;
  if (ops.surfaceLock(buffer->surface, &top, &pitch) != DisplayResult::Ok) {
    // One restore and one more try: a surface that keeps failing must not
    // hold the player in this loop.
    buffer->flags |= BlitRedrawAll;
    if (ops.surfaceRestore(buffer->surface) != DisplayResult::Ok ||
        ops.surfaceLock(buffer->surface, &top, &pitch) != DisplayResult::Ok) {
      ShowCursorTimes(buffer->cursorHides);
      buffer->cursorHides = 0;
      return 0;
    }
  }
  int64_t x = 0, y = 0;
  // The primary lock covers the whole screen. For example, screen position (100, 50) with pitch
  // 5120 and 4 bytes per pixel puts bits 50 × 5120 + 400 bytes past top.
  if (buffer->isPrimary) {
    // The picture must lie wholly on the screen the lock gave.
    if (buffer->screenX < 0 || buffer->screenY < 0 ||
        static_cast<int64_t>(buffer->screenX) + buffer->width > s.screenWidth ||
        static_cast<int64_t>(buffer->screenY) + buffer->height > s.screenHeight) {
      ops.surfaceUnlock(buffer->surface);
      ShowCursorTimes(buffer->cursorHides);
      buffer->cursorHides = 0;
      return 0;
    }
    x = buffer->screenX;
    y = buffer->screenY;
  }
  // With a negative pitch, bits is the picture's lowest-addressed row.
  if (pitch < 0) y += buffer->height - 1;
  buffer->lockedSurface = top;
  buffer->bits = top + y * pitch + x * s.bytesPerPixel;
  buffer->pitch = pitch;
  return 1;
}

int32_t BlitBufferUnlock(BlitBuffer* buffer) {
  if (!buffer) return 0;
  if (buffer->surface) {
    // Calling unlock without a lock is harmless: it clears the state and still returns 1.
    if (buffer->lockedSurface) Ops().surfaceUnlock(buffer->surface);
    buffer->lockedSurface = nullptr;
    ShowCursorTimes(buffer->cursorHides);
    buffer->cursorHides = 0;
    if (buffer->isOverlay) UpdateOverlayPlacement(buffer, 2);
  }
  buffer->bits = nullptr;
  buffer->pitch = 0;
  // The redraw request from a failed lock lasts only until this unlock.
  buffer->flags &= ~BlitRedrawAll;
  // Direct styles need no blit: what was written is shown now.
  if (buffer->flags & BlitDirect) Ops().present(buffer->window);
  return 1;
}

void BlitBufferBlit(BlitBuffer* buffer, const BlitRect* rects, int32_t count) {
  if (!buffer || count <= 0) return;
  const DisplayOps& ops = Ops();
  DisplayState& s = DisplayStateGet();
  const BlitRect whole = {0, 0, buffer->width, buffer->height};
  // A null list means the whole picture as one rectangle.
  if (!rects) {
    rects = &whole;
    count = 1;
  }
  // Overlays are not copied. The colour key is painted on the primary where the overlay should
  // show through, using the buffer's clipper.
  if (buffer->isOverlay) {
    ops.surfaceSetClipper(s.primary, buffer->clipper);
    for (int32_t i = 0; i < count; ++i) {
      DisplayRect key;
      if (rects == &whole) {
        key = {buffer->screenX, buffer->screenY, buffer->screenX + buffer->destWidth,
               buffer->screenY + buffer->destHeight};
      } else {
        BlitRect r;
        // Rectangles wholly outside the picture are skipped.
        if (!ClipToPicture(*buffer, rects[i], &r)) continue;
        key = {buffer->screenX + r.x, buffer->screenY + r.y, buffer->screenX + r.x + r.width,
               buffer->screenY + r.y + r.height};
      }
      ops.surfaceColourFill(s.primary, &key, s.colourKey);
    }
    ops.surfaceSetClipper(s.primary, nullptr);
  } else if (buffer->isOffscreen || buffer->dibBitmap) {
    if (buffer->isOffscreen) ops.surfaceSetClipper(s.primary, buffer->clipper);
    for (int32_t i = 0; i < count; ++i) {
      BlitRect r;
      if (!ClipToPicture(*buffer, rects[i], &r)) continue;
      DisplayRect source = {r.x, r.y, r.x + r.width, r.y + r.height};
      if (buffer->isOffscreen) {
        DisplayRect dest = ScaleToDest(*buffer, r, buffer->screenX, buffer->screenY);
        // A rectangle that scales down to nothing is skipped instead of being blitted with an
        // empty destination.
        if (dest.right > dest.left && dest.bottom > dest.top) ops.surfaceBlt(s.primary, &dest, buffer->surface, &source);
      } else {
        DisplayRect dest = ScaleToDest(*buffer, r, buffer->clientX, buffer->clientY);
        if (dest.right > dest.left && dest.bottom > dest.top) {
          ops.dibStretchBlt(buffer->window, &dest, buffer->dibBitmap, &source);
        }
      }
    }
    if (buffer->isOffscreen) ops.surfaceSetClipper(s.primary, nullptr);
  }
  // Every style presents. For the primary style neither branch runs, so this is the only step.
  ops.present(buffer->window);
}

int32_t BlitBufferClear(BlitBuffer* buffer, uint32_t value) {
  if (!BlitBufferLock(buffer)) return 0;
  uint8_t* top = buffer->bits;
  // Undoes the lock's shift for a negative pitch, so the clear starts at the row the lock returned
  // and steps by pitch.
  if (buffer->pitch < 0) top += static_cast<int64_t>(buffer->height - 1) * -static_cast<int64_t>(buffer->pitch);
  // Clears to the black of the format recorded in flags when the buffer was opened.
  ClearSurfaceMemory(top, buffer->flags & BlitFormatMask, buffer->pitch, buffer->width, buffer->height);
  return BlitBufferUnlock(buffer);
}

const char* BlitBufferStyleName(const BlitBuffer* buffer) {
  static constexpr const char* kNames[11] = {
      "",
      "DirectDraw primary surface",
      "DIB Section",
      "DirectDraw YV12 overlay",
      "DirectDraw YUY2 overlay",
      "DirectDraw UYVY overlay",
      "DirectDraw YV12 off-screen surface",
      "DirectDraw YUY2 off-screen surface",
      "DirectDraw UYVY off-screen surface",
      "DirectDraw RGB off-screen video surface",
      "DirectDraw RGB off-screen system surface",
  };
  // Index 0 and any out-of-range style give the empty name.
  if (!buffer || buffer->style > StyleRgbSystemOffscreen) return "";
  return kNames[buffer->style];
}
