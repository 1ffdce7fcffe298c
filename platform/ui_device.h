// The player's own desktop services: message boxes, opening a web page,
// measuring and rendering one line of text, the empty pointer and the
// window's style. Like every platform service it is a table of operations:
// SDL2 (platform/ui_sdl.cpp, library vexo_platform_ui) and a scripted test
// back-end (platform/ui_testing.h, library vexo_platform_ui_testing).
#pragma once

#include <cstdint>

#include "platform/display_device.h"

enum class UiBoxKind : int32_t {
  Error,        // error icon, OK button
  Information,  // information icon, OK button
  Question,     // question icon, Yes (Enter) and No (Esc)
};

// The answer of a box: Yes only for a question the user answered Yes.
enum class UiAnswer : int32_t { Ok = 0, Yes = 1, No = 2 };

// How the player wants its window: style 0 caption and frame, 1 frame
// without caption, 2 neither; topMost keeps it above others; parent is a
// native window id to live inside (0: none).
struct UiWindowStyle {
  int32_t style;
  int32_t topMost;
  int64_t parent;
  int32_t hideCursor;  // the pointer shows nothing over the window
};

struct UiOps {
  // Shows a box; owner may be null. Blocks until it is answered.
  UiAnswer (*messageBox)(DisplayWindow* owner, const char* text, const char* caption, UiBoxKind kind);
  // Starts the desktop's handler for url and does not wait; failures are silent.
  void (*openWebPage)(const char* url);
  // Width and height of text in the line font, in pixels.
  void (*textExtent)(const char* text, int32_t* width, int32_t* height);
  // Renders text into a width x height image of 0x00RRGGBB pixels: the whole
  // image in background, the text in colour, centred horizontally and drawn
  // from the top.
  void (*textRender)(const char* text, uint32_t colour, uint32_t background, int32_t width, int32_t height,
                     uint32_t* pixels);
  // A pointer shape that shows nothing (0 when none can be made).
  DisplayCursor (*emptyCursor)();
  // Applies the style to a window made by the display services; 0 when the
  // window cannot be given it (an unknown parent).
  int32_t (*windowStyle)(DisplayWindow* window, const UiWindowStyle* style);
};

// The installed operations; until one is installed, boxes answer No, no page
// opens, and text is measured at a fixed 8 x 16 per character.
const UiOps& PlatformUi();
// Installs a table (null restores the default). Returns the previous one.
const UiOps* PlatformSetUiOps(const UiOps* ops);
// The SDL2 back-end.
const UiOps& SdlUiOps();
// The Windows back-end: boxes, web pages, GDI text in a fixed-pitch font, an
// empty pointer and the window styles; it works on windows of the Win32
// display back-end.
const UiOps& Win32UiOps();

// Shows a box: writes caption and text to stderr, then shows the box unless
// VEXOPLAY_DIALOGS=stderr (questions are then answered No).
UiAnswer UiMessageBox(DisplayWindow* owner, const char* text, const char* caption, UiBoxKind kind);

// The SDL window behind a display window of the SDL2 display back-end
// (platform/display_sdl.cpp); null for others.
void* SdlDisplayNativeWindow(DisplayWindow* window);
// The HWND behind a display window of the Win32 display back-end
// (platform/display_win32.cpp).
void* Win32DisplayNativeWindow(DisplayWindow* window);
