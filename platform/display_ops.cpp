// The installed display table and the back-end used before one is
// installed: it has no screen, so every creation fails and every query
// answers with an empty value. Its operations are also what a slot left
// null in another back-end's table does.
#include "platform/display_device.h"
#include "platform/service_table.h"

namespace {

// Creation gives back no window, so any caller that checks for null sees window creation fail when
// there is no screen.
DisplayWindow* NoWindowCreate(const char*, int32_t, int32_t, DisplayCursor) { return nullptr; }
void NoWindow(DisplayWindow*) {}
void NoWindowPlace(DisplayWindow*, int32_t, int32_t, int32_t, int32_t) {}
void NoWindowShow(DisplayWindow*, int32_t) {}
int32_t NoWindowIsVisible(DisplayWindow*) { return 0; }
// Writes an all-zero rectangle rather than leaving the caller's rectangle untouched; the table
// uses it for both the outer and the client rectangle.
void NoWindowRect(DisplayWindow*, DisplayRect* rect) { *rect = {0, 0, 0, 0}; }
void NoClientToScreen(DisplayWindow*, int32_t*, int32_t*) {}
DisplayCursor NoWindowCursor(DisplayWindow*) { return 0; }
void NoMoveFilter(DisplayWindow*, void (*)(void*, int32_t*, int32_t*), void*) {}
int32_t NoPollEvent(DisplayEvent*) { return 0; }
// Keeps a show counter across calls in a function-local static: each show adds one and each hide
// takes one away. For example, two hides and then one show return -1. Nothing is drawn, but
// callers that balance their calls still get consistent numbers.
int32_t NoCursorShow(int32_t show) {
  static int32_t counter = 0;
  counter += show ? 1 : -1;
  return counter;
}
void NoCursorPos(int32_t* x, int32_t* y) { *x = *y = 0; }
DisplayCursor NoCursorSet(DisplayCursor) { return 0; }
// Reports a 32 by 32 cursor even with no screen, the same size the SDL back-end's CursorGetSize
// gives.
void NoCursorSize(int32_t* w, int32_t* h) { *w = *h = 32; }
int32_t NoMouse() { return 0; }
DisplayWindow* NoProbeWindow(int32_t, int32_t, int32_t, int32_t, DisplayCursor) { return nullptr; }
uint32_t NoGetPixel(int32_t, int32_t) { return 0; }
void NoSetPixel(int32_t, int32_t, uint32_t) {}
// Returns 0, so a mode change always fails and restoreMode has nothing to undo.
int32_t NoChangeMode(int32_t, int32_t, int32_t) { return 0; }
void NoRestoreMode() {}
void NoMetrics(int32_t* w, int32_t* h, int32_t* bits) { *w = *h = *bits = 0; }
int32_t NoBitmapMasks(uint32_t*) { return 0; }
// Clears *bits before failing, so the caller never reads a pointer it did not set; bits must not
// be null.
DisplayDib* NoDibCreate(DisplayWindow*, const DisplayDibInfo*, void** bits) {
  *bits = nullptr;
  return nullptr;
}
void NoDibDestroy(DisplayDib*) {}
void NoStretchBlt(DisplayWindow*, const DisplayRect*, DisplayDib*, const DisplayRect*) {}
int32_t NoDdLoad() { return 0; }
DisplayDevice* NoDdCreate() { return nullptr; }
void NoDdRelease(DisplayDevice*) {}
// Every DirectDraw-style call that returns a DisplayResult reports Failed, so a device path stops
// at its first step.
DisplayResult NoCooperative(DisplayDevice*, DisplayWindow*, uint32_t) { return DisplayResult::Failed; }
DisplayResult NoSetMode(DisplayDevice*, int32_t, int32_t, int32_t) { return DisplayResult::Failed; }
uint32_t NoFxCaps(DisplayDevice*) { return 0; }
DisplaySurface* NoCreateSurface(DisplayDevice*, const DisplaySurfaceDesc*) { return nullptr; }
DisplayClipper* NoCreateClipper(DisplayDevice*) { return nullptr; }
void NoClipperSetWindow(DisplayClipper*, DisplayWindow*) {}
void NoClipperRelease(DisplayClipper*) {}
void NoSurface(DisplaySurface*) {}
// Clears both outputs before failing; bits and pitch must point at writable storage.
DisplayResult NoLock(DisplaySurface*, uint8_t** bits, int32_t* pitch) {
  *bits = nullptr;
  *pitch = 0;
  return DisplayResult::Failed;
}
DisplayResult NoRestore(DisplaySurface*) { return DisplayResult::Failed; }
// Value-initialises the format, so every mask and count reads as zero.
void NoPixelFormat(DisplaySurface*, DisplayPixelFormat* format) { *format = {}; }
void NoSetClipper(DisplaySurface*, DisplayClipper*) {}
DisplayResult NoBlt(DisplaySurface*, const DisplayRect*, DisplaySurface*, const DisplayRect*) {
  return DisplayResult::Failed;
}
DisplayResult NoFill(DisplaySurface*, const DisplayRect*, uint32_t) { return DisplayResult::Failed; }
DisplayResult NoOverlay(DisplaySurface*, const DisplayRect*, DisplaySurface*, const DisplayRect*, uint32_t, uint32_t) {
  return DisplayResult::Failed;
}

// Slots whose signatures match share one function: NoWindow serves destroy, minimise and present;
// NoSurface serves release and unlock; NoWindowRect serves both rectangle queries.
const DisplayOps kNoDisplay = {
    .windowCreate = NoWindowCreate,
    .windowDestroy = NoWindow,
    .windowPlace = NoWindowPlace,
    .windowShow = NoWindowShow,
    .windowMinimise = NoWindow,
    .windowIsVisible = NoWindowIsVisible,
    .windowGetRect = NoWindowRect,
    .windowGetClientRect = NoWindowRect,
    .windowClientToScreen = NoClientToScreen,
    .windowGetCursor = NoWindowCursor,
    .windowSetMoveFilter = NoMoveFilter,
    .pollEvent = NoPollEvent,
    .present = NoWindow,
    .cursorShow = NoCursorShow,
    .cursorGetPos = NoCursorPos,
    .cursorSet = NoCursorSet,
    .cursorGetSize = NoCursorSize,
    .mousePresent = NoMouse,
    .probeWindowCreate = NoProbeWindow,
    .screenGetPixel = NoGetPixel,
    .screenSetPixel = NoSetPixel,
    .changeMode = NoChangeMode,
    .restoreMode = NoRestoreMode,
    .screenMetrics = NoMetrics,
    .screenBitmapMasks = NoBitmapMasks,
    .dibCreate = NoDibCreate,
    .dibDestroy = NoDibDestroy,
    .dibStretchBlt = NoStretchBlt,
    .ddLoad = NoDdLoad,
    .ddCreate = NoDdCreate,
    .ddRelease = NoDdRelease,
    .ddSetCooperativeLevel = NoCooperative,
    .ddSetDisplayMode = NoSetMode,
    .ddGetFxCaps = NoFxCaps,
    .ddCreateSurface = NoCreateSurface,
    .ddCreateClipper = NoCreateClipper,
    .clipperSetWindow = NoClipperSetWindow,
    .clipperRelease = NoClipperRelease,
    .surfaceRelease = NoSurface,
    .surfaceLock = NoLock,
    .surfaceUnlock = NoSurface,
    .surfaceRestore = NoRestore,
    .surfaceGetPixelFormat = NoPixelFormat,
    .surfaceSetClipper = NoSetClipper,
    .surfaceBlt = NoBlt,
    .surfaceColourFill = NoFill,
    .surfaceUpdateOverlay = NoOverlay,
};

// constinit makes the table constant-initialised, so PlatformDisplay can be called from static
// constructors without depending on initialisation order.
constinit ServiceTable<DisplayOps> gDisplay{&kNoDisplay, &kNoDisplay};
// Counts calls to PlatformSetDisplayOps and is never reset.
uint32_t generation = 0;

}  // namespace

const DisplayOps& PlatformDisplay() { return *gDisplay.Get(); }

// Bumps the generation before installing, even when the same table is installed again. A caller
// that saved the generation as 0 reads 1 after one install and can tell that the table may have
// changed. The return value is whatever the service table's Install gives back.
const DisplayOps* PlatformSetDisplayOps(const DisplayOps* ops) {
  ++generation;
  return gDisplay.Install(ops);
}

uint32_t PlatformDisplayGeneration() { return generation; }
