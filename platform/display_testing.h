// Scripted display back-end for tests: a screen in memory in any depth and
// mask layout, DirectDraw that is missing or fails at a chosen step, chosen
// effect capabilities and FourCCs, surfaces that fail to be created, get lost
// or fail to restore, display modes with the depth each reports, a mouse that
// is absent, drawn by hardware or drawn in software with a save-under, and
// bottom-up surfaces. Installed for the lifetime of the object; tests read
// the screen and the surfaces back and inspect the call log.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/display_device.h"

struct TestDisplayMode {
  int32_t width, height;
  int32_t bitsPerPixel;  // the depth asked for
  int32_t reportsBits;   // the depth the display reports once it is set
};

enum class TestMouse { None, Hardware, Software };
enum class TestDirectDrawFailure { None, Library, Create, CooperativeLevel, Primary };

// Which FourCCs a surface kind supports.
inline constexpr uint32_t kTestYv12 = 1, kTestYuy2 = 2, kTestUyvy = 4;

struct TestDisplayConfig {
  int32_t screenWidth = 1024, screenHeight = 768;
  // The primary surface's layout; GDI reports bitsPerPixel.
  DisplayPixelFormat format = {0, 16, 0xF800, 0x07E0, 0x001F, 0};
  int32_t bitsPerPixel = 16;
  TestDirectDrawFailure directDrawFailure = TestDirectDrawFailure::None;
  uint32_t fxCaps = 0;
  uint32_t overlayFourCCs = 0;
  uint32_t offscreenFourCCs = 0;
  bool rgbVideoSurfaces = true;
  bool rgbSystemSurfaces = true;
  // Layout of RGB off-screen surfaces when it differs from the primary's
  // (bitCount 0: the same).
  DisplayPixelFormat offscreenFormat = {};
  bool dibFails = false;
  bool clipperFails = false;
  bool bottomUp = false;  // RGB surfaces (primary included) lock with a negative pitch
  std::vector<TestDisplayMode> modes;
  TestMouse mouse = TestMouse::Hardware;
  int32_t cursorX = 2000, cursorY = 2000;
  int32_t cursorWidth = 32, cursorHeight = 32;
  // Window frame sizes: left, top, right, bottom.
  int32_t frameLeft = 4, frameTop = 23, frameRight = 4, frameBottom = 4;
};

struct TestSurfaceInfo {
  uint32_t caps;
  int32_t width, height;
  uint32_t fourCC;
  int32_t pitch;  // positive: bytes between rows in memory order
  bool lost;
  bool locked;
  // Last overlay placement.
  bool overlayShown;
  DisplayRect overlaySource, overlayDest;
  uint32_t overlayKey;
  std::vector<uint8_t>* memory;
};

class TestDisplay {
 public:
  explicit TestDisplay(TestDisplayConfig config = {});
  ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  TestDisplayConfig& config() { return config_; }

  // The screen: current mode size, bytes per pixel of the current layout.
  int32_t screenWidth() const { return modeWidth_; }
  int32_t screenHeight() const { return modeHeight_; }
  int32_t screenBits() const { return modeBits_; }
  int32_t bytesPerPixel() const;
  uint32_t screenPixel(int32_t x, int32_t y) const;
  void setScreenPixel(int32_t x, int32_t y, uint32_t value);
  // The first byte of a screen pixel (x, y inside the screen).
  uint8_t* screenAt(int32_t x, int32_t y);
  std::vector<uint8_t>& screen() { return screen_; }
  bool inDesktopMode() const;

  // Surfaces (the primary included) alive now.
  std::vector<DisplaySurface*> surfaces() const;
  const TestSurfaceInfo* surfaceInfo(DisplaySurface* surface) const;
  // Every object created and not yet released: devices, surfaces,
  // clippers, DIB sections, windows.
  int liveObjects() const;
  void loseSurfaces();
  // The next n restores fail.
  void failRestores(int n) { restoreFailures_ = n; }
  // The next n locks fail without the surface being lost.
  void failLocks(int n) { lockFailures_ = n; }

  void setCursorPos(int32_t x, int32_t y);
  int32_t cursorCounter() const { return cursorCounter_; }
  DisplayCursor currentCursor() const { return cursorShape_; }

  void pushEvent(const DisplayEvent& event) { events_.push_back(event); }
  // Minimises or restores a window the way the user would.
  void setMinimised(DisplayWindow* window, bool minimised);

  const std::vector<std::string>& log() const { return log_; }
  void clearLog() { log_.clear(); }
  // How many log lines start with prefix.
  int count(const std::string& prefix) const;

  // Internals used by the operations table.
  struct Window;
  struct Surface;
  void note(std::string line) { log_.push_back(std::move(line)); }
  static TestDisplay* current;
  TestDisplayConfig config_;
  std::vector<uint8_t> screen_;
  int32_t modeWidth_ = 0, modeHeight_ = 0, modeBits_ = 0;
  DisplayPixelFormat modeFormat_ = {};
  int32_t cursorCounter_ = 0;
  DisplayCursor cursorShape_ = 1;
  std::vector<uint8_t> savedUnder_;
  int32_t restoreFailures_ = 0, lockFailures_ = 0;
  int32_t devices_ = 0, clippers_ = 0, dibs_ = 0;
  bool directDrawModeSet_ = false;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<Surface>> surfaces_;
  std::deque<DisplayEvent> events_;
  std::vector<std::string> log_;
  const DisplayOps* previous_;

  void setMode(int32_t width, int32_t height, int32_t bits);
  void pointerDraw(bool visible);
};
