/*
 * Covers display mode switching for buffers opened with BlitChangeMode, the depth orders,
 * capability words and key colours derived from the display, destination sizes, window alignment,
 * and how the picture and overlay follow the window and pointer. BlitBufferSetDisplayMode records
 * a request that the next open with BlitChangeMode carries out once. The mode then stays until the
 * last buffer closes or DisplayRestoreModes brings the desktop back. Most tests build a Screen,
 * open a buffer, and compare the scripted display's log, pixels, surface info or pointer counter
 * with expected values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/display.h"
#include "tests/display/display_fixture.h"

namespace {

// Keeps, in order, only log lines starting with one of the four mode call names; rfind from
// position 0 matches only at the start.
std::vector<std::string> ModeCalls(const TestDisplay& display) {
  std::vector<std::string> calls;
  for (const std::string& line : display.log()) {
    if (line.rfind("changeMode", 0) == 0 || line.rfind("restoreMode", 0) == 0 ||
        line.rfind("ddSetDisplayMode", 0) == 0 || line.rfind("cooperativeLevel", 0) == 0) {
      calls.push_back(line);
    }
  }
  return calls;
}

// ---- mode orders

struct ModeCase {
  const char* name;
  uint32_t style;
  int32_t depthCode;
  std::vector<TestDisplayMode> modes;
  std::vector<std::string> calls;
  int32_t width, height, bits;  // the mode while the buffer is open
};

// Style 2 goes through changeMode and restoreMode, while style 0 goes through DirectDraw after
// setting cooperative level 17. A changeMode depth of 0 asks for the resolution alone. In GDI
// rows, a depth whose mode reports another is undone with restoreMode before the next try;
// DirectDraw rows show no restore between tries. When nothing fits, the 1024x768x32 desktop stays.
const ModeCase kModeCases[] = {
    {"GDI, one depth that works", 2, 16, {{800, 600, 16, 16}},
     {"changeMode 800x600x16"}, 800, 600, 16},
    {"GDI, depth missing: the resolution alone", 2, 16, {{800, 600, 32, 32}},
     {"changeMode 800x600x16", "changeMode 800x600x0"}, 800, 600, 32},
    {"GDI, code 1 tries 16 then 32", 2, DepthAtLeastHighColour, {{800, 600, 32, 32}, {800, 600, 24, 24}},
     {"changeMode 800x600x16", "changeMode 800x600x32"}, 800, 600, 32},
    {"GDI, a depth that reports another is undone", 2, DepthTrueColourFirst, {{800, 600, 32, 24}, {800, 600, 24, 24}},
     {"changeMode 800x600x32", "restoreMode", "changeMode 800x600x24"}, 800, 600, 24},
    {"GDI, nothing fits: the display stays", 2, DepthTrueColourOnly, {{640, 480, 32, 32}},
     {"changeMode 800x600x32", "changeMode 800x600x24", "changeMode 800x600x0"}, 1024, 768, 32},
    {"DirectDraw, code 1", 0, DepthAtLeastHighColour, {{800, 600, 32, 32}},
     {"cooperativeLevel 17", "ddSetDisplayMode 800x600x16", "ddSetDisplayMode 800x600x32"}, 800, 600, 32},
    {"DirectDraw, code 2 falls through a depth reported otherwise", 0, DepthTrueColourFirst,
     {{800, 600, 32, 24}, {800, 600, 24, 24}},
     {"cooperativeLevel 17", "ddSetDisplayMode 800x600x32", "ddSetDisplayMode 800x600x24"}, 800, 600, 24},
    {"DirectDraw, the last depth's mode stays as set", 0, DepthTrueColourOnly, {{800, 600, 32, 24}},
     {"cooperativeLevel 17", "ddSetDisplayMode 800x600x32", "ddSetDisplayMode 800x600x24"}, 800, 600, 24},
};

class ModeOrder : public testing::TestWithParam<ModeCase> {};

// The second open with BlitChangeMode makes no mode call. Closing the first buffer keeps the mode,
// and closing the second returns to the desktop with nothing left over.
TEST_P(ModeOrder, TriesTheDepthsInOrderAndRestoresAtClose) {
  const ModeCase& c = GetParam();
  SCOPED_TRACE(c.name);
  TestDisplayConfig config = Depth(32);
  config.modes = c.modes;
  Screen screen(config);
  BlitBufferSetDisplayMode(800, 600, c.depthCode);
  BlitBuffer* b = BlitBufferOpen(screen.window, 320, 240, c.style | BlitChangeMode);
  ASSERT_NE(b, nullptr) << BlitBufferGetError();
  EXPECT_EQ(ModeCalls(screen.display), c.calls);
  EXPECT_EQ(screen.display.screenWidth(), c.width);
  EXPECT_EQ(screen.display.screenHeight(), c.height);
  EXPECT_EQ(screen.display.screenBits(), c.bits);
  EXPECT_EQ(b->screenWidth, c.width);
  EXPECT_EQ(b->screenBits, c.bits);

  // The request is used once: a second buffer changes nothing.
  screen.display.clearLog();
  BlitBuffer* second = BlitBufferOpen(screen.window, 320, 240, c.style | BlitChangeMode);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(screen.display.count("changeMode") + screen.display.count("ddSetDisplayMode"), 0);
  BlitBufferClose(b);
  EXPECT_EQ(screen.display.screenWidth(), c.width) << "the mode is held while a buffer uses it";
  BlitBufferClose(second);
  EXPECT_TRUE(screen.display.inDesktopMode());
  EXPECT_EQ(screen.leftovers(), 0);
}

INSTANTIATE_TEST_SUITE_P(Display, ModeOrder, testing::ValuesIn(kModeCases));

TEST(DisplayMode, WithoutChangeFlagOrRequestNothingChanges) {
  TestDisplayConfig config = Depth(16);
  config.modes = {{800, 600, 16, 16}};
  Screen screen(config);
  BlitBufferSetDisplayMode(800, 600, 16);
  BlitBuffer* b = BlitBufferOpen(screen.window, 320, 240, 0);  // no BlitChangeMode
  ASSERT_NE(b, nullptr);
  // Without BlitChangeMode the auto open logs only cooperative level 8, not the 17 logged when a
  // mode is changed.
  EXPECT_EQ(ModeCalls(screen.display), std::vector<std::string>{"cooperativeLevel 8"});
  BlitBufferClose(b);
  // Setting 0x0x0 clears the request, so even a DIB section opened with BlitChangeMode changes
  // nothing.
  BlitBufferSetDisplayMode(0, 0, 0);
  b = BlitBufferOpen(screen.window, 320, 240, 2 | BlitChangeMode);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(screen.display.count("changeMode"), 0);
  BlitBufferClose(b);
}

// DisplayRestoreModes already brought the desktop back, so the later close logs no restoreMode.
TEST(DisplayMode, RestoreModesGivesBackTheDesktopOnce) {
  TestDisplayConfig config = Depth(32);
  config.modes = {{800, 600, 32, 32}};
  Screen screen(config);
  BlitBufferSetDisplayMode(800, 600, 32);
  BlitBuffer* b = BlitBufferOpen(screen.window, 320, 240, 2 | BlitChangeMode);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(screen.display.inDesktopMode());
  DisplayRestoreModes();  // what exit and the signal handlers do
  EXPECT_TRUE(screen.display.inDesktopMode());
  screen.display.clearLog();
  BlitBufferClose(b);
  EXPECT_EQ(screen.display.count("restoreMode"), 0);
}

// DisplayDepthOrder fills the array and returns how many depths to try. Code 1 gives 16, 32, 24;
// code 2 gives 32, 24, 16; code 3 gives 32, 24. A plain depth such as 24 gives itself, and 0 and
// 12 give none.
TEST(DisplayMode, DepthOrdersAndCapabilityWords) {
  int32_t depths[3];
  ASSERT_EQ(DisplayDepthOrder(1, depths), 3);
  EXPECT_EQ((std::vector<int32_t>(depths, depths + 3)), (std::vector<int32_t>{16, 32, 24}));
  ASSERT_EQ(DisplayDepthOrder(2, depths), 3);
  EXPECT_EQ((std::vector<int32_t>(depths, depths + 3)), (std::vector<int32_t>{32, 24, 16}));
  ASSERT_EQ(DisplayDepthOrder(3, depths), 2);
  EXPECT_EQ((std::vector<int32_t>(depths, depths + 2)), (std::vector<int32_t>{32, 24}));
  ASSERT_EQ(DisplayDepthOrder(24, depths), 1);
  EXPECT_EQ(depths[0], 24);
  EXPECT_EQ(DisplayDepthOrder(0, depths), 0);
  EXPECT_EQ(DisplayDepthOrder(12, depths), 0);

  struct Caps {
    uint32_t overlayFx, bltFx, word;
  };
  // Each full effect sets two bits of the word and its N form only the higher one, for X stretch,
  // X shrink, Y stretch and Y shrink from the top down. The second argument picks overlay (1) or
  // blit (0) effects, and the other kind yields 0.
  const Caps kCaps[] = {
      {kFxOverlayStretchX, kFxBltStretchX, 0xC0000000}, {kFxOverlayStretchXN, kFxBltStretchXN, 0x80000000},
      {kFxOverlayShrinkX, kFxBltShrinkX, 0x30000000},   {kFxOverlayShrinkXN, kFxBltShrinkXN, 0x20000000},
      {kFxOverlayStretchY, kFxBltStretchY, 0x0C000000}, {kFxOverlayStretchYN, kFxBltStretchYN, 0x08000000},
      {kFxOverlayShrinkY, kFxBltShrinkY, 0x03000000},   {kFxOverlayShrinkYN, kFxBltShrinkYN, 0x02000000},
  };
  for (const Caps& c : kCaps) {
    EXPECT_EQ(StretchCapsOfFx(c.overlayFx, 1), c.word);
    EXPECT_EQ(StretchCapsOfFx(c.bltFx, 0), c.word);
    EXPECT_EQ(StretchCapsOfFx(c.bltFx, 1), 0u) << "blit effects grant no overlay stretching";
    EXPECT_EQ(StretchCapsOfFx(c.overlayFx, 0), 0u);
  }
  // Effects combine by OR: 0x80000000 | 0x02000000.
  EXPECT_EQ(StretchCapsOfFx(kFxBltStretchXN | kFxBltShrinkYN, 0), 0x82000000u);

  // Masked keys are the lowest red-mask bit plus the lowest blue-mask bit: 0x0800 | 0x0001 for
  // 5:6:5, 0x0400 | 0x0001 for 5:5:5, and 0x010000 | 0x01 for 8:8:8. The 8-bit display uses 253.
  const std::pair<DisplayPixelFormat, uint32_t> kKeys[] = {
      {{0, 8, 0, 0, 0, 0}, 253},
      {{0, 16, 0xF800, 0x07E0, 0x001F, 0}, 0x0801},
      {{0, 16, 0x7C00, 0x03E0, 0x001F, 0}, 0x0401},
      {{0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, 0x010001},
      {{0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, 0x010001},
  };
  for (auto& [format, key] : kKeys) EXPECT_EQ(ColourKeyOfFormat(format), key);
}

// ---- destination size and window position

TEST(BlitBufferSetDestSize, AcceptsWhatTheStyleCanStretch) {
  struct Case {
    uint32_t style;
    uint32_t fx;
    int32_t width, height;
    int32_t result, destWidth, destHeight;
  };
  // All rows use a 720x480 picture. A DIB section accepts any positive size and turns 0x0 into the
  // 1024x768 screen; a negative width is refused and the old size kept. The primary accepts only
  // its own size. With only the blit X N effect, the video surface takes 1440 (twice 720) as its
  // width before refusing the 960 height, but refuses 1000 outright. Shrink effects let 360x400
  // through. In every row the window is frame plus destination.
  const Case kCases[] = {
      {StyleDibSection, 0, 1440, 960, 1, 1440, 960},
      {StyleDibSection, 0, 0, 0, 1, 1024, 768},
      {StyleDibSection, 0, 500, 333, 1, 500, 333},
      {StyleDibSection, 0, -720, 480, 0, 720, 480},
      {StylePrimary, kFxBltStretchX, 1440, 960, 0, 720, 480},
      {StylePrimary, 0, 720, 480, 1, 720, 480},
      {StyleRgbVideoOffscreen, kFxBltStretchXN, 1440, 960, 0, 1440, 480},
      {StyleRgbVideoOffscreen, kFxBltStretchXN, 1000, 480, 0, 720, 480},
      {StyleRgbVideoOffscreen, kFxBltShrinkXN | kFxBltShrinkY, 360, 400, 1, 360, 400},
  };
  for (const Case& c : kCases) {
    TestDisplayConfig config = Depth(32);
    config.fxCaps = c.fx;
    Screen screen(config);
    BlitBuffer* b = BlitBufferOpen(screen.window, 720, 480, c.style);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BlitBufferSetDestSize(b, c.width, c.height), c.result) << c.style << " " << c.width;
    EXPECT_EQ(b->destWidth, c.destWidth);
    EXPECT_EQ(b->destHeight, c.destHeight);
    EXPECT_EQ(b->windowWidth, b->frameWidth + c.destWidth);
    EXPECT_EQ(b->windowHeight, b->frameHeight + c.destHeight);
    BlitBufferClose(b);
  }
}

// The client x moves up until x times the bytes per pixel is a multiple of 8: to a multiple of 4
// at 2 bytes, of 8 at 3 bytes, and to an even x at 4 bytes. The window x moves by the same amount
// and y is left alone. For the primary, a 320x320 picture on 1024x768 can start at client
// (704,448) at most, so larger positions are clamped and then given back as window coordinates.
TEST(BlitBufferAlignWindowPos, StartsThePictureOnAnEightByteBoundary) {
  struct Case {
    int32_t depth;
    uint32_t style;
    int32_t width;
    int32_t x, y;
    int32_t alignedX, alignedY;
  };
  // Frame: client offset (3, 23); screen 1024x768.
  const Case kCases[] = {
      {16, StyleDibSection, 320, 100, 40, 101, 40},   // client 103 -> 104
      {16, StyleDibSection, 320, 101, 40, 101, 40},   // already aligned
      {24, StyleDibSection, 320, 100, 40, 101, 40},   // 103 -> 104 (multiple of 8)
      {24, StyleDibSection, 320, 102, 40, 109, 40},   // 105 -> 112
      {32, StyleDibSection, 320, 100, 40, 101, 40},   // 103 -> 104 (multiple of 2)
      {16, StyleDibSection, 320, -10, -100, -7, -100},  // -7 -> -4; only the primary is kept on screen
      {16, StylePrimary, 320, 2000, 900, 701, 425},   // clamped to 704, 448
      {16, StylePrimary, 321, 700, 40, 697, 40},      // 703 would round to 704 and leave the screen: 700
      {16, StylePrimary, 320, -50, -50, -3, -23},     // clamped to 0, 0
  };
  for (const Case& c : kCases) {
    TestDisplayConfig config = Depth(c.depth);
    config.frameLeft = 3;
    Screen screen(config);
    BlitBuffer* b = BlitBufferOpen(screen.window, c.width, 320, c.style);
    ASSERT_NE(b, nullptr);
    int32_t x = c.x, y = c.y;
    BlitBufferAlignWindowPos(b, &x, &y);
    EXPECT_EQ(x, c.alignedX) << c.depth << " " << c.x;
    EXPECT_EQ(y, c.alignedY) << c.depth << " " << c.y;
    BlitBufferClose(b);
  }
}

// Moving the window to (300,200) puts the client at (304,223), so position (8,6) gives screen
// (312,229). The move sets RedrawAll so the next blit copies the whole picture.
TEST(WindowTracking, PositionFollowsTheWindow) {
  Screen screen(Depth(32));
  BlitBuffer* b = BlitBufferOpen(screen.window, 64, 32, StyleRgbSystemOffscreen);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(BlitBufferLock(b));
  FillPicture(b, 4);
  BlitBufferUnlock(b);
  PlatformDisplay().windowPlace(screen.window, 300, 200, 328, 267);
  BlitBufferSetPosition(b, 8, 6);
  EXPECT_EQ(b->screenX, 312);
  EXPECT_EQ(b->screenY, 229);
  EXPECT_EQ(b->clientX, 8);
  EXPECT_TRUE(b->flags & BlitRedrawAll);
  BlitBufferBlit(b, nullptr, 1);
  EXPECT_EQ(screen.display.screenPixel(312, 229), PictureValue(0, 0, 4));
  EXPECT_EQ(screen.display.screenPixel(311, 229), 0u);
  BlitBufferClose(b);
}

// The scale is 2 and the client is the window plus (4,23). Cut left: client x -50 hides 50
// destination pixels, or 25 picture columns. Cut top: client y -40 hides 20 rows. Right and
// bottom: client (924,747) keeps 100x21 destination pixels, or 50 columns and 10.5 rows, which the
// expected source bottom rounds up to 11. Off-screen or minimised windows hide the overlay.
TEST(WindowTracking, OverlayPlacementClipsScalesAndHides) {
  struct Case {
    const char* name;
    int32_t windowX, windowY;  // outer position; the client starts 4, 23 further
    bool minimised;
    bool placed;
    DisplayRect source, dest;
  };
  // 64x32 picture shown at 128x64.
  const Case kCases[] = {
      {"on screen", 100, 50, false, true, {0, 0, 64, 32}, {104, 73, 232, 137}},
      {"cut on the left", -54, 50, false, true, {25, 0, 64, 32}, {0, 73, 78, 137}},
      {"cut at the top", 100, -63, false, true, {0, 20, 64, 32}, {104, 0, 232, 24}},
      {"cut on the right and bottom", 920, 724, false, true, {0, 0, 50, 11}, {924, 747, 1024, 768}},
      {"off the screen", 2000, 50, false, false, {}, {}},
      {"minimised", 100, 50, true, false, {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestDisplayConfig config = Depth(16);
    config.overlayFourCCs = kTestYv12;
    config.fxCaps = kFxOverlayStretchX | kFxOverlayStretchY;
    Screen screen(config);
    BlitBuffer* b = BlitBufferOpen(screen.window, 64, 32, StyleYv12Overlay);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(BlitBufferSetDestSize(b, 128, 64), 1);
    ASSERT_TRUE(BlitBufferLock(b));
    BlitBufferUnlock(b);  // shows the overlay
    EXPECT_EQ(b->overlayShown, 1);
    PlatformDisplay().windowPlace(screen.window, c.windowX, c.windowY, 328, 267);
    if (c.minimised) screen.display.setMinimised(screen.window, true);
    BlitBufferSetPosition(b, 0, 0);
    const TestSurfaceInfo* info = screen.display.surfaceInfo(b->surface);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->overlayShown, c.placed);
    if (c.placed) {
      EXPECT_EQ(info->overlaySource.left, c.source.left);
      EXPECT_EQ(info->overlaySource.top, c.source.top);
      EXPECT_EQ(info->overlaySource.right, c.source.right);
      EXPECT_EQ(info->overlaySource.bottom, c.source.bottom);
      EXPECT_EQ(info->overlayDest.left, c.dest.left);
      EXPECT_EQ(info->overlayDest.top, c.dest.top);
      EXPECT_EQ(info->overlayDest.right, c.dest.right);
      EXPECT_EQ(info->overlayDest.bottom, c.dest.bottom);
      // The key given to the overlay is the 5:6:5 key that ColourKeyOfFormat gives.
      EXPECT_EQ(info->overlayKey, 0x0801u);
    }
    BlitBufferClose(b);
    EXPECT_EQ(screen.leftovers(), 0);
  }
}

// ---- pointer

TEST(HideCursorOver, HidesOnlyWhenThePointerOverlaps) {
  // A 32x32 pointer at x overlaps when x + 32 > 100 and x < 150, and likewise for y; at 68 it only
  // touches and is not hidden, at 69 it is. The result is how many hide calls were made: at least
  // one, repeated until the counter is negative. That is 1 from 0 or -1 and 3 from 2, and
  // ShowCursorTimes with that count restores the counter.
  struct Case {
    int32_t pointerX, pointerY;
    int32_t counter;  // show counter before
    int32_t hides;
  };
  // Rectangle (100, 100, 50, 50) in screen coordinates, pointer 32x32.
  const Case kCases[] = {
      {68, 100, 0, 0},   {69, 100, 0, 1},  {149, 149, 0, 1}, {150, 120, 0, 0},
      {120, 68, 0, 0},   {120, 150, 0, 0}, {120, 120, 2, 3}, {120, 120, -1, 1},
  };
  for (const Case& c : kCases) {
    Screen screen;
    screen.display.setCursorPos(c.pointerX, c.pointerY);
    for (int i = 0; i < c.counter; ++i) PlatformDisplay().cursorShow(1);
    for (int i = 0; i > c.counter; --i) PlatformDisplay().cursorShow(0);
    int32_t hides = HideCursorOver(nullptr, 100, 100, 50, 50);
    EXPECT_EQ(hides, c.hides) << c.pointerX << "," << c.pointerY;
    if (hides) {
      EXPECT_LT(screen.display.cursorCounter(), 0);
    }
    ShowCursorTimes(hides);
    EXPECT_EQ(screen.display.cursorCounter(), c.counter);
  }
  // With a window the rectangle is in client coordinates: (104, 73) + (0, 0).
  Screen screen;
  // At (110,80) the pointer overlaps client rectangle (0,0,10,10), which is screen (104,73) to
  // (114,83).
  screen.display.setCursorPos(110, 80);
  EXPECT_EQ(HideCursorOver(screen.window, 0, 0, 10, 10), 1);
  ShowCursorTimes(1);
  EXPECT_EQ(HideCursorOver(screen.window, 200, 200, 10, 10), 0);
}

// The pointer sits at (500,400). Only a software pointer gives 1; a hardware pointer gives 0 over
// any background, including 0 or a zero low byte. A probe window is made and destroyed only when a
// pointer exists. Afterwards the show counter, the pointer shape and the pixel under the pointer
// are as before.
TEST(ProbeSoftwareCursor, TellsPointersApartAndLeavesNoTrace) {
  struct Case {
    TestMouse mouse;
    uint32_t background;  // screen pixel under the pointer
    int32_t result;
  };
  const Case kCases[] = {
      {TestMouse::None, 0x1234, 0},
      {TestMouse::Hardware, 0x1234, 0},
      {TestMouse::Hardware, 0x1200, 0},  // low byte 0 in a non-zero pixel
      {TestMouse::Hardware, 0, 0},
      {TestMouse::Software, 0x1234, 1},
      {TestMouse::Software, 0, 1},
  };
  for (const Case& c : kCases) {
    TestDisplayConfig config = Depth(16);
    config.mouse = c.mouse;
    config.cursorX = 500;
    config.cursorY = 400;
    Screen screen(config);
    // Put the background under a hidden pointer so that a save-under keeps it.
    PlatformDisplay().cursorShow(0);
    screen.display.setScreenPixel(500, 400, c.background);
    PlatformDisplay().cursorShow(1);
    DisplayCursor before = screen.display.currentCursor();
    BlitBuffer* b = BlitBufferOpen(screen.window, 64, 32, StylePrimary);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->softwareCursor, c.result) << static_cast<int>(c.mouse) << " " << c.background;
    EXPECT_EQ(screen.display.cursorCounter(), 0) << "the show counter is back where it was";
    EXPECT_EQ(screen.display.currentCursor(), before);
    EXPECT_EQ(screen.display.count("probeWindowCreate"), c.mouse == TestMouse::None ? 0 : 1);
    EXPECT_EQ(screen.display.count("probeWindowCreate"), screen.display.count("probeWindowDestroy"));
    PlatformDisplay().cursorShow(0);
    EXPECT_EQ(screen.display.screenPixel(500, 400), c.background) << "the probed pixel is put back";
    PlatformDisplay().cursorShow(1);

    // The answer is cached for the same pointer shape and surface.
    BlitBuffer* second = BlitBufferOpen(screen.window, 64, 32, StylePrimary);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->softwareCursor, c.result);
    EXPECT_LE(screen.display.count("probeWindowCreate"), 1);
    BlitBufferClose(second);
    BlitBufferClose(b);
  }
}

// At (110,80) the pointer lies over the picture drawn from client (104,73), so the lock hides it
// and counts the hides, and the unlock shows it again. The screen pixel there then holds picture
// pixel (6,7). Away from the picture nothing is hidden, and a lock that fails on a lost surface
// still leaves the counter at 0.
TEST(ProbeSoftwareCursor, LockHidesASoftwarePointerOverThePicture) {
  TestDisplayConfig config = Depth(16);
  config.mouse = TestMouse::Software;
  config.cursorX = 110;
  config.cursorY = 80;
  Screen screen(config);
  BlitBuffer* b = BlitBufferOpen(screen.window, 64, 32, StylePrimary);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->softwareCursor, 1);
  ASSERT_TRUE(BlitBufferLock(b));
  EXPECT_LT(screen.display.cursorCounter(), 0) << "hidden while the frame is written";
  EXPECT_GT(b->cursorHides, 0);
  FillPicture(b, 2);
  BlitBufferUnlock(b);
  EXPECT_EQ(screen.display.cursorCounter(), 0);
  EXPECT_EQ(b->cursorHides, 0);
  // Hiding the pointer again shows the frame's pixel, not an old one.
  PlatformDisplay().cursorShow(0);
  EXPECT_EQ(screen.display.screenPixel(110, 80), PictureValue(6, 7, 2));
  PlatformDisplay().cursorShow(1);

  // Pointer away from the picture: nothing is hidden.
  screen.display.setCursorPos(600, 600);
  ASSERT_TRUE(BlitBufferLock(b));
  EXPECT_EQ(b->cursorHides, 0);
  EXPECT_EQ(screen.display.cursorCounter(), 0);
  BlitBufferUnlock(b);

  // A failed lock shows the pointer again.
  screen.display.setCursorPos(110, 80);
  screen.display.loseSurfaces();
  screen.display.failRestores(1);
  EXPECT_EQ(BlitBufferLock(b), 0);
  EXPECT_EQ(screen.display.cursorCounter(), 0);
  BlitBufferClose(b);
}

}  // namespace
