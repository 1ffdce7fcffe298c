// The SDL2 back-end's rules that need no screen, on SDL's dummy video driver
// (one 1024x768 mode): exact resolutions only, the pointer's show counter,
// a probe that answers "hardware", surfaces and the texture formats.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "display/display.h"

namespace {

class SdlDummy : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    previous_ = PlatformSetDisplayOps(&SdlDisplayOps());
    window_ = PlatformDisplay().windowCreate("dummy", 160, 120, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    PlatformDisplay().windowShow(window_, 1);
  }
  void TearDown() override {
    if (window_) PlatformDisplay().windowDestroy(window_);
    PlatformSetDisplayOps(previous_);
  }
  DisplayWindow* window_ = nullptr;
  const DisplayOps* previous_ = nullptr;
};

TEST_F(SdlDummy, OnlyAnExactResolutionIsAMode) {
  int32_t width, height, bits;
  PlatformDisplay().screenMetrics(&width, &height, &bits);
  ASSERT_GT(width, 0);
  struct Case {
    int32_t width, height, bits;
    int32_t ok;
  };
  const Case kCases[] = {{800, 600, 0, 0}, {width - 1, height, 0, 0}, {width, height, 0, 1}, {width, height, 16, 1}};
  for (const Case& c : kCases) {
    EXPECT_EQ(PlatformDisplay().changeMode(c.width, c.height, c.bits), c.ok) << c.width << "x" << c.height;
    PlatformDisplay().restoreMode();
  }
  // A depth the mode does not have is reported as the mode's own, so the
  // depth orders move on to the next depth.
  BlitBufferSetDisplayMode(width, height, DepthTrueColourFirst);
  BlitBuffer* b = BlitBufferOpen(window_, 160, 120, StyleDibSection | BlitChangeMode);
  ASSERT_NE(b, nullptr) << BlitBufferGetError();
  EXPECT_EQ(b->screenBits, bits);
  BlitBufferClose(b);
}

TEST_F(SdlDummy, PointerCounterDrivesVisibilityAndTheProbeSaysHardware) {
  BlitBuffer* b = BlitBufferOpen(window_, 160, 120, StylePrimary);
  ASSERT_NE(b, nullptr) << BlitBufferGetError();
  EXPECT_EQ(b->softwareCursor, 0) << "the pointer never touches the screen image";
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  int32_t count = PlatformDisplay().cursorShow(0);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  EXPECT_EQ(PlatformDisplay().cursorShow(1), 0);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  BlitBufferClose(b);
}

TEST_F(SdlDummy, SurfacesOfEveryStyleLockClearedAndKeepTheirPixels) {
  struct Case {
    uint32_t style;
    uint32_t format;
    uint8_t firstByte;  // the format's black
  };
  const Case kCases[] = {{StyleYv12Overlay, 15, 16}, {StyleYuy2Overlay, 13, 0}, {StyleUyvyOffscreen, 14, 0x80},
                         {StyleYv12Offscreen, 15, 16}, {StyleRgbVideoOffscreen, 0, 0}, {StyleRgbSystemOffscreen, 0, 0}};
  for (const Case& c : kCases) {
    // Odd sizes: YV12 gets an even pitch and room for the last chroma row.
    BlitBuffer* b = BlitBufferOpen(window_, 63, 37, c.style);
    ASSERT_NE(b, nullptr) << c.style << ": " << BlitBufferGetError();
    if (c.format) {
      EXPECT_EQ(b->flags & BlitFormatMask, c.format);
    }
    ASSERT_EQ(BlitBufferLock(b), 1);
    EXPECT_EQ(b->bits[0], c.firstByte);
    if (c.format == 15) {
      EXPECT_EQ(b->pitch % 2, 0);
    }
    b->bits[1] = 0x5A;
    BlitBufferUnlock(b);
    BlitBufferBlit(b, nullptr, 1);
    ASSERT_EQ(BlitBufferLock(b), 1);
    EXPECT_EQ(b->bits[1], 0x5A) << "surface pixels live in the back-end's memory";
    BlitBufferUnlock(b);
    BlitBufferClose(b);
  }
}

}  // namespace
