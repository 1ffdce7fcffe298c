// The SDL2 display back-end.
//
// The screen is an image of the whole display in the display mode's pixel
// format; the primary surface is that image, and a window shows the part of
// it under its client area (in a full-screen mode, the whole of it, with the
// window sitting virtually inside). GDI drawing, the primary style's writes,
// key fills and blits from system-memory surfaces land in the image.
// Video-memory surfaces (off-screen RGB and FourCC surfaces, overlays) are
// textures drawn over their blit destination or overlay placement at each
// present. The DirectDraw object is the window's renderer (no vsync: the
// frame clock paces), made at the first cooperative level and kept for the
// window's life; until then the window surface shows the image.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/display_device.h"

namespace {

struct SdlWindow {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* image = nullptr;  // the screen image under the client area
  int imageX = 0, imageY = 0, imageWidth = 0, imageHeight = 0;
  bool imageStale = true;  // the whole image must be copied again
  SDL_Rect dirty = {0, 0, 0, 0};  // screen area changed since the last present
  // What the image texture holds, kept here because texture locks are
  // write-only: the primary surface's writes are found by comparing the
  // screen with it, so that only changed rows and columns are uploaded.
  std::vector<uint8_t> shown;
  bool primaryWritten = false;  // the primary surface was unlocked since the last present
  bool presentDue = true;       // something besides the image changed (textures, placement, events)
  // Until then every present draws: the server may still be mapping or
  // resizing the window, which drops what was drawn, without an exposure.
  Uint64 settlingUntil = 0;
  DisplayCursor cursor = 0;
  bool probe = false;
  // Outer position and client size as the program placed them; in a
  // full-screen mode the window keeps them virtually.
  int x = 0, y = 0, clientWidth = 0, clientHeight = 0;
  bool visible = false;
};

struct SdlSurface {
  uint32_t caps = 0;
  uint32_t fourCC = 0;
  int width = 0, height = 0, pitch = 0;
  DisplayPixelFormat format = {};
  Uint32 sdlFormat = SDL_PIXELFORMAT_UNKNOWN;
  std::vector<uint8_t> memory;  // not used by the primary surface
  SDL_Texture* texture = nullptr;
  SdlWindow* textureOwner = nullptr;
  bool textureFresh = false;  // the texture holds the whole memory
  bool lost = false, locked = false;
  // Where the texture is drawn, in screen coordinates.
  bool placed = false;
  SDL_Rect placeSource = {}, placeDest = {};
  SdlWindow* clipWindow = nullptr;  // clipper window of the blit that placed it
};

struct SdlClipper {
  SdlWindow* window = nullptr;
};

struct SdlDib {
  std::vector<uint8_t> memory;
  SDL_Surface* surface = nullptr;
};

struct SdlDevice {
  SdlWindow* window = nullptr;
  bool setMode = false;
};

struct SdlDisplay {
  bool started = false;
  bool rendererBroken = false;
  SDL_DisplayMode desktop = {};
  int width = 0, height = 0, bits = 0;
  Uint32 format = SDL_PIXELFORMAT_UNKNOWN;
  bool fullScreen = false;
  std::vector<uint8_t> screen;
  SDL_Surface* screenSurface = nullptr;
  SdlClipper* primaryClipper = nullptr;
  int cursorCounter = 0;
  std::vector<std::unique_ptr<SdlWindow>> windows;
  std::vector<SdlSurface*> surfaces;
  std::vector<SdlDevice*> devices;
};

SdlDisplay sdl;

int BytesOf(Uint32 format) { return SDL_BYTESPERPIXEL(format); }

SdlWindow* Win(DisplayWindow* w) { return reinterpret_cast<SdlWindow*>(w); }
SdlSurface* Surf(DisplaySurface* s) { return reinterpret_cast<SdlSurface*>(s); }

// Notes a changed screen area for every window's next present.
void MarkScreen(const SDL_Rect& area) {
  if (area.w <= 0 || area.h <= 0) return;
  for (auto& w : sdl.windows) {
    w->presentDue = true;
    if (w->dirty.w <= 0 || w->dirty.h <= 0) {
      w->dirty = area;
    } else {
      SDL_UnionRect(&w->dirty, &area, &w->dirty);
    }
  }
}

// For a while after a window changes, every present draws.
void WindowSettling(SdlWindow* w) {
  w->presentDue = true;
  w->settlingUntil = SDL_GetTicks64() + 500;
}

// Every window presents again at its next present.
void MarkPresentDue() {
  for (auto& w : sdl.windows) w->presentDue = true;
}

SdlWindow* MainWindow() {
  for (auto& w : sdl.windows) {
    if (!w->probe) return w.get();
  }
  return nullptr;
}

void SetScreen(int width, int height, int bits, Uint32 format) {
  sdl.width = width;
  sdl.height = height;
  sdl.bits = bits;
  sdl.format = format;
  if (sdl.screenSurface) SDL_FreeSurface(sdl.screenSurface);
  int bpp = BytesOf(format);
  sdl.screen.assign(static_cast<size_t>(width) * height * bpp, 0);
  sdl.screenSurface =
      SDL_CreateRGBSurfaceWithFormatFrom(sdl.screen.data(), width, height, bpp * 8, width * bpp, format);
  for (auto& w : sdl.windows) {
    w->imageStale = true;
    WindowSettling(w.get());
  }
  for (SdlSurface* s : sdl.surfaces) {
    if (s->caps & kSurfacePrimary) {
      s->width = width;
      s->height = height;
      s->pitch = width * bpp;
    }
  }
}

// At exit a full-screen mode is left, which gives back the desktop mode.
// SDL itself stays up: other parts of the program may still use it, and
// modules it would unload would hide where their blocks came from.
void LeaveMode();
void ShutDown() {
  if (sdl.started) LeaveMode();
}

bool Start() {
  if (sdl.started) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  // With no display server SDL falls back to drivers that show nothing; a
  // window nobody can see is no window, unless one was asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
      (asked == nullptr || SDL_strcasecmp(asked, driver) != 0)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  // A window surface goes to the server straight (shared memory on X)
  // rather than through an OpenGL texture, which on a software OpenGL costs
  // a rasterising pass per frame. The environment's setting still wins.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  sdl.started = true;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(ShutDown);
  }
  if (SDL_GetDesktopDisplayMode(0, &sdl.desktop) != 0) {
    sdl.desktop = {SDL_PIXELFORMAT_RGB888, 640, 480, 0, nullptr};
  }
  SetScreen(sdl.desktop.w, sdl.desktop.h, SDL_BITSPERPIXEL(sdl.desktop.format), sdl.desktop.format);
  return true;
}

// The screen rectangle the window shows.
SDL_Rect ViewOf(const SdlWindow* w) {
  if (sdl.fullScreen) return {0, 0, sdl.width, sdl.height};
  int cx = w->x, cy = w->y;
  if (w->window) SDL_GetWindowPosition(w->window, &cx, &cy);
  return {cx, cy, w->clientWidth, w->clientHeight};
}

void Borders(SdlWindow* w, int* top, int* left, int* bottom, int* right) {
  *top = *left = *bottom = *right = 0;
  if (w->window && !sdl.fullScreen && SDL_GetWindowBordersSize(w->window, top, left, bottom, right) != 0) {
    *top = *left = *bottom = *right = 0;
  }
}

// ---- windows

DisplayWindow* WindowCreate(const char* title, int32_t width, int32_t height, DisplayCursor cursor) {
  if (!Start()) return nullptr;
  auto w = std::make_unique<SdlWindow>();
  w->window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, std::max(1, width),
                               std::max(1, height), SDL_WINDOW_HIDDEN);
  if (!w->window) return nullptr;
  w->clientWidth = width;
  w->clientHeight = height;
  SDL_GetWindowPosition(w->window, &w->x, &w->y);
  w->cursor = cursor;
  sdl.windows.push_back(std::move(w));
  return reinterpret_cast<DisplayWindow*>(sdl.windows.back().get());
}

void WindowDestroy(DisplayWindow* window) {
  SdlWindow* w = Win(window);
  for (SdlSurface* s : sdl.surfaces) {
    if (s->textureOwner == w) {
      SDL_DestroyTexture(s->texture);
      s->texture = nullptr;
      s->textureOwner = nullptr;
    }
    if (s->clipWindow == w) s->clipWindow = nullptr;
  }
  if (sdl.primaryClipper && sdl.primaryClipper->window == w) sdl.primaryClipper->window = nullptr;
  for (SdlDevice* d : sdl.devices) {
    if (d->window == w) d->window = nullptr;
  }
  if (w->image) SDL_DestroyTexture(w->image);
  if (w->renderer) SDL_DestroyRenderer(w->renderer);
  if (w->window) SDL_DestroyWindow(w->window);
  auto& v = sdl.windows;
  v.erase(std::remove_if(v.begin(), v.end(), [&](auto& p) { return p.get() == w; }), v.end());
}

void WindowPlace(DisplayWindow* window, int32_t x, int32_t y, int32_t width, int32_t height) {
  SdlWindow* w = Win(window);
  int top, left, bottom, right;
  Borders(w, &top, &left, &bottom, &right);
  w->x = x;
  w->y = y;
  w->clientWidth = std::max(1, width - left - right);
  w->clientHeight = std::max(1, height - top - bottom);
  WindowSettling(w);
  if (sdl.fullScreen || !w->window) return;
  SDL_SetWindowSize(w->window, w->clientWidth, w->clientHeight);
  SDL_SetWindowPosition(w->window, x + left, y + top);
}

void WindowShow(DisplayWindow* window, int32_t show) {
  SdlWindow* w = Win(window);
  w->visible = show != 0;
  WindowSettling(w);
  if (!w->window) return;
  if (show) {
    SDL_ShowWindow(w->window);
    SDL_RestoreWindow(w->window);
  } else {
    SDL_HideWindow(w->window);
  }
}

void WindowMinimise(DisplayWindow* window) {
  Win(window)->presentDue = true;
  if (Win(window)->window) SDL_MinimizeWindow(Win(window)->window);
}

int32_t WindowIsVisible(DisplayWindow* window) {
  SdlWindow* w = Win(window);
  if (!w->window) return 0;
  Uint32 flags = SDL_GetWindowFlags(w->window);
  return (flags & SDL_WINDOW_SHOWN) && !(flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) ? 1 : 0;
}

void WindowGetRect(DisplayWindow* window, DisplayRect* rect) {
  SdlWindow* w = Win(window);
  int top, left, bottom, right;
  Borders(w, &top, &left, &bottom, &right);
  int cx = w->x + left, cy = w->y + top;
  if (w->window && !sdl.fullScreen) SDL_GetWindowPosition(w->window, &cx, &cy);
  *rect = {cx - left, cy - top, cx + w->clientWidth + right, cy + w->clientHeight + bottom};
}

void WindowGetClientRect(DisplayWindow* window, DisplayRect* rect) {
  *rect = {0, 0, Win(window)->clientWidth, Win(window)->clientHeight};
}

void WindowClientToScreen(DisplayWindow* window, int32_t* x, int32_t* y) {
  SdlWindow* w = Win(window);
  int top, left, bottom, right;
  Borders(w, &top, &left, &bottom, &right);
  int cx = w->x + left, cy = w->y + top;
  if (w->window && !sdl.fullScreen) SDL_GetWindowPosition(w->window, &cx, &cy);
  *x += cx;
  *y += cy;
}

DisplayCursor WindowGetCursor(DisplayWindow* window) { return Win(window)->cursor; }

SdlWindow* WindowOfId(Uint32 id) {
  SDL_Window* window = SDL_GetWindowFromID(id);
  for (auto& w : sdl.windows) {
    if (w->window == window) return w.get();
  }
  return nullptr;
}

void LoseSurfaces() {
  for (SdlSurface* s : sdl.surfaces) s->lost = true;
  MarkPresentDue();
}

// The character a key types, or -1 for keys that type none.
int32_t KeyCharacter(SDL_Keycode key) {
  switch (key) {
    case SDLK_KP_ENTER: return 13;
    case SDLK_KP_PERIOD: return '.';
    case SDLK_KP_SPACE: return ' ';
    case SDLK_KP_0: return '0';
    default: break;
  }
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return '1' + (key - SDLK_KP_1);
  if (key > 0 && key < 128) return key;
  return -1;
}

int32_t PollEvent(DisplayEvent* event) {
  if (!sdl.started) return 0;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) {
      *event = {DisplayEventKind::Quit, nullptr, 0, 0};
      return 1;
    }
    if (e.type == SDL_RENDER_DEVICE_RESET || e.type == SDL_RENDER_TARGETS_RESET) {
      LoseSurfaces();
      continue;
    }
    if (e.type == SDL_KEYDOWN) {
      // Characters as a typed-character message would give them: printable
      // keys carry their character as key code, the keypad its own.
      int32_t c = KeyCharacter(e.key.keysym.sym);
      SdlWindow* kw = WindowOfId(e.key.windowID);
      if (kw && (e.key.keysym.sym == SDLK_LEFT || e.key.keysym.sym == SDLK_RIGHT)) {
        const int32_t key = e.key.keysym.sym == SDLK_LEFT ? kDisplayKeyLeft : kDisplayKeyRight;
        *event = {DisplayEventKind::KeyDown, reinterpret_cast<DisplayWindow*>(kw), key, 0};
        return 1;
      }
      if (c < 0 || !kw) continue;
      *event = {DisplayEventKind::Character, reinterpret_cast<DisplayWindow*>(kw), c, 0};
      return 1;
    }
    if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT) {
      SdlWindow* mw = WindowOfId(e.button.windowID);
      if (!mw) continue;
      *event = {DisplayEventKind::LeftButtonUp, reinterpret_cast<DisplayWindow*>(mw), e.button.x, e.button.y};
      return 1;
    }
    if (e.type != SDL_WINDOWEVENT) continue;
    SdlWindow* w = WindowOfId(e.window.windowID);
    if (!w) continue;
    // Shown, exposed, moved or resized: the next present draws again.
    w->presentDue = true;
    WindowSettling(w);
    DisplayWindow* handle = reinterpret_cast<DisplayWindow*>(w);
    switch (e.window.event) {
      case SDL_WINDOWEVENT_MOVED: {
        int top, left, bottom, right;
        Borders(w, &top, &left, &bottom, &right);
        if (!sdl.fullScreen) {
          w->x = e.window.data1 - left;
          w->y = e.window.data2 - top;
        }
        *event = {DisplayEventKind::Moved, handle, w->x, w->y};
        return 1;
      }
      case SDL_WINDOWEVENT_MINIMIZED:
        *event = {DisplayEventKind::Minimised, handle, 0, 0};
        return 1;
      case SDL_WINDOWEVENT_RESTORED:
        *event = {DisplayEventKind::Restored, handle, 0, 0};
        return 1;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        // Back from a focus loss in a changed mode: what was on the
        // screen is gone.
        if (sdl.fullScreen) LoseSurfaces();
        *event = {DisplayEventKind::FocusGained, handle, 0, 0};
        return 1;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        *event = {DisplayEventKind::FocusLost, handle, 0, 0};
        return 1;
      case SDL_WINDOWEVENT_EXPOSED:
        *event = {DisplayEventKind::Exposed, handle, 0, 0};
        return 1;
      case SDL_WINDOWEVENT_CLOSE:
        *event = {DisplayEventKind::CloseRequested, handle, 0, 0};
        return 1;
      default:
        continue;
    }
  }
  return 0;
}

SDL_Rect ClientClip(const SdlWindow* w);

// The bounding box (screen coordinates) of the pixels in part (the view's
// on-screen part) that differ from what the window's image shows; false when
// none does. Rows compare whole first: most rows of a frame are unchanged.
bool ScreenChangedArea(const SdlWindow* w, const SDL_Rect& part, SDL_Rect* changed) {
  int bpp = BytesOf(sdl.format);
  size_t screenPitch = static_cast<size_t>(sdl.width) * bpp;
  size_t shownPitch = static_cast<size_t>(w->imageWidth) * bpp;
  size_t span = static_cast<size_t>(part.w) * bpp;
  size_t first = span, last = 0;
  int top = -1, bottom = -1;
  for (int y = part.y; y < part.y + part.h; ++y) {
    const uint8_t* a = &sdl.screen[static_cast<size_t>(y) * screenPitch + static_cast<size_t>(part.x) * bpp];
    const uint8_t* b = &w->shown[static_cast<size_t>(y - w->imageY) * shownPitch +
                                 static_cast<size_t>(part.x - w->imageX) * bpp];
    if (std::memcmp(a, b, span) == 0) continue;
    if (top < 0) top = y;
    bottom = y;
    // Only the columns outside the box found so far need looking at.
    size_t left = 0;
    while (left < first && a[left] == b[left]) ++left;
    first = std::min(first, left);
    size_t right = span;
    while (right > last + 1 && a[right - 1] == b[right - 1]) --right;
    last = std::max(last, right - 1);
  }
  if (top < 0) return false;
  int x0 = part.x + static_cast<int>(first / bpp), x1 = part.x + static_cast<int>(last / bpp) + 1;
  *changed = {x0, top, x1 - x0, bottom - top + 1};
  return true;
}

// Copies area (screen coordinates, inside the view) from the screen into the
// window's image memory; parts of the view beyond the screen are black.
// onScreen is the view's part on the screen, null when none is.
void ShownRefresh(SdlWindow* w, const SDL_Rect& view, const SDL_Rect& area, const SDL_Rect* onScreen) {
  int bpp = BytesOf(sdl.format);
  size_t pitch = static_cast<size_t>(view.w) * bpp;
  SDL_Rect part = {0, 0, 0, 0};
  bool visible = onScreen && SDL_IntersectRect(&area, onScreen, &part);
  for (int row = 0; row < area.h; ++row) {
    int y = area.y + row;
    uint8_t* line = &w->shown[static_cast<size_t>(y - view.y) * pitch + static_cast<size_t>(area.x - view.x) * bpp];
    if (!visible || y < part.y || y >= part.y + part.h) {
      std::memset(line, 0, static_cast<size_t>(area.w) * bpp);
      continue;
    }
    std::memset(line, 0, static_cast<size_t>(part.x - area.x) * bpp);
    std::memcpy(line + static_cast<size_t>(part.x - area.x) * bpp,
                &sdl.screen[(static_cast<size_t>(y) * sdl.width + part.x) * bpp], static_cast<size_t>(part.w) * bpp);
    std::memset(line + static_cast<size_t>(part.x - area.x + part.w) * bpp, 0,
                static_cast<size_t>(area.x + area.w - part.x - part.w) * bpp);
  }
}

// Copies the screen image under the view into the window's image texture
// (or its window surface before a renderer exists), then draws the textures
// placed over it.
void Present(DisplayWindow* window) {
  SdlWindow* w = Win(window);
  if (!w || !w->window || !sdl.screenSurface) return;
  SDL_Rect view = ViewOf(w);
  if (view.w <= 0 || view.h <= 0) return;
  SDL_Rect onScreen;
  SDL_Rect whole = {0, 0, sdl.width, sdl.height};
  bool any = SDL_IntersectRect(&view, &whole, &onScreen);
  if (!w->renderer) {
    SDL_Surface* target = SDL_GetWindowSurface(w->window);
    if (!target) return;
    SDL_FillRect(target, nullptr, 0);
    if (any) {
      SDL_Rect dest = {onScreen.x - view.x, onScreen.y - view.y, onScreen.w, onScreen.h};
      SDL_BlitSurface(sdl.screenSurface, &onScreen, target, &dest);
    }
    SDL_UpdateWindowSurface(w->window);
    return;
  }
  int bpp = BytesOf(sdl.format);
  if (!w->image || w->imageWidth != view.w || w->imageHeight != view.h) {
    if (w->image) SDL_DestroyTexture(w->image);
    w->image = SDL_CreateTexture(w->renderer, sdl.format, SDL_TEXTUREACCESS_STREAMING, view.w, view.h);
    w->imageWidth = view.w;
    w->imageHeight = view.h;
    w->imageStale = true;
    if (!w->image) return;
    w->shown.assign(static_cast<size_t>(view.w) * view.h * bpp, 0);
  }
  if (w->imageX != view.x || w->imageY != view.y) w->imageStale = true;
  // Only what changed under the view since the last present is copied:
  // the areas marked by drawing, and what the primary surface's writes
  // changed.
  SDL_Rect area = view;
  bool copy = w->imageStale;
  if (!copy && w->dirty.w > 0 && w->dirty.h > 0) copy = SDL_IntersectRect(&w->dirty, &view, &area);
  if (!w->imageStale && w->primaryWritten && any) {
    SDL_Rect written;
    if (ScreenChangedArea(w, onScreen, &written)) {
      if (copy) SDL_UnionRect(&area, &written, &area);
      else area = written;
      copy = true;
    }
  }
  w->dirty = {0, 0, 0, 0};
  w->primaryWritten = false;
  if (copy) {
    ShownRefresh(w, view, area, any ? &onScreen : nullptr);
    SDL_Rect local = {area.x - view.x, area.y - view.y, area.w, area.h};
    size_t pitch = static_cast<size_t>(view.w) * bpp;
    const uint8_t* start = &w->shown[static_cast<size_t>(local.y) * pitch + static_cast<size_t>(local.x) * bpp];
    SDL_UpdateTexture(w->image, &local, start, static_cast<int>(pitch));
    w->imageStale = false;
    w->imageX = view.x;
    w->imageY = view.y;
  } else if (!w->presentDue && SDL_GetTicks64() >= w->settlingUntil) {
    // Nothing on this window changed: the last frame still stands, and a
    // present would only send the same window to the server again.
    return;
  }
  w->presentDue = false;
  // The image is drawn only where no texture covers the whole view.
  bool covered = false;
  for (SdlSurface* s : sdl.surfaces) {
    if (s->placed && s->texture && s->textureOwner == w && s->placeDest.x <= view.x && s->placeDest.y <= view.y &&
        s->placeDest.x + s->placeDest.w >= view.x + view.w && s->placeDest.y + s->placeDest.h >= view.y + view.h) {
      covered = true;
    }
  }
  SDL_RenderSetClipRect(w->renderer, nullptr);
  if (!covered) SDL_RenderCopy(w->renderer, w->image, nullptr, nullptr);
  for (SdlSurface* s : sdl.surfaces) {
    if (!s->placed || !s->texture || s->textureOwner != w) continue;
    SDL_Rect dest = {s->placeDest.x - view.x, s->placeDest.y - view.y, s->placeDest.w, s->placeDest.h};
    // Blitted textures stay inside their clipper's client area (a clip
    // only when they reach past it: clipping costs the renderer a pass).
    SDL_Rect clip = {0, 0, view.w, view.h};
    if (s->clipWindow == w) {
      clip = ClientClip(w);
      clip.x -= view.x;
      clip.y -= view.y;
    }
    bool inside = dest.x >= clip.x && dest.y >= clip.y && dest.x + dest.w <= clip.x + clip.w &&
                  dest.y + dest.h <= clip.y + clip.h;
    SDL_RenderSetClipRect(w->renderer, inside ? nullptr : &clip);
    SDL_RenderCopy(w->renderer, s->texture, &s->placeSource, &dest);
  }
  SDL_RenderPresent(w->renderer);
}

// ---- pointer

int32_t CursorShow(int32_t show) {
  sdl.cursorCounter += show ? 1 : -1;
  if (sdl.started) SDL_ShowCursor(sdl.cursorCounter >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return sdl.cursorCounter;
}

void CursorGetPos(int32_t* x, int32_t* y) {
  int px = -10000, py = -10000;
  if (sdl.started) SDL_GetGlobalMouseState(&px, &py);
  *x = px;
  *y = py;
}

DisplayCursor CursorSet(DisplayCursor cursor) {
  if (!sdl.started) return 0;
  auto previous = reinterpret_cast<DisplayCursor>(SDL_GetCursor());
  if (cursor) SDL_SetCursor(reinterpret_cast<SDL_Cursor*>(cursor));
  return previous;
}

void CursorGetSize(int32_t* width, int32_t* height) { *width = *height = 32; }

int32_t MousePresent() { return sdl.started ? 1 : 0; }

// The pointer is drawn by the window system, never into our pixels: the
// probe needs no window of its own.
DisplayWindow* ProbeWindowCreate(int32_t, int32_t, int32_t, int32_t, DisplayCursor) { return nullptr; }

uint32_t ScreenGetPixel(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= sdl.width || y >= sdl.height) return 0xFFFFFFFF;
  int bpp = BytesOf(sdl.format);
  uint32_t v = 0;
  std::memcpy(&v, &sdl.screen[(static_cast<size_t>(y) * sdl.width + x) * bpp], bpp);
  return v;
}

void ScreenSetPixel(int32_t x, int32_t y, uint32_t value) {
  if (x < 0 || y < 0 || x >= sdl.width || y >= sdl.height) return;
  int bpp = BytesOf(sdl.format);
  std::memcpy(&sdl.screen[(static_cast<size_t>(y) * sdl.width + x) * bpp], &value, bpp);
  MarkScreen({x, y, 1, 1});
}

// ---- modes

// Switches the main window to a full-screen mode of exactly width x height,
// preferring the depth asked for (0: the current one).
bool EnterMode(int width, int height, int bits) {
  SdlWindow* w = MainWindow();
  if (!w || !Start()) return false;
  int want = bits ? bits : sdl.bits;
  int count = SDL_GetNumDisplayModes(0);
  SDL_DisplayMode chosen = {};
  bool found = false;
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(0, i, &m) != 0 || m.w != width || m.h != height) continue;
    if (!found || (int(SDL_BITSPERPIXEL(m.format)) == want && int(SDL_BITSPERPIXEL(chosen.format)) != want)) {
      chosen = m;
      found = true;
    }
  }
  if (!found) return false;
  // On X a crash would leave the mode behind: a guardian puts it back.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "x11") == 0) DisplayGuardianStart();
  if (SDL_SetWindowDisplayMode(w->window, &chosen) != 0) return false;
  // Cover the screen as a plain window first: without a window manager
  // the full-screen request alone leaves the window where it was.
  if (!sdl.fullScreen) {
    SDL_SetWindowBordered(w->window, SDL_FALSE);
    SDL_SetWindowPosition(w->window, 0, 0);
    SDL_SetWindowSize(w->window, chosen.w, chosen.h);
    // Let the server carry that out before the full-screen request.
    for (int i = 0; i < 20; ++i) {
      SDL_PumpEvents();
      int x, y;
      SDL_GetWindowPosition(w->window, &x, &y);
      if (x == 0 && y == 0) break;
      SDL_Delay(5);
    }
  }
  if (SDL_SetWindowFullscreen(w->window, SDL_WINDOW_FULLSCREEN) != 0) {
    SDL_SetWindowBordered(w->window, SDL_TRUE);
    SDL_SetWindowSize(w->window, w->clientWidth, w->clientHeight);
    SDL_SetWindowPosition(w->window, w->x, w->y);
    return false;
  }
  sdl.fullScreen = true;
  DisplayGuardianHold(1);
  SetScreen(chosen.w, chosen.h, SDL_BITSPERPIXEL(chosen.format), chosen.format);
  return true;
}

void LeaveMode() {
  if (!sdl.fullScreen) return;
  SdlWindow* w = MainWindow();
  sdl.fullScreen = false;
  if (w && w->window) {
    SDL_SetWindowFullscreen(w->window, 0);
    SDL_SetWindowBordered(w->window, SDL_TRUE);
    SDL_SetWindowSize(w->window, w->clientWidth, w->clientHeight);
    int top, left, bottom, right;
    Borders(w, &top, &left, &bottom, &right);
    SDL_SetWindowPosition(w->window, w->x + left, w->y + top);
  }
  SetScreen(sdl.desktop.w, sdl.desktop.h, SDL_BITSPERPIXEL(sdl.desktop.format), sdl.desktop.format);
  DisplayGuardianHold(0);
}

int32_t ChangeMode(int32_t width, int32_t height, int32_t bits) { return EnterMode(width, height, bits) ? 1 : 0; }

void RestoreMode() { LeaveMode(); }

void ScreenMetrics(int32_t* width, int32_t* height, int32_t* bits) {
  Start();
  *width = sdl.width;
  *height = sdl.height;
  *bits = sdl.bits;
}

int32_t ScreenBitmapMasks(uint32_t masks[3]) {
  int bpp;
  Uint32 r, g, b, a;
  if (!SDL_PixelFormatEnumToMasks(sdl.format, &bpp, &r, &g, &b, &a) || r == 0x7C00) return 0;
  masks[0] = r, masks[1] = g, masks[2] = b;
  return 1;
}

// ---- DIB sections

DisplayDib* DibCreate(DisplayWindow*, const DisplayDibInfo* info, void** bits) {
  *bits = nullptr;
  uint32_t r = 0xFF0000, g = 0xFF00, b = 0xFF;
  if (info->compression == kDibBitfields) r = info->masks[0], g = info->masks[1], b = info->masks[2];
  Uint32 format = SDL_MasksToPixelFormatEnum(static_cast<int>(info->bitCount), r, g, b, 0);
  if (format == SDL_PIXELFORMAT_UNKNOWN || info->width <= 0 || info->height == 0) return nullptr;
  auto dib = std::make_unique<SdlDib>();
  int rows = std::abs(info->height);
  int pitch = ((info->width * static_cast<int>(info->bitCount) / 8) + 3) & ~3;
  dib->memory.assign(static_cast<size_t>(pitch) * rows, 0);
  dib->surface = SDL_CreateRGBSurfaceWithFormatFrom(dib->memory.data(), info->width, rows,
                                                    static_cast<int>(info->bitCount), pitch, format);
  if (!dib->surface) return nullptr;
  *bits = dib->memory.data();
  return reinterpret_cast<DisplayDib*>(dib.release());
}

void DibDestroy(DisplayDib* handle) {
  auto* dib = reinterpret_cast<SdlDib*>(handle);
  SDL_FreeSurface(dib->surface);
  delete dib;
}

// Nearest-neighbour scaling of src onto the screen image at dest, clipped to
// clip (screen coordinates).
void BlitScaledToScreen(SDL_Surface* source, const DisplayRect* src, const DisplayRect* dest, const SDL_Rect* clip) {
  SDL_Rect s = {src->left, src->top, src->right - src->left, src->bottom - src->top};
  SDL_Rect d = {dest->left, dest->top, dest->right - dest->left, dest->bottom - dest->top};
  if (s.w <= 0 || s.h <= 0 || d.w <= 0 || d.h <= 0) return;
  SDL_Rect changed;
  if (SDL_IntersectRect(&d, clip, &changed)) MarkScreen(changed);
  SDL_SetClipRect(sdl.screenSurface, clip);
  SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
  if (s.w == d.w && s.h == d.h) {
    SDL_BlitSurface(source, &s, sdl.screenSurface, &d);
  } else {
    SDL_BlitScaled(source, &s, sdl.screenSurface, &d);
  }
  SDL_SetClipRect(sdl.screenSurface, nullptr);
}

// The client area in screen coordinates (in a full-screen mode, where the
// window virtually is); the whole screen without a window.
SDL_Rect ClientClip(const SdlWindow* w) {
  if (!w) return {0, 0, sdl.width, sdl.height};
  int32_t x = 0, y = 0;
  WindowClientToScreen(reinterpret_cast<DisplayWindow*>(const_cast<SdlWindow*>(w)), &x, &y);
  return {x, y, w->clientWidth, w->clientHeight};
}

void DibStretchBlt(DisplayWindow* window, const DisplayRect* dest, DisplayDib* handle, const DisplayRect* src) {
  auto* dib = reinterpret_cast<SdlDib*>(handle);
  SDL_Rect client = ClientClip(Win(window));
  DisplayRect screenDest = {dest->left + client.x, dest->top + client.y, dest->right + client.x,
                            dest->bottom + client.y};
  BlitScaledToScreen(dib->surface, src, &screenDest, &client);
}

// ---- DirectDraw

int32_t DdLoad() { return Start() && !sdl.rendererBroken && SDL_GetNumRenderDrivers() > 0 ? 1 : 0; }

DisplayDevice* DdCreate() {
  if (sdl.rendererBroken || !Start()) return nullptr;
  sdl.devices.push_back(new SdlDevice);
  return reinterpret_cast<DisplayDevice*>(sdl.devices.back());
}

void DdRelease(DisplayDevice* handle) {
  auto* device = reinterpret_cast<SdlDevice*>(handle);
  if (device->setMode) LeaveMode();
  sdl.devices.erase(std::remove(sdl.devices.begin(), sdl.devices.end(), device), sdl.devices.end());
  delete device;
}

// True when the renderer draws through an OpenGL that rasterises on the
// processor: there SDL's own software renderer, which copies rows into the
// window surface, does the same work several times cheaper.
bool RendererRasterisesInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0 || (info.flags & SDL_RENDERER_SOFTWARE)) return false;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!getString) return false;
  const auto* name = reinterpret_cast<const char*>(getString(0x1F01 /* GL_RENDERER */));
  if (!name) return false;
  for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"}) {
    if (std::strstr(name, soft)) return true;
  }
  return false;
}

// The window's renderer: SDL's choice, unless that is OpenGL rasterised on
// the processor and no renderer was asked for by name (SDL_RENDER_DRIVER).
SDL_Renderer* RendererCreate(SDL_Window* window) {
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (renderer && (!asked || !*asked) && RendererRasterisesInSoftware(renderer)) {
    SDL_DestroyRenderer(renderer);
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
  }
  return renderer;
}

DisplayResult DdSetCooperativeLevel(DisplayDevice* handle, DisplayWindow* window, uint32_t level) {
  auto* device = reinterpret_cast<SdlDevice*>(handle);
  if (!window) {
    // Back to normal: a mode this object set is given back.
    if (device->setMode) LeaveMode();
    device->setMode = false;
    return DisplayResult::Ok;
  }
  SdlWindow* w = Win(window);
  if (!w->renderer) {
    if (sdl.rendererBroken) return DisplayResult::Failed;
    // The window surface and a renderer cannot be mixed: from here on the
    // renderer alone shows the screen image.
    w->renderer = RendererCreate(w->window);
    if (!w->renderer) {
      sdl.rendererBroken = true;  // unavailable for good
      return DisplayResult::Failed;
    }
  }
  device->window = w;
  if (level == kCooperativeNormal && device->setMode) {
    LeaveMode();
    device->setMode = false;
  }
  return DisplayResult::Ok;
}

DisplayResult DdSetDisplayMode(DisplayDevice* handle, int32_t width, int32_t height, int32_t bits) {
  auto* device = reinterpret_cast<SdlDevice*>(handle);
  if (!EnterMode(width, height, bits)) return DisplayResult::Failed;
  device->setMode = true;
  return DisplayResult::Ok;
}

uint32_t DdGetFxCaps(DisplayDevice*) {
  // The renderer scales textures by any factor in both directions.
  return kFxBltStretchX | kFxBltShrinkX | kFxBltStretchY | kFxBltShrinkY | kFxOverlayStretchX | kFxOverlayShrinkX |
         kFxOverlayStretchY | kFxOverlayShrinkY;
}

Uint32 SdlFormatOfFourCc(uint32_t fourCC) {
  switch (fourCC) {
    case kFourCcYv12: return SDL_PIXELFORMAT_YV12;
    case kFourCcYuy2: return SDL_PIXELFORMAT_YUY2;
    case kFourCcUyvy: return SDL_PIXELFORMAT_UYVY;
    default: return SDL_PIXELFORMAT_UNKNOWN;
  }
}

DisplayPixelFormat LayoutOf(Uint32 format) {
  DisplayPixelFormat f = {};
  int bpp;
  Uint32 r, g, b, a;
  SDL_PixelFormatEnumToMasks(format, &bpp, &r, &g, &b, &a);
  f.bitCount = static_cast<uint32_t>(BytesOf(format) * 8);
  f.redMask = r, f.greenMask = g, f.blueMask = b, f.alphaMask = a;
  return f;
}

bool MakeTexture(SdlSurface* s, SdlWindow* owner) {
  if (!owner || !owner->renderer) return false;
  s->texture = SDL_CreateTexture(owner->renderer, s->sdlFormat, SDL_TEXTUREACCESS_STREAMING, s->width, s->height);
  s->textureOwner = owner;
  s->textureFresh = false;
  return s->texture != nullptr;
}

DisplaySurface* DdCreateSurface(DisplayDevice* handle, const DisplaySurfaceDesc* desc) {
  auto* device = reinterpret_cast<SdlDevice*>(handle);
  auto s = std::make_unique<SdlSurface>();
  s->caps = desc->caps;
  s->fourCC = desc->fourCC;
  if (desc->caps & kSurfacePrimary) {
    s->width = sdl.width;
    s->height = sdl.height;
    s->pitch = sdl.width * BytesOf(sdl.format);
    s->sdlFormat = sdl.format;
    sdl.surfaces.push_back(s.get());
    return reinterpret_cast<DisplaySurface*>(s.release());
  }
  if (desc->width <= 0 || desc->height <= 0) return nullptr;
  s->width = desc->width;
  s->height = desc->height;
  bool overlay = desc->caps & kSurfaceOverlay;
  if (desc->fourCC) {
    s->sdlFormat = SdlFormatOfFourCc(desc->fourCC);
    if (s->sdlFormat == SDL_PIXELFORMAT_UNKNOWN) return nullptr;
  } else {
    if (overlay) return nullptr;
    // The display's layout; one SDL has no format for cannot be made.
    DisplayPixelFormat f = LayoutOf(sdl.format);
    s->sdlFormat = SDL_MasksToPixelFormatEnum(static_cast<int>(f.bitCount), f.redMask, f.greenMask, f.blueMask, 0);
    if (s->sdlFormat == SDL_PIXELFORMAT_UNKNOWN) return nullptr;
  }
  size_t bytes;
  if (s->sdlFormat == SDL_PIXELFORMAT_YV12) {
    // Even pitch; a spare chroma row keeps odd heights inside the block.
    s->pitch = (s->width + 1) & ~1;
    bytes = static_cast<size_t>(s->pitch) * s->height + static_cast<size_t>(s->pitch / 2) * (s->height / 2 + 1) * 2;
  } else {
    s->pitch = (s->width * BytesOf(s->sdlFormat) + 7) & ~7;
    bytes = static_cast<size_t>(s->pitch) * s->height;
  }
  s->memory.assign(bytes, 0);
  if (s->sdlFormat == SDL_PIXELFORMAT_YV12) {
    std::fill(s->memory.begin() + static_cast<size_t>(s->pitch) * s->height, s->memory.end(), 128);
  }
  if (desc->fourCC) s->format = {desc->fourCC, desc->fourCC == kFourCcYv12 ? 12u : 16u, 0, 0, 0, 0};
  else s->format = LayoutOf(s->sdlFormat);
  // Video memory is a texture; system memory is drawn into the image.
  bool texture = overlay || desc->fourCC || (desc->caps & kSurfaceVideoMemory);
  if (texture && !MakeTexture(s.get(), device->window)) return nullptr;
  MarkPresentDue();
  sdl.surfaces.push_back(s.get());
  return reinterpret_cast<DisplaySurface*>(s.release());
}

DisplayClipper* DdCreateClipper(DisplayDevice*) { return reinterpret_cast<DisplayClipper*>(new SdlClipper); }

void ClipperSetWindow(DisplayClipper* clipper, DisplayWindow* window) {
  reinterpret_cast<SdlClipper*>(clipper)->window = Win(window);
}

void ClipperRelease(DisplayClipper* handle) {
  auto* clipper = reinterpret_cast<SdlClipper*>(handle);
  if (sdl.primaryClipper == clipper) sdl.primaryClipper = nullptr;
  delete clipper;
}

void SurfaceRelease(DisplaySurface* handle) {
  SdlSurface* s = Surf(handle);
  if (s->texture) SDL_DestroyTexture(s->texture);
  if (s->placed) MarkPresentDue();
  sdl.surfaces.erase(std::remove(sdl.surfaces.begin(), sdl.surfaces.end(), s), sdl.surfaces.end());
  delete s;
}

uint8_t* MemoryOf(SdlSurface* s) { return (s->caps & kSurfacePrimary) ? sdl.screen.data() : s->memory.data(); }

DisplayResult SurfaceLock(DisplaySurface* handle, uint8_t** bits, int32_t* pitch) {
  SdlSurface* s = Surf(handle);
  *bits = nullptr;
  *pitch = 0;
  if (s->lost) return DisplayResult::Lost;
  if (s->locked) return DisplayResult::Failed;
  s->locked = true;
  *bits = MemoryOf(s);
  *pitch = s->pitch;
  return DisplayResult::Ok;
}

bool UploadTexture(SdlSurface* s, const SDL_Rect* area) {
  if (!s->texture) return false;
  uint8_t* memory = s->memory.data();
  if (s->sdlFormat == SDL_PIXELFORMAT_YV12) {
    // Planes Y, V, U; chroma at half the pitch. Only whole textures: the
    // chroma planes of a rectangle need even edges.
    uint8_t* v = memory + static_cast<size_t>(s->pitch) * s->height;
    uint8_t* u = v + static_cast<size_t>(s->pitch / 2) * (s->height / 2);
    return SDL_UpdateYUVTexture(s->texture, nullptr, memory, s->pitch, u, s->pitch / 2, v, s->pitch / 2) == 0;
  }
  const uint8_t* start = memory;
  if (area) start += static_cast<size_t>(area->y) * s->pitch + static_cast<size_t>(area->x) * BytesOf(s->sdlFormat);
  return SDL_UpdateTexture(s->texture, area, start, s->pitch) == 0;
}

void SurfaceUnlock(DisplaySurface* handle) {
  SdlSurface* s = Surf(handle);
  s->locked = false;
  // Whatever was written straight onto the screen is shown next time; the
  // present finds where by comparing the screen with what it shows.
  if (s->caps & kSurfacePrimary) {
    for (auto& w : sdl.windows) w->primaryWritten = true;
    return;
  }
  MarkPresentDue();
  // Overlays show their memory as it is: the whole texture follows each
  // frame.
  if ((s->caps & kSurfaceOverlay) && UploadTexture(s, nullptr)) s->textureFresh = true;
}

DisplayResult SurfaceRestore(DisplaySurface* handle) {
  SdlSurface* s = Surf(handle);
  if (s->textureOwner && !s->texture) {
    SdlWindow* owner = s->textureOwner;
    if (!MakeTexture(s, owner)) return DisplayResult::Failed;
  }
  s->textureFresh = false;
  s->lost = false;
  MarkPresentDue();
  return DisplayResult::Ok;
}

void SurfaceGetPixelFormat(DisplaySurface* handle, DisplayPixelFormat* format) {
  SdlSurface* s = Surf(handle);
  *format = (s->caps & kSurfacePrimary) ? LayoutOf(sdl.format) : s->format;
}

void SurfaceSetClipper(DisplaySurface* handle, DisplayClipper* clipper) {
  if (Surf(handle)->caps & kSurfacePrimary) sdl.primaryClipper = reinterpret_cast<SdlClipper*>(clipper);
}

DisplayResult SurfaceBlt(DisplaySurface* destHandle, const DisplayRect* destRect, DisplaySurface* sourceHandle,
                         const DisplayRect* sourceRect) {
  SdlSurface* d = Surf(destHandle);
  SdlSurface* s = Surf(sourceHandle);
  if (d->lost || s->lost) return DisplayResult::Lost;
  if (!(d->caps & kSurfacePrimary)) return DisplayResult::Failed;
  SdlWindow* clipWindow = sdl.primaryClipper ? sdl.primaryClipper->window : nullptr;
  int sw = sourceRect->right - sourceRect->left, sh = sourceRect->bottom - sourceRect->top;
  int dw = destRect->right - destRect->left, dh = destRect->bottom - destRect->top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return DisplayResult::Ok;
  if (!s->texture) {
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(s->memory.data(), s->width, s->height,
                                                             BytesOf(s->sdlFormat) * 8, s->pitch, s->sdlFormat);
    if (!source) return DisplayResult::Failed;
    SDL_Rect clip = ClientClip(clipWindow);
    BlitScaledToScreen(source, sourceRect, destRect, &clip);
    SDL_FreeSurface(source);
    return DisplayResult::Ok;
  }
  // A texture: upload what was blitted and draw the whole surface where
  // this blit puts it.
  SDL_Rect area = {sourceRect->left, sourceRect->top, sw, sh};
  if (!s->textureFresh || s->sdlFormat == SDL_PIXELFORMAT_YV12) {
    if (UploadTexture(s, nullptr)) s->textureFresh = true;
  } else {
    UploadTexture(s, &area);
  }
  MarkPresentDue();
  s->placed = true;
  s->placeSource = {0, 0, s->width, s->height};
  s->placeDest = {destRect->left - static_cast<int>(int64_t{sourceRect->left} * dw / sw),
                  destRect->top - static_cast<int>(int64_t{sourceRect->top} * dh / sh),
                  static_cast<int>(int64_t{s->width} * dw / sw), static_cast<int>(int64_t{s->height} * dh / sh)};
  s->clipWindow = clipWindow;
  return DisplayResult::Ok;
}

DisplayResult SurfaceColourFill(DisplaySurface* destHandle, const DisplayRect* rect, uint32_t colour) {
  SdlSurface* d = Surf(destHandle);
  if (d->lost) return DisplayResult::Lost;
  if (!(d->caps & kSurfacePrimary)) return DisplayResult::Failed;
  SDL_Rect clip = ClientClip(sdl.primaryClipper ? sdl.primaryClipper->window : nullptr);
  SDL_Rect r = {rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
  SDL_Rect changed;
  if (SDL_IntersectRect(&r, &clip, &changed)) MarkScreen(changed);
  SDL_SetClipRect(sdl.screenSurface, &clip);
  SDL_FillRect(sdl.screenSurface, &r, colour);
  SDL_SetClipRect(sdl.screenSurface, nullptr);
  return DisplayResult::Ok;
}

DisplayResult SurfaceUpdateOverlay(DisplaySurface* overlay, const DisplayRect* source, DisplaySurface*,
                                   const DisplayRect* dest, uint32_t flags, uint32_t) {
  SdlSurface* s = Surf(overlay);
  MarkPresentDue();
  if (!source || !dest || !(flags & kOverlayShow)) {
    s->placed = false;
    return DisplayResult::Ok;
  }
  s->placed = true;
  s->placeSource = {source->left, source->top, source->right - source->left, source->bottom - source->top};
  s->placeDest = {dest->left, dest->top, dest->right - dest->left, dest->bottom - dest->top};
  s->clipWindow = nullptr;
  return DisplayResult::Ok;
}

const DisplayOps kSdlDisplayOps = {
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

const DisplayOps& SdlDisplayOps() { return kSdlDisplayOps; }

// The SDL window behind a display window (the player's desktop services give
// it its style); declared in platform/ui_device.h.
void* SdlDisplayNativeWindow(DisplayWindow* window) { return window ? Win(window)->window : nullptr; }
