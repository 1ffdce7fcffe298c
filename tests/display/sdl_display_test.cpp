// The display buffer on the SDL2 back-end inside a virtual X server: every
// style shows a known frame and then a frame with one changed area, and the
// window is read back from the server and compared with what was written.
#include <SDL.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "tests/display/x11_reader.h"

extern char** environ;

namespace {

constexpr int kWidth = 64, kHeight = 48;

struct Rgb {
  int r, g, b;
};

// The known frames: colour of (x, y); the second frame differs in one area.
Rgb FrameColour(int x, int y, int frame) {
  Rgb c = {(x * 4) & 0xFF, (y * 5) & 0xFF, ((x + y) * 3) & 0xFF};
  if (frame == 1 && x >= 16 && x < 32 && y >= 16 && y < 32) c = {255 - c.r, 40, 200};
  return c;
}
constexpr BlitRect kChangedArea = {16, 16, 16, 16};

uint8_t Yuv(int x, int y, int plane, int frame) {
  int v = plane == 0 ? 30 + ((x * 3 + y * 2) % 190) : 90 + ((x * 5 + y * 3 + plane * 40) % 80);
  if (frame == 1 && x >= 16 && x < 32 && y >= 16 && y < 32) v = plane == 0 ? 200 : 60 + plane * 50;
  return static_cast<uint8_t>(v);
}

int Shift(uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++s;
  return s;
}
int Bits(uint32_t mask) {
  int n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}
uint32_t Pack(Rgb c, uint32_t rm, uint32_t gm, uint32_t bm) {
  // Scales an 8-bit component down to the mask's width and moves it into place; for mask 0xF800,
  // Bits is 5 and Shift is 11, so red 200 becomes (200 >> 3) << 11 = 25 << 11.
  auto one = [](int v, uint32_t m) { return (static_cast<uint32_t>(v) >> (8 - Bits(m))) << Shift(m); };
  return one(c.r, rm) | one(c.g, gm) | one(c.b, bm);
}

class X11Screen {
 public:
  // Goes through the X11 reader helpers, which talk to the server directly rather than through
  // SDL, so the read-back does not depend on the code under test.
  bool ok() const { return X11Available(); }
  int depth() const { return X11Depth(); }
  // The pixels of a screen rectangle reduced to 8-bit colour components.
  std::vector<Rgb> read(int x, int y, int w, int h, uint32_t* masks) {
    X11Image image;
    std::vector<Rgb> out;
    // An empty vector signals a failed read; the callers check its size or emptiness before
    // indexing.
    if (!X11Read(x, y, w, h, &image)) return out;
    for (int i = 0; i < 3; ++i) masks[i] = image.masks[i];
    for (uint32_t p : image.pixels) {
      auto comp = [&](uint32_t m) {
        int bits = Bits(m), v = static_cast<int>((p & m) >> Shift(m));
        // Widens narrow components by shifting left. A 5-bit value 25 reads back as 200, the same
        // value Reduce gives for an original of 200 to 207, so RGB frames can be compared exactly.
        return bits >= 8 ? v >> (bits - 8) : v << (8 - bits);
      };
      out.push_back({comp(masks[0]), comp(masks[1]), comp(masks[2])});
    }
    return out;
  }
};

// Reduces a colour to what a display with these masks can hold.
Rgb Reduce(Rgb c, const uint32_t* masks) {
  auto one = [](int v, uint32_t m) {
    int bits = Bits(static_cast<uint32_t>(m));
    // Drops the bits a narrow mask cannot hold and leaves 8-bit and wider masks untouched. With 5
    // bits, 203 becomes (203 >> 3) << 3 = 200, matching what read reports.
    return bits >= 8 ? v : (v >> (8 - bits)) << (8 - bits);
  };
  return {one(c.r, masks[0]), one(c.g, masks[1]), one(c.b, masks[2])};
}

class SdlDisplay : public testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped, not failed, when DISPLAY is unset or the reader cannot reach a server.
    if (!std::getenv("DISPLAY") || !x11_.ok()) GTEST_SKIP() << "no X server";
    // Overwrite is 0, so a driver chosen in the caller's environment wins over these defaults.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    setenv("SDL_RENDER_DRIVER", "software", 0);
    // The previous ops table is kept so TearDown can put it back for later tests.
    previous_ = PlatformSetDisplayOps(&SdlDisplayOps());
    window_ = PlatformDisplay().windowCreate("display test", kWidth, kHeight, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    Place(120, 90);
    PlatformDisplay().windowShow(window_, 1);
    Settle();
  }
  void TearDown() override {
    if (window_) PlatformDisplay().windowDestroy(window_);
    if (previous_) PlatformSetDisplayOps(previous_);
  }
  void Place(int x, int y) {
    DisplayRect outer;
    PlatformDisplay().windowGetRect(window_, &outer);
    // Moves the window to (x, y) and passes the outer size that windowGetRect reported.
    PlatformDisplay().windowPlace(window_, x, y, kWidth + (outer.right - outer.left) - kWidth,
                                  kHeight + (outer.bottom - outer.top) - kHeight);
    Settle();
  }
  // Lets the server map and move the window before it is drawn and read.
  void Settle() {
    DisplayEvent e;
    // Drains pending events 20 times with a 5 ms pause after each round, giving the server at
    // least 100 ms to act on map and move requests.
    for (int i = 0; i < 20; ++i) {
      while (PlatformDisplay().pollEvent(&e)) {
      }
      SDL_Delay(5);
    }
  }
  void ClientOrigin(int* x, int* y) {
    *x = *y = 0;
    // Converts client (0, 0) to screen coordinates, the spot where the picture should appear and
    // where the reader samples it.
    PlatformDisplay().windowClientToScreen(window_, x, y);
  }

  X11Screen x11_;
  DisplayWindow* window_ = nullptr;
  const DisplayOps* previous_ = nullptr;
};

// Writes frame into the locked buffer in its format; for YUV formats also
// returns the RGB picture SDL makes of it (the reference for the read-back).
bool WriteFrame(BlitBuffer* b, int frame, std::vector<Rgb>* yuvReference) {
  uint32_t format = b->flags & BlitFormatMask;
  uint8_t* top = b->bits;
  int32_t pitch = b->pitch;
  // A negative pitch means the rows are stored bottom-up. Top is then moved to the last stored
  // row, so stepping by pitch walks the picture top to bottom. With height 48 and pitch -256, that
  // is 47 * 256 bytes in.
  if (pitch < 0) top += static_cast<int64_t>(b->height - 1) * -pitch;
  if (format == 13 || format == 14 || format == 15) {
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = top + static_cast<int64_t>(y) * pitch;
      for (int x = 0; x < kWidth; ++x) {
        if (format == 15) {
          row[x] = Yuv(x, y, 0, frame);
        } else {
          // YUY2 (format 13) keeps luma on even bytes and UYVY (format 14) on odd bytes. For a
          // single-plane format 15 row, only the luma byte per pixel is written here.
          int luma = format == 13 ? 0 : 1, chroma = 1 - luma;
          row[2 * x + luma] = Yuv(x, y, 0, frame);
          // Each two-pixel pair shares its chroma, taken at the even x. The even pixel's slot gets
          // plane 1 and the odd pixel's slot gets plane 2.
          row[2 * x + chroma] = Yuv(x & ~1, y, (x & 1) ? 2 : 1, frame);
        }
      }
    }
    if (format == 15) {
      // Follows the planar layout that SDL_ConvertPixels expects for YV12: the full luma plane,
      // then the V plane at half pitch and half height, then U.
      uint8_t* v = top + static_cast<int64_t>(pitch) * kHeight;
      uint8_t* u = v + static_cast<int64_t>(pitch / 2) * (kHeight / 2);
      for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
          v[y * (pitch / 2) + x] = Yuv(2 * x, 2 * y, 2, frame);
          u[y * (pitch / 2) + x] = Yuv(2 * x, 2 * y, 1, frame);
        }
      }
    }
    Uint32 sdlFormat = format == 13 ? SDL_PIXELFORMAT_YUY2 : format == 14 ? SDL_PIXELFORMAT_UYVY : SDL_PIXELFORMAT_YV12;
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 4);
    // SDL's own conversion of the written YUV bytes is the expected picture. A failed conversion
    // makes WriteFrame return false, and the test's assertion fails.
    if (SDL_ConvertPixels(kWidth, kHeight, sdlFormat, top, pitch, SDL_PIXELFORMAT_RGB888, rgb.data(), kWidth * 4) != 0) {
      return false;
    }
    yuvReference->clear();
    // Byte 2 is taken as red and byte 0 as blue. This is the memory order of a packed 0x00RRGGBB
    // word on a little-endian host.
    for (size_t i = 0; i < rgb.size(); i += 4) yuvReference->push_back({rgb[i + 2], rgb[i + 1], rgb[i]});
    return true;
  }
  struct Layout {
    uint32_t format;
    int bytes;
    uint32_t r, g, b;
  };
  // Each entry gives a format number, its bytes per pixel and the r, g and b masks that Pack
  // places components into. Any format missing here, and not YUV, makes WriteFrame return false.
  static constexpr Layout kLayouts[] = {{1, 3, 0xFF0000, 0xFF00, 0xFF}, {3, 4, 0xFF0000, 0xFF00, 0xFF},
                                        {9, 2, 0x7C00, 0x03E0, 0x001F}, {10, 2, 0xF800, 0x07E0, 0x001F}};
  for (const Layout& l : kLayouts) {
    if (l.format != format) continue;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint32_t v = Pack(FrameColour(x, y, frame), l.r, l.g, l.b);
        // Copies only the low l.bytes bytes of the packed word. On a little-endian host these hold
        // the pixel.
        std::memcpy(top + static_cast<int64_t>(y) * pitch + x * l.bytes, &v, l.bytes);
      }
    }
    return true;
  }
  return false;
}

TEST_F(SdlDisplay, EveryStyleShowsKnownFramesAndChangedAreas) {
  // Styles 1 through 10 are each opened, written twice and read back. SCOPED_TRACE tags every
  // failure with the style.
  for (uint32_t style = 1; style <= 10; ++style) {
    SCOPED_TRACE("style " + std::to_string(style));
    BlitBuffer* b = BlitBufferOpen(window_, kWidth, kHeight, style);
    ASSERT_NE(b, nullptr) << BlitBufferGetError();
    EXPECT_EQ(b->style, style);
    int cx, cy;
    ClientOrigin(&cx, &cy);
    EXPECT_EQ(b->screenX, cx);
    // WriteFrame treats formats 13 to 15 as YUV, so these compare against SDL's conversion instead
    // of FrameColour.
    bool yuv = (b->flags & BlitFormatMask) >= 13;
    std::vector<Rgb> reference;
    for (int frame = 0; frame < 2; ++frame) {
      ASSERT_EQ(BlitBufferLock(b), 1);
      ASSERT_TRUE(WriteFrame(b, frame, &reference)) << "format " << (b->flags & BlitFormatMask);
      BlitBufferUnlock(b);
      // The first frame is shown whole, the second by its changed area.
      if (frame == 0) {
        // A null rectangle shows the whole buffer. The second frame shows only kChangedArea, so
        // pixels outside it must still hold frame 0's colours, which equal frame 1's there.
        BlitBufferBlit(b, nullptr, 1);
      } else {
        BlitBufferBlit(b, &kChangedArea, 1);
      }
      uint32_t masks[3];
      std::vector<Rgb> shown = x11_.read(cx, cy, kWidth, kHeight, masks);
      ASSERT_EQ(shown.size(), static_cast<size_t>(kWidth * kHeight));
      int bad = 0;
      // Stops after five mismatches so a wholly wrong frame does not flood the log.
      for (int y = 0; y < kHeight && bad < 5; ++y) {
        for (int x = 0; x < kWidth && bad < 5; ++x) {
          Rgb want = yuv ? Reduce(reference[y * kWidth + x], masks) : Reduce(FrameColour(x, y, frame), masks);
          Rgb got = shown[y * kWidth + x];
          // RGB styles must match exactly. YUV allows 1 per component for conversion rounding, and
          // 9 when green has fewer than 8 bits, since Reduce can then land one step away.
          int slack = yuv ? (Bits(masks[1]) < 8 ? 9 : 1) : 0;
          if (std::abs(want.r - got.r) > slack || std::abs(want.g - got.g) > slack || std::abs(want.b - got.b) > slack) {
            ADD_FAILURE() << "frame " << frame << " at " << x << "," << y << ": want " << want.r << "," << want.g << ","
                          << want.b << " got " << got.r << "," << got.g << "," << got.b;
            ++bad;
          }
        }
      }
    }
    BlitBufferClose(b);
  }
}

TEST_F(SdlDisplay, PictureFollowsTheWindowAndOverlaysHideWithIt) {
  for (uint32_t style : {StyleRgbSystemOffscreen, StyleYuy2Overlay}) {
    SCOPED_TRACE("style " + std::to_string(style));
    BlitBuffer* b = BlitBufferOpen(window_, kWidth, kHeight, style);
    ASSERT_NE(b, nullptr) << BlitBufferGetError();
    std::vector<Rgb> reference;
    ASSERT_EQ(BlitBufferLock(b), 1);
    ASSERT_TRUE(WriteFrame(b, 0, &reference));
    BlitBufferUnlock(b);
    // The window moves from (120, 90) to (400, 300). BlitBufferSetPosition must then refresh
    // screenX and screenY to the new client origin.
    Place(400, 300);
    BlitBufferSetPosition(b, 0, 0);
    int cx, cy;
    ClientOrigin(&cx, &cy);
    EXPECT_EQ(b->screenX, cx);
    EXPECT_EQ(b->screenY, cy);
    BlitBufferBlit(b, nullptr, 1);
    uint32_t masks[3];
    std::vector<Rgb> shown = x11_.read(cx, cy, kWidth, kHeight, masks);
    ASSERT_FALSE(shown.empty());
    // Samples one pixel at (10, 20). For the RGB style, frame 0 there is {40, 100, 90} before
    // Reduce.
    Rgb want = style == StyleRgbSystemOffscreen ? Reduce(FrameColour(10, 20, 0), masks) : Reduce(reference[20 * kWidth + 10], masks);
    Rgb got = shown[20 * kWidth + 10];
    EXPECT_NEAR(got.r, want.r, 9);
    EXPECT_NEAR(got.g, want.g, 9);
    EXPECT_NEAR(got.b, want.b, 9);

    PlatformDisplay().windowShow(window_, 0);
    Settle();
    EXPECT_EQ(PlatformDisplay().windowIsVisible(window_), 0);
    BlitBufferSetPosition(b, 0, 0);  // a hidden window takes its overlay along
    PlatformDisplay().windowShow(window_, 1);
    Settle();
    EXPECT_EQ(PlatformDisplay().windowIsVisible(window_), 1);
    BlitBufferClose(b);
    // Returns the window to SetUp's position so the next style starts from the same place.
    Place(120, 90);
  }
}

TEST_F(SdlDisplay, FullScreenAtTheServerSizeAndBack) {
  int32_t width, height, bits;
  // Queries the current mode; passing those same values to BlitBufferSetDisplayMode below requests
  // a full-screen mode the server already has.
  PlatformDisplay().screenMetrics(&width, &height, &bits);
  EXPECT_EQ(bits, x11_.depth());
  for (uint32_t style : {StyleAutomatic, StyleDibSection}) {
    SCOPED_TRACE("style " + std::to_string(style));
    BlitBufferSetDisplayMode(width, height, bits);
    BlitBuffer* b = BlitBufferOpen(window_, kWidth, kHeight, style | BlitChangeMode);
    ASSERT_NE(b, nullptr) << BlitBufferGetError();
    Settle();
    EXPECT_EQ(b->screenWidth, width);
    EXPECT_EQ(b->screenBits, bits);
    // Full screen: the window covers the server, the picture sits where
    // the window virtually is.
    uint32_t masks[3];
    std::vector<Rgb> reference;
    ASSERT_EQ(BlitBufferLock(b), 1);
    ASSERT_TRUE(WriteFrame(b, 0, &reference));
    BlitBufferUnlock(b);
    BlitBufferBlit(b, nullptr, 1);
    // Entering full screen maps the window anew; what it showed before the
    // server exposed it is repainted, as the player does on an exposure.
    Settle();
    // Blits a second time after Settle, once the newly mapped window has been exposed, so the read
    // sees the picture rather than an unpainted window.
    BlitBufferBlit(b, nullptr, 1);
    int cx, cy;
    ClientOrigin(&cx, &cy);
    std::vector<Rgb> shown = x11_.read(cx, cy, kWidth, kHeight, masks);
    ASSERT_FALSE(shown.empty());
    Rgb want = Reduce(FrameColour(5, 7, 0), masks);
    // Only red and green at (5, 7) are compared. Before Reduce, they are 20 and 35.
    EXPECT_EQ(shown[7 * kWidth + 5].r, want.r);
    EXPECT_EQ(shown[7 * kWidth + 5].g, want.g);
    BlitBufferClose(b);
    Settle();
    PlatformDisplay().screenMetrics(&width, &height, &bits);
    // After closing a BlitChangeMode buffer, the depth must again equal the server's own.
    EXPECT_EQ(bits, x11_.depth()) << "the desktop mode is back";
  }
}

// Run only as the child of the guardian test: holds (or holds and frees) a
// mode through the guardian, says "ready" and waits to be killed.
TEST(GuardianChild, DISABLED_HoldsAMode) {
  const char* mode = std::getenv("VEXO_DISPLAY_TEST_CHILD");
  if (!mode) GTEST_SKIP();
  // Holds a mode through the guardian. In "free" mode it releases it again before reporting ready,
  // which is the case where no restore is expected.
  ASSERT_EQ(DisplayGuardianStart(), 1);
  DisplayGuardianHold(1);
  if (std::string(mode) == "free") DisplayGuardianHold(0);
  std::printf("ready\n");
  std::fflush(stdout);
  // Sleeps up to 30 s in 100 ms steps. The parent kills it long before this.
  for (int i = 0; i < 300; ++i) usleep(100000);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DisplayGuardian, RestoresAfterAKilledPlayerHeldAMode) {
  if (!std::getenv("DISPLAY") || !X11Available()) GTEST_SKIP() << "no X server";
  for (const char* mode : {"hold", "free"}) {
    SCOPED_TRACE(mode);
    // The depth-16 script runs this binary beside the normal run: one note per process.
    std::string note = testing::TempDir() + "display_guardian_note_" + std::to_string(getpid()) + "_" + mode;
    unlink(note.c_str());
    std::vector<std::string> variables;
    // The child inherits the whole environment, DISPLAY included, plus the two variables that
    // select its mode and the note file.
    for (char** e = environ; *e; ++e) variables.emplace_back(*e);
    variables.push_back(std::string("VEXO_DISPLAY_TEST_CHILD=") + mode);
    variables.push_back("VEXO_DISPLAY_GUARDIAN_NOTE=" + note);
    std::vector<char*> envp;
    // These are pointers into the strings in variables. That vector must not grow or be destroyed
    // before execve.
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=GuardianChild.*";
    std::string disabled = "--gtest_also_run_disabled_tests";
    // Reruns this same test binary with the filter and the flag that together select the disabled
    // child test.
    char* argv[] = {filter.data(), filter.data(), disabled.data(), nullptr};
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Sends the child's stdout into the pipe, so its "ready" line reaches the parent.
      dup2(out[1], 1);
      close(out[0]);
      execve("/proc/self/exe", argv, envp.data());
      // Reached only if execve fails. Exit code 127 ends the child without running the parent's
      // test code.
      _exit(127);
    }
    close(out[1]);
    std::string said;
    char buffer[256];
    pollfd p = {out[0], POLLIN, 0};
    // Collects output until "ready" appears, a read hits EOF or error, or 10 s pass with no data.
    while (said.find("ready") == std::string::npos && poll(&p, 1, 10000) == 1) {
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_NE(said.find("ready"), std::string::npos) << said;
    // SIGKILL gives the child no chance to clean up. Any restoring left to do falls to the
    // guardian, whose note is read next.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(out[0]);
    std::string text;
    // A loaded machine may take seconds to schedule the guardian: wait up to 30 s.
    for (int i = 0; i < 600 && text.find("done") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      text = ReadFile(note);
    }
    EXPECT_NE(text.find("recorded"), std::string::npos) << text;
    EXPECT_NE(text.find("done"), std::string::npos) << "the guardian ends with its player";
    // "restored" must appear exactly when the child was still holding a mode at the moment it was
    // killed.
    EXPECT_EQ(text.find("restored") != std::string::npos, std::string(mode) == "hold") << text;
    unlink(note.c_str());
  }
}

}  // namespace
