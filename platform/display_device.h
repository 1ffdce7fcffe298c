// Display services: the window, a DirectDraw-like object with its surfaces
// and clipper, GDI-like mode changes, DIB sections and StretchBlt, and the
// mouse pointer. The operations are shaped after the Win32 calls the display
// buffer was designed around, so that a native back-end could sit beside the
// SDL2 one (platform/display_sdl.cpp) and the scripted test back-end
// (platform/display_testing.h).
//
// Every service goes through the installed table of operations; nothing
// here is thread-safe: the player thread alone uses it.
#pragma once

#include <cstdint>

struct DisplayWindow;   // a top-level window (or the probe's pop-up)
struct DisplayDevice;   // the DirectDraw object
struct DisplaySurface;  // primary, overlay or off-screen surface
struct DisplayClipper;  // clips blits on the primary surface to a window
struct DisplayDib;      // a DIB section selected into a memory DC

// A pointer shape; 0 is none.
using DisplayCursor = uintptr_t;

struct DisplayRect {
  int32_t left, top, right, bottom;
};

// A surface's pixel format: fourCC 0 for RGB surfaces, then the masks.
struct DisplayPixelFormat {
  uint32_t fourCC;
  uint32_t bitCount;
  uint32_t redMask, greenMask, blueMask, alphaMask;
};

enum class DisplayResult : int32_t { Ok = 0, Failed = 1, Lost = 2 };

inline constexpr uint32_t kFourCcYv12 = 0x32315659;
inline constexpr uint32_t kFourCcYuy2 = 0x32595559;
inline constexpr uint32_t kFourCcUyvy = 0x59565955;

// Surface capability bits for DisplayOps::createSurface.
inline constexpr uint32_t kSurfacePrimary = 0x0200;
inline constexpr uint32_t kSurfaceOffscreen = 0x0040;
inline constexpr uint32_t kSurfaceOverlay = 0x0080;
inline constexpr uint32_t kSurfaceSystemMemory = 0x0800;
inline constexpr uint32_t kSurfaceVideoMemory = 0x4000;

struct DisplaySurfaceDesc {
  uint32_t caps;          // kSurface* bits
  int32_t width, height;  // ignored for the primary surface
  uint32_t fourCC;        // 0: the display's pixel format
};

// Cooperative levels.
inline constexpr uint32_t kCooperativeNormal = 0x08;
inline constexpr uint32_t kCooperativeExclusiveFullScreen = 0x11;

// Overlay update flags.
inline constexpr uint32_t kOverlayHide = 0x0200;
inline constexpr uint32_t kOverlayKeyDestOverride = 0x0800;
inline constexpr uint32_t kOverlayShow = 0x4000;

// Effect capability bits the device reports (getFxCaps).
inline constexpr uint32_t kFxBltShrinkX = 0x00000400;
inline constexpr uint32_t kFxBltShrinkXN = 0x00000800;
inline constexpr uint32_t kFxBltShrinkY = 0x00001000;
inline constexpr uint32_t kFxBltShrinkYN = 0x00002000;
inline constexpr uint32_t kFxBltStretchX = 0x00004000;
inline constexpr uint32_t kFxBltStretchXN = 0x00008000;
inline constexpr uint32_t kFxBltStretchY = 0x00010000;
inline constexpr uint32_t kFxBltStretchYN = 0x00020000;
inline constexpr uint32_t kFxOverlayShrinkX = 0x00080000;
inline constexpr uint32_t kFxOverlayShrinkXN = 0x00100000;
inline constexpr uint32_t kFxOverlayShrinkY = 0x00200000;
inline constexpr uint32_t kFxOverlayShrinkYN = 0x00400000;
inline constexpr uint32_t kFxOverlayStretchX = 0x00800000;
inline constexpr uint32_t kFxOverlayStretchXN = 0x01000000;
inline constexpr uint32_t kFxOverlayStretchY = 0x02000000;
inline constexpr uint32_t kFxOverlayStretchYN = 0x04000000;

// A DIB section's header: width in pixels, height negative for top-down,
// compression 0 (plain RGB) or 3 (bit fields, masks used).
inline constexpr uint32_t kDibRgb = 0;
inline constexpr uint32_t kDibBitfields = 3;
struct DisplayDibInfo {
  int32_t width, height;
  uint32_t bitCount;
  uint32_t compression;
  uint32_t masks[3];  // red, green, blue
};

// Window events the display buffer cares about; the player adds its own.
enum class DisplayEventKind : int32_t {
  None = 0,
  Moved,        // x, y: new outer position
  Minimised,
  Restored,
  FocusGained,
  FocusLost,
  Exposed,      // the client area needs repainting
  CloseRequested,
  Quit,         // the process was asked to end (SIGINT, SIGTERM)
  Character,    // x: a typed character code (Enter 13, Esc 27, keypad and repeats too)
  LeftButtonUp, // x, y: client position where the left button was released
  KeyDown,      // x: a key that types no character (kDisplayKeyLeft, kDisplayKeyRight)
};
// Keys of KeyDown events, numbered as the desktop's virtual keys are.
inline constexpr int32_t kDisplayKeyLeft = 0x25;
inline constexpr int32_t kDisplayKeyRight = 0x27;
struct DisplayEvent {
  DisplayEventKind kind;
  DisplayWindow* window;
  int32_t x, y;
};

struct DisplayOps {
  // ---- windows
  // Creates a hidden top-level window whose client area is width x height,
  // with the given pointer shape (0: the arrow). Null on failure.
  DisplayWindow* (*windowCreate)(const char* title, int32_t width, int32_t height, DisplayCursor cursor);
  void (*windowDestroy)(DisplayWindow* window);
  // Moves and sizes the outer rectangle.
  void (*windowPlace)(DisplayWindow* window, int32_t x, int32_t y, int32_t width, int32_t height);
  void (*windowShow)(DisplayWindow* window, int32_t show);
  void (*windowMinimise)(DisplayWindow* window);
  // 1 when shown and not minimised.
  int32_t (*windowIsVisible)(DisplayWindow* window);
  // The outer rectangle in screen coordinates.
  void (*windowGetRect)(DisplayWindow* window, DisplayRect* rect);
  // The client rectangle: (0, 0, width, height).
  void (*windowGetClientRect)(DisplayWindow* window, DisplayRect* rect);
  // Client coordinates to screen coordinates.
  void (*windowClientToScreen)(DisplayWindow* window, int32_t* x, int32_t* y);
  DisplayCursor (*windowGetCursor)(DisplayWindow* window);
  // Has filter see (and change) the outer position of every move of the
  // window before it happens, the user's too; null removes it. Back-ends
  // that learn of moves only afterwards leave this unsupported and report
  // them as Moved events. The filter is called with the context given.
  void (*windowSetMoveFilter)(DisplayWindow* window, void (*filter)(void* context, int32_t* x, int32_t* y),
                              void* context);
  // Takes the next pending event; 1 if there was one.
  int32_t (*pollEvent)(DisplayEvent* event);
  // Shows what was drawn since the last present (nothing to do on a
  // desktop that draws immediately).
  void (*present)(DisplayWindow* window);

  // ---- pointer
  // Adjusts the show counter by +1 or -1 and returns its new value; the
  // pointer is visible while the counter is >= 0.
  int32_t (*cursorShow)(int32_t show);
  void (*cursorGetPos)(int32_t* x, int32_t* y);
  // Sets the pointer shape and returns the previous one.
  DisplayCursor (*cursorSet)(DisplayCursor cursor);
  void (*cursorGetSize)(int32_t* width, int32_t* height);
  int32_t (*mousePresent)();
  // A visible top-most pop-up with the given pointer shape, for the probe.
  DisplayWindow* (*probeWindowCreate)(int32_t x, int32_t y, int32_t width, int32_t height, DisplayCursor cursor);
  // Reads or writes one screen pixel (the display's raw pixel value).
  uint32_t (*screenGetPixel)(int32_t x, int32_t y);
  void (*screenSetPixel)(int32_t x, int32_t y, uint32_t value);

  // ---- GDI
  // Switches to width x height at bitsPerPixel (0: keep the depth); 1 on
  // success. restoreMode goes back to the desktop's own mode.
  int32_t (*changeMode)(int32_t width, int32_t height, int32_t bitsPerPixel);
  void (*restoreMode)();
  // The screen as GDI sees it: size and bits per pixel.
  void (*screenMetrics)(int32_t* width, int32_t* height, int32_t* bitsPerPixel);
  // The layout of a 16-bit compatible bitmap: 1 with the masks when it uses
  // bit fields, 0 for plain 5:5:5.
  int32_t (*screenBitmapMasks)(uint32_t masks[3]);
  // A DIB section selected into a memory DC compatible with the window's;
  // *bits receives its memory. Null on failure.
  DisplayDib* (*dibCreate)(DisplayWindow* window, const DisplayDibInfo* info, void** bits);
  void (*dibDestroy)(DisplayDib* dib);
  // Nearest-neighbour stretch of src (DIB pixels) to dest (client pixels).
  void (*dibStretchBlt)(DisplayWindow* window, const DisplayRect* dest, DisplayDib* dib, const DisplayRect* src);

  // ---- DirectDraw
  // 1 when the library and its entry point exist (asked once per process).
  int32_t (*ddLoad)();
  DisplayDevice* (*ddCreate)();
  void (*ddRelease)(DisplayDevice* device);
  DisplayResult (*ddSetCooperativeLevel)(DisplayDevice* device, DisplayWindow* window, uint32_t level);
  DisplayResult (*ddSetDisplayMode)(DisplayDevice* device, int32_t width, int32_t height, int32_t bitsPerPixel);
  uint32_t (*ddGetFxCaps)(DisplayDevice* device);
  DisplaySurface* (*ddCreateSurface)(DisplayDevice* device, const DisplaySurfaceDesc* desc);
  DisplayClipper* (*ddCreateClipper)(DisplayDevice* device);
  void (*clipperSetWindow)(DisplayClipper* clipper, DisplayWindow* window);
  void (*clipperRelease)(DisplayClipper* clipper);
  void (*surfaceRelease)(DisplaySurface* surface);
  // Locks the whole surface (waiting): the top row's address and the signed
  // pitch, or Lost when the surface must be restored.
  DisplayResult (*surfaceLock)(DisplaySurface* surface, uint8_t** bits, int32_t* pitch);
  void (*surfaceUnlock)(DisplaySurface* surface);
  DisplayResult (*surfaceRestore)(DisplaySurface* surface);
  void (*surfaceGetPixelFormat)(DisplaySurface* surface, DisplayPixelFormat* format);
  // Attaches (or, with null, detaches) a clipper to a primary surface.
  void (*surfaceSetClipper)(DisplaySurface* surface, DisplayClipper* clipper);
  DisplayResult (*surfaceBlt)(DisplaySurface* dest, const DisplayRect* destRect, DisplaySurface* source,
                              const DisplayRect* sourceRect);
  DisplayResult (*surfaceColourFill)(DisplaySurface* dest, const DisplayRect* rect, uint32_t colour);
  // Places an overlay: source and dest null hide it.
  DisplayResult (*surfaceUpdateOverlay)(DisplaySurface* overlay, const DisplayRect* source, DisplaySurface* primary,
                                        const DisplayRect* dest, uint32_t flags, uint32_t colourKey);
};

// The installed display operations. Until a program installs one, every
// creation fails (no window, no DirectDraw, no DIB section).
const DisplayOps& PlatformDisplay();
// Installs a table (null restores the default). Returns the previous one.
const DisplayOps* PlatformSetDisplayOps(const DisplayOps* ops);
// Counts installations, so that process-wide display state built on one
// back-end is forgotten when another is installed.
uint32_t PlatformDisplayGeneration();

// The SDL2 back-end (library vexo_platform_display). The program installs it
// at start-up: PlatformSetDisplayOps(&SdlDisplayOps()).
const DisplayOps& SdlDisplayOps();

// The Win32 back-end (library vexo_platform_display on Windows): a window of
// class VexoWin, GDI, and DirectDraw from ddraw.dll when it loads.
const DisplayOps& Win32DisplayOps();

// The X11 display-mode guardian of the SDL2 back-end: a process that records
// the screen setup and restores it if this one dies while holding a changed
// mode. Started once, before the first mode change; 1 when it runs.
int DisplayGuardianStart();
// Tells the guardian whether a changed mode is held now.
void DisplayGuardianHold(int32_t held);
