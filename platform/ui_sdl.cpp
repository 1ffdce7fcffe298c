// The SDL2 desktop services: SDL message boxes, xdg-open for web pages, a
// monospace font found through fontconfig and drawn with SDL2_ttf, an empty
// pointer, and window styles (borders, always on top, an X11 parent).
// Our header first: X11 headers define macros (None, Status) that clash.
#include "platform/ui_device.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_ttf.h>
#include <X11/Xlib.h>
#include <fontconfig/fontconfig.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

constexpr int kFontPoints = 13;

SDL_Window* NativeOf(DisplayWindow* window) { return static_cast<SDL_Window*>(SdlDisplayNativeWindow(window)); }

UiAnswer MessageBox(DisplayWindow* owner, const char* text, const char* caption, UiBoxKind kind) {
  if (kind != UiBoxKind::Question) {
    Uint32 flags = kind == UiBoxKind::Error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    SDL_ShowSimpleMessageBox(flags, caption, text, nullptr);
    return UiAnswer::Ok;
  }
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 2, "No"},
  };
  SDL_MessageBoxData data = {SDL_MESSAGEBOX_INFORMATION, NativeOf(owner), caption, text, 2, buttons, nullptr};
  int pressed = 0;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) return UiAnswer::No;
  return pressed == 1 ? UiAnswer::Yes : UiAnswer::No;
}

// xdg-open with the URL as its one argument: no shell ever sees it. Not
// waited for; SIGCHLD is left to the default, so the child is reaped when
// the player exits.
void OpenWebPage(const char* url) {
  // Only the three standard descriptors reach the child: the movie files and
  // the display connection are marked close-on-exec.
  for (int fd = 3; fd < 1024; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  char program[] = "xdg-open";
  std::string page(url);
  char* argv[] = {program, page.data(), nullptr};
  pid_t pid;
  posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
}

TTF_Font* gFont = nullptr;
bool gFontTried = false;

TTF_Font* Font() {
  if (gFontTried) return gFont;
  gFontTried = true;
  if (TTF_WasInit() == 0 && TTF_Init() != 0) return nullptr;
  if (!FcInit()) return nullptr;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
  if (!pattern) return nullptr;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return nullptr;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
    gFont = TTF_OpenFont(reinterpret_cast<const char*>(file), kFontPoints);
  }
  FcPatternDestroy(match);
  return gFont;
}

void TextExtent(const char* text, int32_t* width, int32_t* height) {
  TTF_Font* font = Font();
  int w = int(std::strlen(text)) * 8, h = 16;
  if (font) {
    TTF_SizeUTF8(font, text, &w, &h);
    h = std::max(h, TTF_FontHeight(font));
  }
  *width = w;
  *height = h;
}

void TextRender(const char* text, uint32_t colour, uint32_t background, int32_t width, int32_t height,
                uint32_t* pixels) {
  for (int64_t i = 0; i < int64_t(width) * height; ++i) pixels[i] = background;
  TTF_Font* font = Font();
  if (!font || text[0] == 0) return;
  SDL_Color fg = {Uint8(colour >> 16), Uint8(colour >> 8), Uint8(colour), 255};
  SDL_Color bg = {Uint8(background >> 16), Uint8(background >> 8), Uint8(background), 255};
  SDL_Surface* shaded = TTF_RenderUTF8_Shaded(font, text, fg, bg);
  if (!shaded) return;
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(shaded, SDL_PIXELFORMAT_XRGB8888, 0);
  SDL_FreeSurface(shaded);
  if (!rgb) return;
  int left = (width - rgb->w) / 2;
  for (int y = 0; y < std::min(height, rgb->h); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(rgb->pixels) + y * rgb->pitch);
    for (int x = 0; x < rgb->w; ++x) {
      int dx = left + x;
      if (dx >= 0 && dx < width) pixels[int64_t(y) * width + dx] = row[x] & 0xFFFFFF;
    }
  }
  SDL_FreeSurface(rgb);
}

DisplayCursor EmptyCursor() {
  static SDL_Cursor* empty = nullptr;
  if (!empty && SDL_WasInit(SDL_INIT_VIDEO)) {
    static const Uint8 bits[8] = {};
    empty = SDL_CreateCursor(bits, bits, 8, 8, 0, 0);
  }
  return reinterpret_cast<DisplayCursor>(empty);
}

int gXError = 0;
int NoteXError(Display*, XErrorEvent*) {
  gXError = 1;
  return 0;
}

// Moves the window into an X11 parent; 0 when the parent is unknown.
int32_t Reparent(SDL_Window* window, int64_t parent) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  Display* display = info.info.x11.display;
  XSync(display, False);
  gXError = 0;
  auto previous = XSetErrorHandler(NoteXError);
  XWindowAttributes attributes;
  Status known = XGetWindowAttributes(display, ::Window(parent), &attributes);
  if (known && !gXError) XReparentWindow(display, info.info.x11.window, ::Window(parent), 0, 0);
  XSync(display, False);
  XSetErrorHandler(previous);
  return known && !gXError ? 1 : 0;
}

int32_t WindowStyle(DisplayWindow* window, const UiWindowStyle* style) {
  SDL_Window* w = NativeOf(window);
  if (!w) return 0;
  SDL_SetWindowResizable(w, SDL_FALSE);
  // SDL has no frame without a caption: styles 1 and 2 are both borderless.
  SDL_SetWindowBordered(w, style->style == 0 ? SDL_TRUE : SDL_FALSE);
  if (style->topMost) SDL_SetWindowAlwaysOnTop(w, SDL_TRUE);
  if (style->hideCursor && EmptyCursor()) SDL_SetCursor(reinterpret_cast<SDL_Cursor*>(EmptyCursor()));
  if (style->parent != 0) return Reparent(w, style->parent);
  return 1;
}

const UiOps kSdlUi = {
    .messageBox = MessageBox,
    .openWebPage = OpenWebPage,
    .textExtent = TextExtent,
    .textRender = TextRender,
    .emptyCursor = EmptyCursor,
    .windowStyle = WindowStyle,
};

}  // namespace

const UiOps& SdlUiOps() { return kSdlUi; }
