/*
 * Checks how BlitBufferOpen picks a blitting style for a faked display, what a buffer records
 * about window and screen geometry, and how clear, lock and blit move pixels onto the scripted
 * screen. Each test builds a Screen from a TestDisplayConfig, opens a buffer on its window, drives
 * it, then reads back the screen, the call log or the live-object count. A buffer is opened,
 * locked, written through bits and pitch, unlocked, and only then blitted. Every test closes what
 * it opened so that leftovers() can show nothing is still held.
 */
#include <gtest/gtest.h>

#include <string>

#include "display/display.h"
#include "platform/testing.h"
#include "tests/display/display_fixture.h"

namespace {

// Every full stretch and shrink effect on both axes, for overlays and for blits. The N variants
// are left out, so a case that needs only those has to name them itself.
constexpr uint32_t kAllFx = kFxOverlayStretchX | kFxOverlayShrinkX | kFxOverlayStretchY | kFxOverlayShrinkY |
                            kFxBltStretchX | kFxBltShrinkX | kFxBltStretchY | kFxBltShrinkY;

// One row of the open table: the display to fake and the request to make, then either the style
// and buffer flags expected or, when style is 0, the error text expected.
struct OpenCase {
  const char* name;
  int32_t depth;
  TestDirectDrawFailure directDraw;
  uint32_t flags;       // style and requirement
  uint32_t fxCaps;
  uint32_t overlays, offscreens;  // FourCC support
  bool dibFails;
  int32_t width;
  uint32_t style;        // expected; 0 = the open fails
  uint32_t bufferFlags;  // expected flags (style obtained)
  const char* error;     // expected text (open failed)
};

constexpr auto kNone = TestDirectDrawFailure::None;
constexpr auto kNoLibrary = TestDirectDrawFailure::Library;

// In these rows, flags 0 lets the open choose. It takes the primary (style 1) when DirectDraw
// works and nothing forces a copy. Each DirectDraw failure, a stretch requirement or an 1100-pixel
// picture wider than the 1024 screen falls back to the DIB section (style 2). Expected buffer
// flags are the format code of the surface joined with BlitDirect or BlitStretched: 10 for 5:6:5,
// 9 for 5:5:5, 3 for 32-bit, 1 for 24-bit, and 13 to 15 for the FourCC surfaces.
const OpenCase kOpenCases[] = {
    {"auto 16-bit takes the primary", 16, kNone, 0, 0, 0, 0, false, 320, 1, 10 | BlitDirect, ""},
    {"auto 32-bit takes the primary", 32, kNone, 0, 0, 0, 0, false, 320, 1, 3 | BlitDirect, ""},
    {"auto 24-bit takes the primary", 24, kNone, 0, 0, 0, 0, false, 320, 1, 1 | BlitDirect, ""},
    {"auto stretched skips the primary", 16, kNone, StretchWidthEnlargeWhole, 0, 0, 0, false, 320, 2,
     10 | BlitStretched, ""},
    {"auto without DirectDraw", 16, kNoLibrary, 0, 0, 0, 0, false, 320, 2, 10, ""},
    {"auto when DirectDraw cannot be created", 15, TestDirectDrawFailure::Create, 0, 0, 0, 0, false, 320, 2, 9, ""},
    {"auto when the cooperative level fails", 32, TestDirectDrawFailure::CooperativeLevel, 0, 0, 0, 0, false, 320,
     2, 3, ""},
    {"auto when the primary surface fails", 24, TestDirectDrawFailure::Primary, 0, 0, 0, 0, false, 320, 2, 1, ""},
    {"auto picture wider than the screen", 16, kNone, 0, 0, 0, 0, false, 1100, 2, 10, ""},
    {"auto stretched, no DIB, overlay can stretch", 16, kNone, StretchWidthEnlargeFraction, kAllFx, kTestYuy2, 0,
     true, 320, 4, 13 | BlitDirect, ""},
    {"auto stretched, no DIB, blit can stretch", 32, kNone, StretchHeightReduceWhole, kFxBltShrinkYN, 0, 0, true,
     320, 9, 3 | BlitStretched, ""},
    {"auto without DirectDraw and no DIB", 16, kNoLibrary, 0, 0, 0, 0, true, 320, 0, 0,
     "No capable blitting style available."},
    {"auto on an 8-bit display", 8, kNone, 0, 0, 0, 0, false, 320, 0, 0, "256 color mode not supported."},
    {"primary without DirectDraw", 16, kNoLibrary, 1, 0, 0, 0, false, 320, 0, 0, "DirectDraw is not available"},
    {"primary with a requirement", 16, kNone, 1 | StretchWidthEnlargeWhole, kAllFx, 0, 0, false, 320, 0, 0,
     "No capable blitting style available."},
    {"DIB section on 8 bits", 8, kNone, 2, 0, 0, 0, false, 320, 0, 0, "256 color mode not supported."},
    {"DIB section that cannot be created", 16, kNone, 2, 0, 0, 0, true, 320, 0, 0, "Unable to create DIBSection."},
    {"DIB section without DirectDraw", 32, kNoLibrary, 2, 0, 0, 0, false, 320, 2, 3, ""},
    {"YV12 overlay", 16, kNone, 3, 0, kTestYv12, 0, false, 320, 3, 15 | BlitDirect, ""},
    {"UYVY overlay", 16, kNone, 5, 0, kTestUyvy, 0, false, 320, 5, 14 | BlitDirect, ""},
    {"overlay without stretch capability", 16, kNone, 3 | StretchWidthEnlargeWhole, 0, kTestYv12, 0, false, 320,
     0, 0, "No capable blitting style available."},
    {"overlay on 8 bits", 8, kNone, 3, 0, 0, 0, false, 320, 0, 0, "256 color mode not supported."},
    {"overlay FourCC missing", 16, kNone, 4, 0, kTestYv12, 0, false, 320, 0, 0,
     "No capable blitting style available."},
    {"YV12 off-screen stretched", 16, kNone, 6 | StretchWidthEnlargeFraction, kFxBltStretchX, 0, kTestYv12, false,
     320, 6, 15 | BlitStretched, ""},
    {"YUY2 off-screen", 16, kNone, 7, 0, 0, kTestYuy2, false, 320, 7, 13, ""},
    {"RGB video off-screen 32-bit", 32, kNone, 9, 0, 0, 0, false, 320, 9, 3, ""},
    {"RGB system off-screen 16-bit", 16, kNone, 10, 0, 0, 0, false, 320, 10, 10, ""},
    {"RGB off-screen on 8 bits", 8, kNone, 9, 0, 0, 0, false, 320, 0, 0, "256 color mode not supported."},
    {"no such style", 16, kNone, 11, 0, 0, 0, false, 320, 0, 0, "No capable blitting style available."},
};

class OpenChain : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenChain, ChoosesTheStyleOrReportsWhy) {
  const OpenCase& c = GetParam();
  SCOPED_TRACE(c.name);
  // Depth picks masks to match the bit count; 15 becomes a 16-bit display with 5:5:5 masks, which
  // is why that row expects format 9.
  TestDisplayConfig config = Depth(c.depth);
  config.directDrawFailure = c.directDraw;
  config.fxCaps = c.fxCaps;
  config.overlayFourCCs = c.overlays;
  config.offscreenFourCCs = c.offscreens;
  config.dibFails = c.dibFails;
  Screen screen(config);
  // Every row opens a picture 240 rows high; only the width varies, so the 1100 row is the one
  // that exceeds the screen.
  BlitBuffer* b = BlitBufferOpen(screen.window, c.width, 240, c.flags);
  // A failing row must also leave the display in desktop mode, so whatever the open took on the
  // way is given back.
  if (c.style == 0) {
    ASSERT_EQ(b, nullptr);
    EXPECT_STREQ(BlitBufferGetError(), c.error);
    EXPECT_EQ(screen.leftovers(), 0) << "a failed open releases what it took";
    EXPECT_TRUE(screen.display.inDesktopMode());
    return;
  }
  ASSERT_NE(b, nullptr) << BlitBufferGetError();
  EXPECT_EQ(b->style, c.style);
  // BlitRedrawAll is masked out because every successful open sets it, as the next line checks.
  EXPECT_EQ(b->flags & ~BlitRedrawAll, c.bufferFlags);
  EXPECT_TRUE(b->flags & BlitRedrawAll) << "the first copy converts the whole picture";
  EXPECT_STREQ(BlitBufferGetError(), "");
  EXPECT_EQ(b->width, c.width);
  // Until BlitBufferSetDestSize is called the destination equals the picture, so nothing is
  // scaled.
  EXPECT_EQ(b->destWidth, c.width);
  BlitBufferClose(b);
  // leftovers counts live objects other than the window, so 0 means the close released the surface
  // and the DirectDraw objects along with the clipper.
  EXPECT_EQ(screen.leftovers(), 0) << "the close releases everything, the clipper included";
}

INSTANTIATE_TEST_SUITE_P(Display, OpenChain, testing::ValuesIn(kOpenCases));

TEST(BlitBufferOpen, StyleNamesAndRecordGeometry) {
  TestDisplayConfig config = Depth(32);
  config.overlayFourCCs = kTestYv12;
  Screen screen(config);
  // Window at (100,50) with an outer size of 328x267 and a 320x240 client at (104,73) gives a
  // frame of 8x27 and a client offset of (4,23). A 160x120 picture then asks for a 168x147 window,
  // and screenX/screenY are the client origin on screen.
  const std::pair<uint32_t, const char*> kNames[] = {
      {1, "DirectDraw primary surface"}, {2, "DIB Section"}, {3, "DirectDraw YV12 overlay"},
      {9, "DirectDraw RGB off-screen video surface"}, {10, "DirectDraw RGB off-screen system surface"}};
  for (auto [style, name] : kNames) {
    BlitBuffer* b = BlitBufferOpen(screen.window, 160, 120, style);
    ASSERT_NE(b, nullptr) << style;
    EXPECT_STREQ(BlitBufferStyleName(b), name);
    EXPECT_EQ(b->clientOffsetX, 4);
    EXPECT_EQ(b->clientOffsetY, 23);
    EXPECT_EQ(b->frameWidth, 8);
    EXPECT_EQ(b->frameHeight, 27);
    EXPECT_EQ(b->windowWidth, 168);
    EXPECT_EQ(b->windowHeight, 147);
    EXPECT_EQ(b->screenX, 104);
    EXPECT_EQ(b->screenY, 73);
    EXPECT_EQ(b->screenWidth, 1024);
    EXPECT_EQ(b->screenBits, 32);
    // Only the DIB section (style 2) opens without holding DirectDraw.
    EXPECT_EQ(b->holdsDirectDraw, style != 2 ? 1 : 0);
    BlitBufferClose(b);
  }
  EXPECT_EQ(screen.leftovers(), 0);
}

TEST(BlitBufferOpen, ErrorTextIsClearedByTheNextOpen) {
  Screen screen;
  // Style 12 matches nothing; its error text stays until the next open, which clears it when that
  // open succeeds.
  EXPECT_EQ(BlitBufferOpen(screen.window, 320, 240, 12), nullptr);
  EXPECT_STREQ(BlitBufferGetError(), "No capable blitting style available.");
  BlitBuffer* b = BlitBufferOpen(screen.window, 320, 240, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(BlitBufferGetError(), "");
  BlitBufferClose(b);
}

TEST(BlitBufferOpen, BadRequestsAcquireNothing) {
  Screen screen;
  // Zero and negative widths or heights are refused with their own message.
  const int32_t kSizes[][2] = {{0, 240}, {320, 0}, {-1, 240}, {320, -5}};
  for (auto& size : kSizes) {
    EXPECT_EQ(BlitBufferOpen(screen.window, size[0], size[1], 0), nullptr);
    EXPECT_STREQ(BlitBufferGetError(), "Invalid picture size.");
  }
  // Style 31 is refused with the generic message rather than the size message.
  EXPECT_EQ(BlitBufferOpen(screen.window, 320, 240, 31), nullptr);
  EXPECT_STREQ(BlitBufferGetError(), "No capable blitting style available.");
  // No ddLoad in the log shows that both checks run before DirectDraw is loaded.
  EXPECT_EQ(screen.display.count("ddLoad"), 0) << "nothing is acquired for a bad request";
  EXPECT_EQ(screen.leftovers(), 0);

  // Calls on no buffer do nothing and report failure.
  int32_t x = 5, y = 6;
  // Each entry point takes a null buffer. The ones that return a value give 0, AlignWindowPos
  // leaves the coordinates as they were, and StyleName gives an empty string.
  EXPECT_EQ(BlitBufferLock(nullptr), 0);
  EXPECT_EQ(BlitBufferUnlock(nullptr), 0);
  EXPECT_EQ(BlitBufferClear(nullptr, 0), 0);
  EXPECT_EQ(BlitBufferSetPosition(nullptr, 1, 1), 0);
  EXPECT_EQ(BlitBufferSetDestSize(nullptr, 1, 1), 0);
  BlitBufferAlignWindowPos(nullptr, &x, &y);
  EXPECT_EQ(x, 5);
  BlitBufferBlit(nullptr, nullptr, 1);
  BlitBufferClose(nullptr);
  EXPECT_STREQ(BlitBufferStyleName(nullptr), "");
}

// For the auto, DIB and RGB system off-screen styles, the nth allocation is made to fail for n =
// 1, 2, ... until an open succeeds. After every attempt no allocated block and no display object
// may remain. The inner loop stops at the first success, and the test fails if nine tries never
// open.
TEST(BlitBufferOpen, FailedAllocationsReleaseEverything) {
  for (uint32_t style : {0u, 2u, 10u}) {
    Screen screen;
    bool opened = false;
    for (int failAt = 1; failAt < 10 && !opened; ++failAt) {
      FailingAllocator allocator(failAt);
      BlitBuffer* b = BlitBufferOpen(screen.window, 320, 240, style);
      if (b) {
        opened = true;
        BlitBufferClose(b);
      } else {
        // The DIB header is the first allocation, the record the last.
        EXPECT_STREQ(BlitBufferGetError(),
                     style == 2 && failAt == 1 ? "Unable to create DIBSection." : "Out of memory.")
            << "style " << style << " failAt " << failAt;
      }
      EXPECT_EQ(allocator.liveBlocks(), 0);
      EXPECT_EQ(screen.leftovers(), 0);
    }
    EXPECT_TRUE(opened);
  }
}

// ---- formats and DIB sections

TEST(SurfaceFormat, FromPixelLayouts) {
  // Layouts map to format codes: the three FourCCs to 14, 15 and 13, masked RGB to 1 to 12, and
  // 8-bit to 0. Anything unrecognised gives -1, including another FourCC, a bit count of 15 even
  // with 5:5:5 masks, and 5:6:5 with red and blue swapped. An alpha mask turns 5:5:5 from 9 into
  // 8, but 5:6:5 with 0x8000 still gives 10.
  struct Case {
    DisplayPixelFormat format;
    int32_t code;
  };
  const Case kCases[] = {
      {{kFourCcUyvy, 16, 0, 0, 0, 0}, 14},
      {{kFourCcYv12, 12, 0, 0, 0, 0}, 15},
      {{kFourCcYuy2, 16, 0, 0, 0, 0}, 13},
      {{0x31424752, 16, 0, 0, 0, 0}, -1},
      {{0, 8, 0, 0, 0, 0}, 0},
      {{0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, 1},
      {{0, 24, 0xFF, 0xFF00, 0xFF0000, 0}, 2},
      {{0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, 3},
      {{0, 32, 0xFF, 0xFF00, 0xFF0000, 0}, 4},
      {{0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 5},
      {{0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 6},
      {{0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000}, 7},
      {{0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000}, 8},
      {{0, 16, 0x7C00, 0x03E0, 0x001F, 0}, 9},
      {{0, 16, 0xF800, 0x07E0, 0x001F, 0}, 10},
      {{0, 16, 0xF800, 0x07E0, 0x001F, 0x8000}, 10},
      {{0, 16, 0xFC00, 0x03E0, 0x001F, 0}, 11},
      {{0, 16, 0xFC00, 0x03F0, 0x000F, 0}, 12},
      {{0, 16, 0xFC00, 0x03E0, 0x001F, 0x8000}, -1},
      {{0, 16, 0x0F00, 0x00F0, 0x000F, 0}, -1},
      {{0, 16, 0x001F, 0x07E0, 0xF800, 0}, -1},
      {{0, 15, 0x7C00, 0x03E0, 0x001F, 0}, -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SurfaceFormatOfLayout(c.format), c.code)
        << std::hex << c.format.fourCC << " " << std::dec << c.format.bitCount << " " << std::hex << c.format.redMask;
  }
}

// Rows are padded to a multiple of 64 bytes, and the section is created as many pixels wide as fit
// that pitch, with a negative height. 720 pixels at 3 bytes are 2160 bytes, padded to 2176 and
// created 2176 / 3 = 725 wide. 721 pixels at 2 bytes are 1442, padded to 1472 and created 736
// wide. 17 pixels on the 15-bit display are 34 bytes, padded to 64 and created 32 wide. Only the
// 24-bit section uses compression 0.
TEST(DibSection, RowsArePaddedAndMasksFollowTheDisplay) {
  struct Case {
    int32_t depth, width;
    const char* created;
    int32_t pitch;
    uint32_t format;
  };
  const Case kCases[] = {
      {24, 720, "dibCreate 725x-480 bits 24 compression 0", 2176, 1},
      {32, 720, "dibCreate 720x-480 bits 32 compression 3", 2880, 3},
      {16, 721, "dibCreate 736x-480 bits 16 compression 3", 1472, 10},
      {15, 17, "dibCreate 32x-480 bits 16 compression 3", 64, 9},
  };
  for (const Case& c : kCases) {
    TestDisplayConfig config = Depth(c.depth);
    config.screenWidth = 1280;
    Screen screen(config);
    BlitBuffer* b = BlitBufferOpen(screen.window, c.width, 480, StyleDibSection);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(screen.display.count(c.created), 1) << c.created;
    EXPECT_EQ(b->dibPitch, c.pitch);
    EXPECT_EQ(b->flags & ~BlitRedrawAll, c.format);
    // 0xFF000000 sets every stretch bit StretchCapsOfFx can produce, so a DIB section accepts any
    // destination size.
    EXPECT_EQ(b->stretchCaps, 0xFF000000u);
    ASSERT_TRUE(BlitBufferLock(b));
    // Lock hands out the padded section pitch, not width times bytes per pixel.
    EXPECT_EQ(b->pitch, c.pitch);
    BlitBufferUnlock(b);
    BlitBufferClose(b);
  }
}

// ---- clearing

TEST(ClearSurfaceMemory, WritesEachFormatsBlackAndNothingBeyond) {
  struct Case {
    uint32_t format;
    int32_t width, rows, pitch;
    std::vector<uint8_t> firstRow;  // expected bytes of row 0 (width bytes of the row)
  };
  // Each firstRow holds the bytes of the first width pixels; the rest of the 8-byte pitch and 16
  // guard bytes start as 0xEE and must stay so. YUY2 (13) and UYVY (14) alternate 0x00 and 0x80 in
  // opposite order, and the RGB formats are plain zeros. Format 2 writes 2 pixels of 3 bytes and
  // format 5 writes 2 pixels of 4 bytes, filling the whole pitch.
  const Case kCases[] = {
      {13, 3, 2, 8, {0x00, 0x80, 0x00, 0x80, 0x00, 0x80}},
      {14, 3, 2, 8, {0x80, 0x00, 0x80, 0x00, 0x80, 0x00}},
      {10, 3, 2, 8, {0, 0, 0, 0, 0, 0}},
      {2, 2, 2, 8, {0, 0, 0, 0, 0, 0}},
      {5, 2, 2, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
      {7, 3, 2, 8, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> memory(static_cast<size_t>(c.pitch) * c.rows + 16, 0xEE);
    ClearSurfaceMemory(memory.data(), c.format, c.pitch, c.width, c.rows);
    for (int32_t y = 0; y < c.rows; ++y) {
      // Every row, not only row 0, is compared with firstRow.
      std::vector<uint8_t> row(memory.begin() + y * c.pitch, memory.begin() + y * c.pitch + c.firstRow.size());
      EXPECT_EQ(row, c.firstRow) << "format " << c.format << " row " << y;
      for (int32_t i = static_cast<int32_t>(c.firstRow.size()); i < c.pitch; ++i) {
        EXPECT_EQ(memory[y * c.pitch + i], 0xEE) << "format " << c.format << " wrote past the row";
      }
    }
    EXPECT_EQ(memory.back(), 0xEE);
  }
}

TEST(ClearSurfaceMemory, Yv12PlanesAndNegativePitch) {
  // 6x4 picture, pitch 8: Y 4 rows, then V and U of 2 rows at pitch 4.
  std::vector<uint8_t> memory(8 * 4 + 4 * 2 * 2 + 8, 0xEE);
  // At 6x4 with pitch 8, the Y plane takes bytes 0 to 31, with the first 6 of each row set to 16.
  // V and U each take 2 rows of pitch 4 from byte 32 to 47, with the first 3 bytes (half of 6) set
  // to 128. Byte 48 is untouched.
  ClearSurfaceMemory(memory.data(), 15, 8, 6, 4);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(memory[y * 8 + 5], 16);
    EXPECT_EQ(memory[y * 8 + 6], 0xEE);
  }
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(memory[32 + row * 4 + 2], 128);
    EXPECT_EQ(memory[32 + row * 4 + 3], 0xEE);
  }
  EXPECT_EQ(memory[48], 0xEE);

  // Bottom-up: the top row is the highest-addressed one.
  std::vector<uint8_t> rgb(3 * 8, 0xEE);
  // The pointer is the top row at byte 16 with pitch -8, so rows 0, 1 and 2 land at bytes 16, 8
  // and 0. Format 3 with width 1 writes 4 bytes per row.
  ClearSurfaceMemory(rgb.data() + 16, 3, -8, 1, 3);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(rgb[y * 8], 0);
    EXPECT_EQ(rgb[y * 8 + 4], 0xEE);
  }
}

// 7 pixels at 4 bytes fill 28 bytes of a 32-byte pitch. Byte 27 is the last cleared, byte 28 keeps
// 0x77, and row 1 starts at 32. The cleared bytes are expected to be 0 with 12345 passed.
TEST(BlitBufferClear, FillsTheLockedPictureOnly) {
  Screen screen(Depth(32));
  BlitBuffer* b = BlitBufferOpen(screen.window, 7, 4, StyleRgbSystemOffscreen);
  ASSERT_NE(b, nullptr);
  const TestSurfaceInfo* info = screen.display.surfaceInfo(b->surface);
  ASSERT_NE(info, nullptr);
  std::fill(info->memory->begin(), info->memory->end(), 0x77);
  EXPECT_EQ(BlitBufferClear(b, 12345), 1);
  EXPECT_EQ((*info->memory)[0], 0);
  EXPECT_EQ((*info->memory)[27], 0);
  EXPECT_EQ((*info->memory)[28], 0x77) << "pitch padding untouched";
  EXPECT_EQ((*info->memory)[32], 0);
  // With the surfaces lost and one restore set to fail, the clear returns 0.
  screen.display.loseSurfaces();
  screen.display.failRestores(1);
  EXPECT_EQ(BlitBufferClear(b, 0), 0);
  BlitBufferClose(b);
}

// ---- locking

TEST(BlitBufferLock, LostSurfaceIsRestoredOnceThenGivesUp) {
  // Each case gives the restore failures to script, the expected lock result, and the lock and
  // restore calls the log should show. With no failing restore, the lost surface is restored and
  // the lock retried: two locks, one restore. With any failing restore, there is one lock, one
  // restore, and then it gives up.
  struct Case {
    int restoreFailures;
    int32_t locked;
    int locks, restores;
  };
  const Case kCases[] = {{0, 1, 2, 1}, {1, 0, 1, 1}, {5, 0, 1, 1}};
  for (const Case& c : kCases) {
    Screen screen;
    BlitBuffer* b = BlitBufferOpen(screen.window, 64, 48, StyleRgbVideoOffscreen);
    ASSERT_NE(b, nullptr);
    screen.display.loseSurfaces();
    screen.display.failRestores(c.restoreFailures);
    screen.display.clearLog();
    EXPECT_EQ(BlitBufferLock(b), c.locked);
    EXPECT_EQ(screen.display.count("lock"), c.locks);
    EXPECT_EQ(screen.display.count("restore"), c.restores);
    EXPECT_TRUE(b->flags & BlitRedrawAll) << "the next copy converts the whole picture";
    EXPECT_EQ(b->bits != nullptr, c.locked == 1);
    if (c.locked) {
      // A held lock is not nested. Unlock then clears RedrawAll and drops bits and pitch.
      EXPECT_EQ(BlitBufferLock(b), 0) << "a second lock is refused";
      BlitBufferUnlock(b);
      EXPECT_FALSE(b->flags & BlitRedrawAll);
      EXPECT_EQ(b->bits, nullptr);
      EXPECT_EQ(b->pitch, 0);
    }
    BlitBufferClose(b);
  }
}

// For a 16-bit primary on the 1024-wide screen the pitch is 1024 * 2 = 2048, negated when display
// memory is bottom-up. Position (10,5) puts the picture at screen (114,78), and x 113 and 146 (114
// + 32) just outside stay 0.
TEST(BlitBufferLock, PrimaryPictureAddressFollowsThePosition) {
  for (bool bottomUp : {false, true}) {
    TestDisplayConfig config = Depth(16);
    config.bottomUp = bottomUp;
    Screen screen(config);
    BlitBuffer* b = BlitBufferOpen(screen.window, 32, 16, StylePrimary);
    ASSERT_NE(b, nullptr);
    BlitBufferSetPosition(b, 10, 5);
    ASSERT_TRUE(BlitBufferLock(b));
    EXPECT_EQ(b->pitch, bottomUp ? -2048 : 2048);
    FillPicture(b, 2);
    BlitBufferUnlock(b);
    // The picture lands upright at the client origin (104, 73) + (10, 5).
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 15}, {31, 15}, {17, 9}}) {
      EXPECT_EQ(screen.display.screenPixel(114 + x, 78 + y), PictureValue(x, y, 2)) << x << "," << y;
    }
    EXPECT_EQ(screen.display.screenPixel(113, 78), 0u);
    EXPECT_EQ(screen.display.screenPixel(146, 78), 0u);
    EXPECT_EQ(screen.display.count("present"), 1) << "a direct style shows itself at unlock";

    // A picture that would leave the screen is not locked.
    BlitBufferSetPosition(b, 1000, 0);
    EXPECT_EQ(BlitBufferLock(b), 0);
    BlitBufferClose(b);
  }
}

// ---- blits read back

TEST(BlitBufferBlit, ChangedRectanglesOnlyReachTheScreen) {
  for (bool bottomUp : {false, true}) {
    TestDisplayConfig config = Depth(32);
    config.bottomUp = bottomUp;
    Screen screen(config);
    BlitBuffer* b = BlitBufferOpen(screen.window, 64, 32, StyleRgbSystemOffscreen);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(BlitBufferLock(b));
    FillPicture(b, 4);
    BlitBufferUnlock(b);
    // Two rectangles lie inside the 64x32 picture. One reaches past it and is clipped to 4x2 at
    // (60,30). One lies at negative coordinates and clips to nothing. inRect covers the first,
    // plus the union of the second and the clipped third.
    const BlitRect rects[] = {{0, 0, 16, 16}, {48, 16, 16, 16}, {60, 30, 100, 100}, {-5, -5, 3, 3}};
    BlitBufferBlit(b, rects, 4);
    auto inRect = [&](int x, int y) {
      return (x < 16 && y < 16) || (x >= 48 && y >= 16);
    };
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 64; ++x) {
        uint32_t expected = inRect(x, y) ? PictureValue(x, y, 4) : 0;
        ASSERT_EQ(screen.display.screenPixel(104 + x, 73 + y), expected) << x << "," << y << " bottomUp " << bottomUp;
      }
    }
    EXPECT_EQ(screen.display.count("blt"), 3) << "rectangles are clipped to the picture, empty ones dropped";
    // A null list with count 0 does nothing, while a null list with count 1 means the whole
    // picture.
    BlitBufferBlit(b, nullptr, 0);
    EXPECT_EQ(screen.display.count("blt"), 3) << "count 0 does nothing";
    BlitBufferBlit(b, nullptr, 1);
    EXPECT_EQ(screen.display.screenPixel(104 + 30, 73 + 20), PictureValue(30, 20, 4)) << "null list: whole picture";
    BlitBufferClose(b);
  }
}

// The picture is scaled from 64x32 to 96x48 and to 43x21. The corner check maps the last
// destination pixel back by integer division: 95 * 64 / 96 = 63 and 47 * 32 / 48 = 31, or 42 * 64
// / 43 = 62 and 20 * 32 / 21 = 30. The four parts split the picture at columns 21 and 37 and at
// row 11.
TEST(BlitBufferBlit, StretchedRectanglesMeetWithoutGaps) {
  struct Case {
    uint32_t style;
    int32_t destWidth, destHeight;
  };
  // 3:2 and 2:3 scales: rounding each edge separately would leave gaps.
  const Case kCases[] = {{StyleRgbVideoOffscreen, 96, 48}, {StyleRgbVideoOffscreen, 43, 21},
                         {StyleDibSection, 96, 48}, {StyleDibSection, 43, 21}};
  for (const Case& c : kCases) {
    TestDisplayConfig config = Depth(32);
    config.fxCaps = kAllFx;
    Screen screen(config);
    BlitBuffer* b = BlitBufferOpen(screen.window, 64, 32, c.style | StretchWidthEnlargeFraction |
                                                              StretchWidthReduceFraction | StretchHeightEnlargeFraction |
                                                              StretchHeightReduceFraction);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->flags & BlitStretched);
    ASSERT_EQ(BlitBufferSetDestSize(b, c.destWidth, c.destHeight), 1);
    ASSERT_TRUE(BlitBufferLock(b));
    FillPicture(b, 4);
    BlitBufferUnlock(b);
    BlitBufferBlit(b, nullptr, 1);
    EXPECT_EQ(screen.display.screenPixel(104, 73), PictureValue(0, 0, 4));
    EXPECT_EQ(screen.display.screenPixel(104 + c.destWidth - 1, 73 + c.destHeight - 1),
              PictureValue((c.destWidth - 1) * 64 / c.destWidth, (c.destHeight - 1) * 32 / c.destHeight, 4));
    // The same picture in four rectangles with odd edges must cover the
    // whole destination and nothing else (picture pixels are never 0).
    std::fill(screen.display.screen().begin(), screen.display.screen().end(), 0);
    const BlitRect parts[] = {{0, 0, 21, 11}, {21, 0, 43, 11}, {0, 11, 37, 21}, {37, 11, 27, 21}};
    BlitBufferBlit(b, parts, 4);
    // The scan runs one pixel past each edge so that drawing outside the destination is caught
    // too.
    for (int y = -1; y <= c.destHeight; ++y) {
      for (int x = -1; x <= c.destWidth; ++x) {
        bool inside = x >= 0 && y >= 0 && x < c.destWidth && y < c.destHeight;
        ASSERT_EQ(screen.display.screenPixel(104 + x, 73 + y) != 0, inside)
            << "style " << c.style << " " << c.destWidth << "x" << c.destHeight << " at " << x << "," << y;
      }
    }
    BlitBufferClose(b);
  }
}

// The client is 320x240. At (300,230) only the 20x10 top-left of the picture fits, so client
// (319,239) holds picture pixel (19,9) and nothing is drawn at x 320 or y 240.
TEST(BlitBufferBlit, BlitsStayInsideTheWindow) {
  Screen screen(Depth(32));
  BlitBuffer* b = BlitBufferOpen(screen.window, 64, 32, StyleRgbVideoOffscreen);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(BlitBufferLock(b));
  FillPicture(b, 4);
  BlitBufferUnlock(b);
  BlitBufferSetPosition(b, 300, 230);  // most of the picture lies past the 320x240 client area
  BlitBufferBlit(b, nullptr, 1);
  EXPECT_EQ(screen.display.screenPixel(104 + 319, 73 + 239), PictureValue(19, 9, 4));
  EXPECT_EQ(screen.display.screenPixel(104 + 320, 73 + 239), 0u);
  EXPECT_EQ(screen.display.screenPixel(104 + 319, 73 + 240), 0u);
  BlitBufferClose(b);
}

// For an overlay the blit paints the key colour into the window instead of picture pixels. The
// rectangle keeps picture coordinates despite the 128x64 destination, so (8,4) 4x2 covers only
// screen x 112 to 115 and y 77 to 78. A null list paints the whole 128x64 destination.
TEST(BlitBufferBlit, OverlayPaintsTheKeyUnscaled) {
  TestDisplayConfig config = Depth(16);
  config.overlayFourCCs = kTestYuy2;
  config.fxCaps = kAllFx;
  Screen screen(config);
  BlitBuffer* b = BlitBufferOpen(screen.window, 64, 32, StyleYuy2Overlay);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(BlitBufferSetDestSize(b, 128, 64), 1);
  const BlitRect rect = {8, 4, 4, 2};
  BlitBufferBlit(b, &rect, 1);
  EXPECT_EQ(screen.display.screenPixel(104 + 8, 73 + 4), 0x0801u) << "key colour of 5:6:5";
  EXPECT_EQ(screen.display.screenPixel(104 + 11, 73 + 5), 0x0801u);
  EXPECT_EQ(screen.display.screenPixel(104 + 12, 73 + 5), 0u);
  BlitBufferBlit(b, nullptr, 1);
  EXPECT_EQ(screen.display.screenPixel(104 + 127, 73 + 63), 0x0801u) << "the whole destination";
  EXPECT_EQ(screen.display.screenPixel(104 + 128, 73 + 63), 0u);
  BlitBufferClose(b);
}

}  // namespace
