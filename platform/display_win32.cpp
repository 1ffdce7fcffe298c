// The Win32 display back-end: a real window with its message loop, GDI for
// modes, DIB sections and StretchBlt, and DirectDraw from ddraw.dll (loaded
// at run time, so that a system without it still shows pictures through
// GDI).
//
// The window procedure turns the messages the player cares about into
// display events, queued until pollEvent hands them out; pollEvent itself
// runs the PeekMessage loop.
#include <windows.h>
#include <ddraw.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "platform/display_device.h"
#include "platform/ui_device.h"

namespace {

// Window class for the player's windows: WindowProc turns their messages into queued display
// events.
constexpr char kClassName[] = "VexoWin";
// Window class for probe windows, registered with the same WindowProc but no icon; their messages
// go to DefWindowProcA, except a client-area WM_SETCURSOR.
constexpr char kProbeClassName[] = "VexoProbe";
constexpr WORD kIconResource = 101;

// State behind a DisplayWindow handle: the handle is this struct's address, and the struct is
// owned by w32.windows until WindowDestroy.
struct Win32Window {
  HWND hwnd = nullptr;
  // Cast to HCURSOR for WM_SETCURSOR; on a main window 0 means the standard arrow.
  DisplayCursor cursor = 0;
  // Probe windows queue no events and are skipped by MainWindow.
  bool probe = false;
  // Set by a minimising WM_SIZE, so that only the first later WM_SIZE of another kind queues
  // Restored.
  bool minimised = false;
  // Called from WM_WINDOWPOSCHANGING with the proposed top-left; whatever it writes back is where
  // the window goes.
  void (*moveFilter)(void* context, int32_t* x, int32_t* y) = nullptr;
  void* moveFilterContext = nullptr;
};

// A memory DC with the DIB section selected into it; previous is the object it displaced, put back
// before deletion.
struct Win32Dib {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
};

struct Win32Device {
  IDirectDraw* dd = nullptr;
  // True after a successful SetDisplayMode, so that release, or a return to the normal level,
  // restores the mode only when this device changed it.
  bool modeSet = false;
};

struct Win32Surface {
  IDirectDrawSurface* surface = nullptr;
  // The caps from the creation request; only kSurfacePrimary is read back, to choose a partial
  // lock.
  uint32_t caps = 0;
  // The rectangle a primary lock covers, to unlock the same one.
  RECT locked = {};
  // True between a lock over `locked` and its unlock, so Unlock is given the same rectangle.
  bool partial = false;
};

struct Win32Clipper {
  IDirectDrawClipper* clipper = nullptr;
  // The window last attached through ClipperSetWindow, or null.
  HWND hwnd = nullptr;
};

// Process-wide back-end state, shared by every operation in the table.
struct Win32Display {
  bool registered = false;
  // Events from WindowProc waiting for PollEvent, oldest first.
  std::deque<DisplayEvent> events;
  std::vector<std::unique_ptr<Win32Window>> windows;
  HMODULE ddraw = nullptr;
  // Makes DdLoad try to load ddraw.dll only once; after a failure later calls return 0 without
  // trying again.
  bool ddrawTried = false;
  HRESULT(WINAPI* directDrawCreate)(GUID*, IDirectDraw**, IUnknown*) = nullptr;
  // Set only by a successful ChangeMode, so RestoreMode leaves the display alone otherwise.
  bool modeChanged = false;
};

Win32Display w32;

// Handles are back-end struct addresses reinterpreted; nothing checks that a handle came from
// here.
Win32Window* Win(DisplayWindow* w) { return reinterpret_cast<Win32Window*>(w); }
DisplayWindow* Handle(Win32Window* w) { return reinterpret_cast<DisplayWindow*>(w); }
Win32Surface* Surf(DisplaySurface* s) { return reinterpret_cast<Win32Surface*>(s); }

// A linear search by HWND. Messages sent while CreateWindowExA runs arrive before hwnd is stored,
// so they find nothing and go to DefWindowProcA.
Win32Window* WindowOf(HWND hwnd) {
  for (auto& w : w32.windows) {
    if (w->hwnd == hwnd) return w.get();
  }
  return nullptr;
}

// The first non-probe window in creation order, or null; SurfaceLock uses it to bound a primary
// lock.
Win32Window* MainWindow() {
  for (auto& w : w32.windows) {
    if (!w->probe) return w.get();
  }
  return nullptr;
}

// Appends an event for w; x and y carry a key, a character or a position depending on kind.
void Push(DisplayEventKind kind, Win32Window* w, int32_t x = 0, int32_t y = 0) {
  // Only the last move counts: an earlier one still queued (a style change
  // moves the client area before the player has placed the window) would
  // send the window back where it no longer is.
  if (kind == DisplayEventKind::Moved) {
    // Any Moved already queued for the same window is removed, so two moves before a poll leave
    // one event, carrying the later position.
    auto& q = w32.events;
    q.erase(std::remove_if(q.begin(), q.end(),
                           [&](const DisplayEvent& e) { return e.kind == kind && e.window == Handle(w); }),
            q.end());
  }
  w32.events.push_back({kind, Handle(w), x, y});
}

// Runs inside DispatchMessageA during PollEvent, or directly when Windows sends a message, and
// only queues events; the player reads them later.
LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Win32Window* w = WindowOf(hwnd);
  // Windows not made here, and probe windows, get default handling.
  if (!w || w->probe) {
    // On a probe the cursor is passed to SetCursor as it is, so 0 there means no pointer over the
    // probe.
    if (w && message == WM_SETCURSOR && LOWORD(lParam) == HTCLIENT) {
      SetCursor(reinterpret_cast<HCURSOR>(w->cursor));
      return TRUE;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  switch (message) {
    case WM_CLOSE:
      // The player decides; its own destroy follows.
      Push(DisplayEventKind::CloseRequested, w);
      // Returning 0 keeps DefWindowProcA from destroying the window.
      return 0;
    case WM_SETFOCUS:
      Push(DisplayEventKind::FocusGained, w);
      break;
    case WM_KILLFOCUS:
      Push(DisplayEventKind::FocusLost, w);
      break;
    case WM_ACTIVATEAPP:
      // A nonzero wParam means the application is being activated; together with WM_SETFOCUS one
      // switch can queue two FocusGained events.
      Push(wParam ? DisplayEventKind::FocusGained : DisplayEventKind::FocusLost, w);
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint and EndPaint validate the update region; without them Windows would keep
      // sending WM_PAINT. The picture itself is redrawn by the player on Exposed.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      Push(DisplayEventKind::Exposed, w);
      return 0;
    }
    case WM_ERASEBKGND:
      // Claims the background as erased, so nothing is painted over the picture before the player
      // redraws.
      return 1;
    case WM_DISPLAYCHANGE:
      // What the surfaces showed is gone with the old mode.
      Push(DisplayEventKind::Exposed, w);
      break;
    case WM_CHAR:
      // The low 16 bits of wParam are the character code produced by TranslateMessage.
      Push(DisplayEventKind::Character, w, static_cast<int32_t>(wParam & 0xFFFF));
      return 1;
    case WM_KEYDOWN:
      // Only the left and right arrows become KeyDown events; every key still reaches
      // DefWindowProcA through the break.
      if (wParam == VK_LEFT) Push(DisplayEventKind::KeyDown, w, kDisplayKeyLeft);
      if (wParam == VK_RIGHT) Push(DisplayEventKind::KeyDown, w, kDisplayKeyRight);
      break;
    case WM_LBUTTONUP:
      // Client coordinates are cast through int16_t so positions left of or above the client area
      // come out negative: 0xFFFE gives -2.
      Push(DisplayEventKind::LeftButtonUp, w, static_cast<int16_t>(LOWORD(lParam)),
           static_cast<int16_t>(HIWORD(lParam)));
      break;
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      // With SWP_NOMOVE the position fields are ignored, so the filter runs only for real moves;
      // the values written back into WINDOWPOS are the ones applied.
      if (w->moveFilter && !(pos->flags & SWP_NOMOVE)) {
        int32_t x = pos->x, y = pos->y;
        w->moveFilter(w->moveFilterContext, &x, &y);
        pos->x = x;
        pos->y = y;
      }
      break;
    }
    case WM_MOVE: {
      // A minimised window's position is not where it will be restored, so no Moved is queued
      // then.
      if (IsIconic(hwnd)) break;
      RECT r;
      // The event carries the outer window's top-left rather than the client origin from lParam,
      // matching WindowPlace and WindowGetRect.
      GetWindowRect(hwnd, &r);
      Push(DisplayEventKind::Moved, w, r.left, r.top);
      break;
    }
    case WM_SIZE:
      // Both SIZE_RESTORED and SIZE_MAXIMIZED after a minimise count as restored.
      if (wParam == SIZE_MINIMIZED) {
        w->minimised = true;
        Push(DisplayEventKind::Minimised, w);
      } else if (w->minimised) {
        w->minimised = false;
        Push(DisplayEventKind::Restored, w);
      }
      break;
    case WM_SETCURSOR:
      if (LOWORD(lParam) == HTCLIENT) {
        // 0 on a main window falls back to the system arrow; returning TRUE keeps DefWindowProcA
        // from setting the class cursor.
        SetCursor(w->cursor ? reinterpret_cast<HCURSOR>(w->cursor) : LoadCursor(nullptr, IDC_ARROW));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

bool Register() {
  // Registers both classes once per process.
  if (w32.registered) return true;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  // The icon comes from the executable's own resources.
  wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kIconResource));
  wc.lpszClassName = kClassName;
  if (!RegisterClassA(&wc)) return false;
  WNDCLASSA probe = wc;
  probe.hIcon = nullptr;
  probe.lpszClassName = kProbeClassName;
  if (!RegisterClassA(&probe)) return false;
  w32.registered = true;
  return true;
}

// ---- windows

DisplayWindow* WindowCreate(const char* title, int32_t width, int32_t height, DisplayCursor cursor) {
  if (!Register()) return nullptr;
  auto w = std::make_unique<Win32Window>();
  w->cursor = cursor;
  // The unique_ptr keeps the struct's address, which is the handle, stable when the vector grows.
  w32.windows.push_back(std::move(w));
  Win32Window* made = w32.windows.back().get();
  // The player's own styles (the UI back-end may change them for /I);
  // the client area gets the size asked for.
  const DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  const DWORD exStyle = WS_EX_DLGMODALFRAME;
  // The client size is at least 1 by 1; AdjustWindowRectEx then grows the rectangle by the frame
  // and caption, so the outer size is what CreateWindowExA gets.
  RECT r = {0, 0, std::max(1, width), std::max(1, height)};
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  // Without WS_VISIBLE the window stays hidden until WindowShow; CW_USEDEFAULT lets the system
  // choose its position.
  made->hwnd = CreateWindowExA(exStyle, kClassName, title, style, CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                               r.bottom - r.top, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!made->hwnd) {
    // `made` is still the last entry, so pop_back removes just it.
    w32.windows.pop_back();
    return nullptr;
  }
  return Handle(made);
}

void WindowDestroy(DisplayWindow* window) {
  Win32Window* w = Win(window);
  HWND hwnd = w->hwnd;
  auto& v = w32.windows;
  // Frees the Win32Window; `window` is only compared by address after this.
  v.erase(std::remove_if(v.begin(), v.end(), [&](auto& p) { return p.get() == w; }), v.end());
  // Events still queued for it must not reach anyone.
  auto& q = w32.events;
  q.erase(std::remove_if(q.begin(), q.end(), [&](const DisplayEvent& e) { return e.window == window; }), q.end());
  // Destroyed after the entry is gone, so messages sent during destruction find no window and
  // queue nothing.
  if (hwnd) DestroyWindow(hwnd);
}

void WindowPlace(DisplayWindow* window, int32_t x, int32_t y, int32_t width, int32_t height) {
  // Takes the outer rectangle in screen coordinates; it goes through WM_WINDOWPOSCHANGING, so any
  // move filter applies.
  SetWindowPos(Win(window)->hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void WindowShow(DisplayWindow* window, int32_t show) {
  HWND hwnd = Win(window)->hwnd;
  ShowWindow(hwnd, show ? SW_SHOWNORMAL : SW_HIDE);
  if (show) {
    // UpdateWindow sends WM_PAINT at once if anything is invalid, so an Exposed event is queued
    // before this returns.
    SetForegroundWindow(hwnd);
    UpdateWindow(hwnd);
  }
}

void WindowMinimise(DisplayWindow* window) { ShowWindow(Win(window)->hwnd, SW_MINIMIZE); }

int32_t WindowIsVisible(DisplayWindow* window) {
  HWND hwnd = Win(window)->hwnd;
  // 1 only for a window that is shown and not minimised.
  return IsWindowVisible(hwnd) && !IsIconic(hwnd) ? 1 : 0;
}

void WindowGetRect(DisplayWindow* window, DisplayRect* rect) {
  RECT r = {};
  // Includes the frame; if the call fails the rectangle stays all zero.
  GetWindowRect(Win(window)->hwnd, &r);
  *rect = {r.left, r.top, r.right, r.bottom};
}

void WindowGetClientRect(DisplayWindow* window, DisplayRect* rect) {
  RECT r = {};
  // The client rectangle's left and top are always 0.
  GetClientRect(Win(window)->hwnd, &r);
  *rect = {r.left, r.top, r.right, r.bottom};
}

void WindowClientToScreen(DisplayWindow* window, int32_t* x, int32_t* y) {
  POINT p = {*x, *y};
  ClientToScreen(Win(window)->hwnd, &p);
  *x = p.x;
  *y = p.y;
}

DisplayCursor WindowGetCursor(DisplayWindow* window) { return Win(window)->cursor; }

void WindowSetMoveFilter(DisplayWindow* window, void (*filter)(void* context, int32_t* x, int32_t* y),
                         void* context) {
  // A null filter turns filtering off.
  Win(window)->moveFilter = filter;
  Win(window)->moveFilterContext = context;
}

// Hands out one event per call. Windows messages are pumped only while the queue is empty, so
// events already queued come out first; returns 0 when neither an event nor a message is waiting.
int32_t PollEvent(DisplayEvent* event) {
  MSG msg;
  while (w32.events.empty() && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // WM_QUIT is reported as Quit with no window and is not dispatched.
    if (msg.message == WM_QUIT) {
      *event = {DisplayEventKind::Quit, nullptr, 0, 0};
      return 1;
    }
    // TranslateMessage turns key messages into WM_CHAR, which becomes a Character event.
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (w32.events.empty()) return 0;
  *event = w32.events.front();
  w32.events.pop_front();
  if (event->kind == DisplayEventKind::Moved) {
    // Where the window is now, which later placements may have changed.
    RECT r;
    // The queued position is replaced by the current one; if GetWindowRect fails the queued one
    // stays. The comma operator assigns both.
    if (GetWindowRect(Win(event->window)->hwnd, &r)) event->x = r.left, event->y = r.top;
  }
  return 1;
}

// GDI draws at once; only its batch needs flushing.
void Present(DisplayWindow*) { GdiFlush(); }

// ---- pointer

int32_t CursorShow(int32_t show) { return ShowCursor(show ? TRUE : FALSE); }

void CursorGetPos(int32_t* x, int32_t* y) {
  // If GetCursorPos fails, the far off-screen starting point is reported.
  POINT p = {-10000, -10000};
  GetCursorPos(&p);
  *x = p.x;
  *y = p.y;
}

DisplayCursor CursorSet(DisplayCursor cursor) {
  // Returns the cursor that was set before.
  return reinterpret_cast<DisplayCursor>(SetCursor(reinterpret_cast<HCURSOR>(cursor)));
}

void CursorGetSize(int32_t* width, int32_t* height) {
  *width = GetSystemMetrics(SM_CXCURSOR);
  *height = GetSystemMetrics(SM_CYCURSOR);
}

int32_t MousePresent() { return GetSystemMetrics(SM_MOUSEPRESENT) ? 1 : 0; }

// A borderless, topmost tool window, shown at once at the screen position given; it receives no
// focus or move events.
DisplayWindow* ProbeWindowCreate(int32_t x, int32_t y, int32_t width, int32_t height, DisplayCursor cursor) {
  if (!Register()) return nullptr;
  auto w = std::make_unique<Win32Window>();
  w->probe = true;
  w->cursor = cursor;
  w32.windows.push_back(std::move(w));
  Win32Window* made = w32.windows.back().get();
  made->hwnd = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kProbeClassName, "", WS_POPUP | WS_VISIBLE, x, y,
                               width, height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!made->hwnd) {
    w32.windows.pop_back();
    return nullptr;
  }
  return Handle(made);
}

uint32_t ScreenGetPixel(int32_t x, int32_t y) {
  HDC dc = GetDC(nullptr);
  // GetPixel returns a COLORREF, or CLR_INVALID where the point is outside the screen.
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(nullptr, dc);
  return c;
}

void ScreenSetPixel(int32_t x, int32_t y, uint32_t value) {
  HDC dc = GetDC(nullptr);
  SetPixel(dc, x, y, value);
  ReleaseDC(nullptr, dc);
}

// ---- GDI modes

int32_t ChangeMode(int32_t width, int32_t height, int32_t bits) {
  DEVMODEA mode = {};
  mode.dmSize = sizeof mode;
  // Only the fields named in dmFields change; with bits 0 the current depth is kept.
  mode.dmPelsWidth = static_cast<DWORD>(width);
  mode.dmPelsHeight = static_cast<DWORD>(height);
  mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
  if (bits) {
    mode.dmBitsPerPel = static_cast<DWORD>(bits);
    mode.dmFields |= DM_BITSPERPEL;
  }
  // CDS_FULLSCREEN makes the change temporary, so it is not saved as the user's setting.
  if (ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) != DISP_CHANGE_SUCCESSFUL) return 0;
  w32.modeChanged = true;
  return 1;
}

void RestoreMode() {
  if (!w32.modeChanged) return;
  w32.modeChanged = false;
  // A null DEVMODE returns the display to its saved mode.
  ChangeDisplaySettingsA(nullptr, 0);
}

void ScreenMetrics(int32_t* width, int32_t* height, int32_t* bits) {
  *width = GetSystemMetrics(SM_CXSCREEN);
  *height = GetSystemMetrics(SM_CYSCREEN);
  HDC dc = GetDC(nullptr);
  *bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
  ReleaseDC(nullptr, dc);
}

// Asks GDI how a compatible 16-bit bitmap lays out its pixels.
int32_t ScreenBitmapMasks(uint32_t masks[3]) {
  HDC dc = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 1, 1);
  struct {
    BITMAPINFOHEADER header;
    DWORD fields[3];
  } info = {};
  info.header.biSize = sizeof info.header;
  int32_t result = 0;
  // The first GetDIBits, given no bits, fills the header from the bitmap; the second, with
  // BI_BITFIELDS now in the header, fills the three masks after it. The result is 1 only for a
  // bitfield layout whose red mask is not 0x7C00; otherwise masks is untouched.
  if (bitmap && GetDIBits(dc, bitmap, 0, 1, nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) &&
      GetDIBits(dc, bitmap, 0, 1, nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) &&
      info.header.biCompression == BI_BITFIELDS && info.fields[0] != 0x7C00) {
    masks[0] = info.fields[0], masks[1] = info.fields[1], masks[2] = info.fields[2];
    result = 1;
  }
  if (bitmap) DeleteObject(bitmap);
  ReleaseDC(nullptr, dc);
  return result;
}

// ---- DIB sections

DisplayDib* DibCreate(DisplayWindow* window, const DisplayDibInfo* in, void** bits) {
  *bits = nullptr;
  // A positive height makes a bottom-up DIB and a negative one a top-down DIB; zero height or
  // non-positive width is refused.
  if (in->width <= 0 || in->height == 0) return nullptr;
  struct {
    BITMAPINFOHEADER header;
    DWORD fields[3];
  } info = {};
  info.header.biSize = sizeof info.header;
  info.header.biWidth = in->width;
  info.header.biHeight = in->height;
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(in->bitCount);
  // The masks are always copied but count only with BI_BITFIELDS.
  info.header.biCompression = in->compression == kDibBitfields ? BI_BITFIELDS : BI_RGB;
  std::copy(in->masks, in->masks + 3, info.fields);
  // With no window, the screen's DC is used to create the DIB.
  HWND hwnd = window ? Win(window)->hwnd : nullptr;
  HDC windowDc = GetDC(hwnd);
  auto dib = std::make_unique<Win32Dib>();
  dib->dc = CreateCompatibleDC(windowDc);
  void* memory = nullptr;
  dib->bitmap =
      CreateDIBSection(windowDc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &memory, nullptr, 0);
  // The window DC is needed only while creating; the memory DC keeps the bitmap.
  ReleaseDC(hwnd, windowDc);
  // On a partial failure whatever was made is freed and bits stays null.
  if (!dib->dc || !dib->bitmap || !memory) {
    if (dib->bitmap) DeleteObject(dib->bitmap);
    if (dib->dc) DeleteDC(dib->dc);
    return nullptr;
  }
  // Selected in so the memory DC can serve as a BitBlt source.
  dib->previous = SelectObject(dib->dc, dib->bitmap);
  *bits = memory;
  // Ownership passes to the caller until DibDestroy.
  return reinterpret_cast<DisplayDib*>(dib.release());
}

void DibDestroy(DisplayDib* handle) {
  auto* dib = reinterpret_cast<Win32Dib*>(handle);
  // The bitmap is deselected first, since GDI does not delete a bitmap still selected into a DC.
  SelectObject(dib->dc, dib->previous);
  DeleteObject(dib->bitmap);
  DeleteDC(dib->dc);
  delete dib;
}

void DibStretchBlt(DisplayWindow* window, const DisplayRect* dest, DisplayDib* handle, const DisplayRect* src) {
  auto* dib = reinterpret_cast<Win32Dib*>(handle);
  HWND hwnd = Win(window)->hwnd;
  HDC dc = GetDC(hwnd);
  const int dw = dest->right - dest->left, dh = dest->bottom - dest->top;
  const int sw = src->right - src->left, sh = src->bottom - src->top;
  // Flushes batched GDI calls before the copy.
  GdiFlush();
  // Equal sizes copy one to one; otherwise StretchBlt with COLORONCOLOR drops rows and columns
  // rather than blending them.
  if (dw == sw && dh == sh) {
    BitBlt(dc, dest->left, dest->top, dw, dh, dib->dc, src->left, src->top, SRCCOPY);
  } else {
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, dest->left, dest->top, dw, dh, dib->dc, src->left, src->top, sw, sh, SRCCOPY);
  }
  ReleaseDC(hwnd, dc);
}

// ---- DirectDraw

DisplayResult Result(HRESULT hr) {
  if (hr == DD_OK) return DisplayResult::Ok;
  // Only DDERR_SURFACELOST maps to Lost, the case a caller can recover from with SurfaceRestore;
  // every other error is Failed.
  return hr == DDERR_SURFACELOST ? DisplayResult::Lost : DisplayResult::Failed;
}

int32_t DdLoad() {
  if (!w32.ddrawTried) {
    w32.ddrawTried = true;
    w32.ddraw = LoadLibraryA("ddraw.dll");
    if (w32.ddraw) {
      // GetProcAddress's result goes through void* to the function pointer type.
      w32.directDrawCreate = reinterpret_cast<decltype(w32.directDrawCreate)>(
          reinterpret_cast<void*>(GetProcAddress(w32.ddraw, "DirectDrawCreate")));
    }
  }
  return w32.directDrawCreate ? 1 : 0;
}

DisplayDevice* DdCreate() {
  if (!DdLoad()) return nullptr;
  IDirectDraw* dd = nullptr;
  // A null GUID asks for the primary display driver.
  if (w32.directDrawCreate(nullptr, &dd, nullptr) != DD_OK || !dd) return nullptr;
  auto* device = new Win32Device;
  device->dd = dd;
  return reinterpret_cast<DisplayDevice*>(device);
}

void DdRelease(DisplayDevice* handle) {
  auto* device = reinterpret_cast<Win32Device*>(handle);
  if (device->modeSet) device->dd->RestoreDisplayMode();
  device->dd->Release();
  delete device;
}

DisplayResult DdSetCooperativeLevel(DisplayDevice* handle, DisplayWindow* window, uint32_t level) {
  auto* device = reinterpret_cast<Win32Device*>(handle);
  // With no window the device returns to the normal level, restoring any mode it set first.
  if (!window) {
    if (device->modeSet) device->dd->RestoreDisplayMode();
    device->modeSet = false;
    return Result(device->dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL));
  }
  // Leaving exclusive mode for the normal level restores a mode this device set.
  if (level == kCooperativeNormal && device->modeSet) {
    device->dd->RestoreDisplayMode();
    device->modeSet = false;
  }
  // level reaches DirectDraw unchanged, as DDSCL flags.
  return Result(device->dd->SetCooperativeLevel(Win(window)->hwnd, level));
}

DisplayResult DdSetDisplayMode(DisplayDevice* handle, int32_t width, int32_t height, int32_t bits) {
  auto* device = reinterpret_cast<Win32Device*>(handle);
  const HRESULT hr = device->dd->SetDisplayMode(static_cast<DWORD>(width), static_cast<DWORD>(height),
                                                static_cast<DWORD>(bits));
  if (hr == DD_OK) device->modeSet = true;
  return Result(hr);
}

uint32_t DdGetFxCaps(DisplayDevice* handle) {
  auto* device = reinterpret_cast<Win32Device*>(handle);
  // GetCaps fills the driver's caps and the emulated ones; only the driver's are used.
  DDCAPS driver = {}, emulated = {};
  driver.dwSize = emulated.dwSize = sizeof(DDCAPS);
  if (device->dd->GetCaps(&driver, &emulated) != DD_OK) return 0;
  // The display's bits are the effect bits our caller names.
  constexpr uint32_t kKnown = DDFXCAPS_BLTSHRINKX | DDFXCAPS_BLTSHRINKXN | DDFXCAPS_BLTSHRINKY |
                              DDFXCAPS_BLTSHRINKYN | DDFXCAPS_BLTSTRETCHX | DDFXCAPS_BLTSTRETCHXN |
                              DDFXCAPS_BLTSTRETCHY | DDFXCAPS_BLTSTRETCHYN | DDFXCAPS_OVERLAYSHRINKX |
                              DDFXCAPS_OVERLAYSHRINKXN | DDFXCAPS_OVERLAYSHRINKY | DDFXCAPS_OVERLAYSHRINKYN |
                              DDFXCAPS_OVERLAYSTRETCHX | DDFXCAPS_OVERLAYSTRETCHXN | DDFXCAPS_OVERLAYSTRETCHY |
                              DDFXCAPS_OVERLAYSTRETCHYN;
  // Only the stretch and shrink bits survive; any other driver capability is dropped.
  return static_cast<uint32_t>(driver.dwFXCaps) & kKnown;
}

DisplaySurface* DdCreateSurface(DisplayDevice* handle, const DisplaySurfaceDesc* desc) {
  auto* device = reinterpret_cast<Win32Device*>(handle);
  DDSURFACEDESC sd = {};
  sd.dwSize = sizeof sd;
  sd.dwFlags = DDSD_CAPS;
  // desc->caps is passed to DirectDraw as DDSCAPS bits unchanged.
  sd.ddsCaps.dwCaps = desc->caps;
  // A primary is described by caps alone; DirectDraw gives it the screen's size and format.
  if (!(desc->caps & kSurfacePrimary)) {
    if (desc->width <= 0 || desc->height <= 0) return nullptr;
    sd.dwFlags |= DDSD_WIDTH | DDSD_HEIGHT;
    sd.dwWidth = static_cast<DWORD>(desc->width);
    sd.dwHeight = static_cast<DWORD>(desc->height);
    // With no FourCC the surface takes the display's RGB format.
    if (desc->fourCC) {
      sd.dwFlags |= DDSD_PIXELFORMAT;
      sd.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
      sd.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
      sd.ddpfPixelFormat.dwFourCC = desc->fourCC;
    }
  }
  IDirectDrawSurface* surface = nullptr;
  if (device->dd->CreateSurface(&sd, &surface, nullptr) != DD_OK || !surface) return nullptr;
  auto* s = new Win32Surface;
  s->surface = surface;
  s->caps = desc->caps;
  return reinterpret_cast<DisplaySurface*>(s);
}

DisplayClipper* DdCreateClipper(DisplayDevice* handle) {
  auto* device = reinterpret_cast<Win32Device*>(handle);
  IDirectDrawClipper* clipper = nullptr;
  // Flags 0; the clipper is attached to a window later through ClipperSetWindow.
  if (device->dd->CreateClipper(0, &clipper, nullptr) != DD_OK || !clipper) return nullptr;
  auto* c = new Win32Clipper;
  c->clipper = clipper;
  return reinterpret_cast<DisplayClipper*>(c);
}

void ClipperSetWindow(DisplayClipper* handle, DisplayWindow* window) {
  auto* c = reinterpret_cast<Win32Clipper*>(handle);
  // A null clipper is ignored; a null window detaches the clipper from any window.
  if (!c) return;
  c->hwnd = window ? Win(window)->hwnd : nullptr;
  c->clipper->SetHWnd(0, c->hwnd);
}

void ClipperRelease(DisplayClipper* handle) {
  auto* c = reinterpret_cast<Win32Clipper*>(handle);
  if (!c) return;
  c->clipper->Release();
  delete c;
}

void SurfaceRelease(DisplaySurface* handle) {
  Win32Surface* s = Surf(handle);
  s->surface->Release();
  delete s;
}

// The primary surface is locked over the main window's client area only:
// the player writes nowhere else, and a lock of the whole primary makes
// some drivers copy a whole screen back on unlock, over other windows. The
// address returned is still that of the screen's top row.
DisplayResult SurfaceLock(DisplaySurface* handle, uint8_t** bits, int32_t* pitch) {
  Win32Surface* s = Surf(handle);
  *bits = nullptr;
  *pitch = 0;
  DDSURFACEDESC sd = {};
  sd.dwSize = sizeof sd;
  RECT* area = nullptr;
  s->partial = false;
  // Only a primary is locked partially, and only while a main window exists.
  Win32Window* main = (s->caps & kSurfacePrimary) ? MainWindow() : nullptr;
  if (main) {
    RECT client;
    GetClientRect(main->hwnd, &client);
    // Two points: the client rectangle's corners become screen coordinates.
    MapWindowPoints(main->hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
    const RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    // If the client area is entirely off the screen, the whole primary is locked instead.
    if (IntersectRect(&s->locked, &client, &screen)) {
      area = &s->locked;
      s->partial = true;
    }
  }
  const HRESULT hr = s->surface->Lock(area, &sd, DDLOCK_WAIT | DDLOCK_SURFACEMEMORYPTR, nullptr);
  if (hr != DD_OK) return Result(hr);
  auto* top = static_cast<uint8_t*>(sd.lpSurface);
  if (area) {
    const int bytes = static_cast<int>(sd.ddpfPixelFormat.dwRGBBitCount / 8);
    // DirectDraw returns the address of the locked rectangle's first pixel; stepping back top rows
    // and left columns gives the screen's origin. With top 100, left 50, pitch 2048 and 2 bytes a
    // pixel, that is 204900 bytes back.
    top -= static_cast<intptr_t>(area->top) * sd.lPitch + static_cast<intptr_t>(area->left) * bytes;
  }
  *bits = top;
  *pitch = static_cast<int32_t>(sd.lPitch);
  return DisplayResult::Ok;
}

void SurfaceUnlock(DisplaySurface* handle) {
  Win32Surface* s = Surf(handle);
  // Passes the rectangle the lock used, or null for a whole-surface lock.
  s->surface->Unlock(s->partial ? &s->locked : nullptr);
  s->partial = false;
}

DisplayResult SurfaceRestore(DisplaySurface* handle) { return Result(Surf(handle)->surface->Restore()); }

void SurfaceGetPixelFormat(DisplaySurface* handle, DisplayPixelFormat* format) {
  DDPIXELFORMAT pf = {};
  pf.dwSize = sizeof pf;
  *format = {};
  // On failure the format stays all zero.
  if (Surf(handle)->surface->GetPixelFormat(&pf) != DD_OK) return;
  if (pf.dwFlags & DDPF_FOURCC) {
    format->fourCC = pf.dwFourCC;
    // FourCC surfaces report no masks; YV12 counts as 12 bits and any other FourCC as 16.
    format->bitCount = pf.dwFourCC == kFourCcYv12 ? 12 : 16;
    return;
  }
  format->bitCount = pf.dwRGBBitCount;
  format->redMask = pf.dwRBitMask;
  format->greenMask = pf.dwGBitMask;
  format->blueMask = pf.dwBBitMask;
  // An alpha mask is reported only when DDPF_ALPHAPIXELS is set.
  format->alphaMask = (pf.dwFlags & DDPF_ALPHAPIXELS) ? pf.dwRGBAlphaBitMask : 0;
}

void SurfaceSetClipper(DisplaySurface* handle, DisplayClipper* clipper) {
  auto* c = reinterpret_cast<Win32Clipper*>(clipper);
  // A null clipper detaches the current one.
  Surf(handle)->surface->SetClipper(c ? c->clipper : nullptr);
}

RECT ToRect(const DisplayRect* r) { return {r->left, r->top, r->right, r->bottom}; }

DisplayResult SurfaceBlt(DisplaySurface* dest, const DisplayRect* destRect, DisplaySurface* source,
                         const DisplayRect* sourceRect) {
  RECT d = ToRect(destRect), s = ToRect(sourceRect);
  // DDBLT_WAIT waits while the blitter is busy instead of failing with DDERR_WASSTILLDRAWING.
  return Result(Surf(dest)->surface->Blt(&d, Surf(source)->surface, &s, DDBLT_WAIT, nullptr));
}

DisplayResult SurfaceColourFill(DisplaySurface* dest, const DisplayRect* rect, uint32_t colour) {
  DDBLTFX fx = {};
  fx.dwSize = sizeof fx;
  // The colour is a raw pixel value in the destination's format.
  fx.dwFillColor = colour;
  RECT r = ToRect(rect);
  return Result(Surf(dest)->surface->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx));
}

DisplayResult SurfaceUpdateOverlay(DisplaySurface* overlay, const DisplayRect* source, DisplaySurface* primary,
                                   const DisplayRect* dest, uint32_t flags, uint32_t colourKey) {
  IDirectDrawSurface* o = Surf(overlay)->surface;
  IDirectDrawSurface* p = Surf(primary)->surface;
  // A missing rectangle or no show flag hides the overlay.
  if (!source || !dest || !(flags & kOverlayShow)) return Result(o->UpdateOverlay(nullptr, p, nullptr, DDOVER_HIDE, nullptr));
  RECT s = ToRect(source), d = ToRect(dest);
  DDOVERLAYFX fx = {};
  fx.dwSize = sizeof fx;
  fx.dckDestColorkey.dwColorSpaceLowValue = colourKey;
  fx.dckDestColorkey.dwColorSpaceHighValue = colourKey;
  const bool keyed = flags & kOverlayKeyDestOverride;
  // flags go to DirectDraw as DDOVER bits; the destination key is passed only with the
  // key-override flag.
  return Result(o->UpdateOverlay(&s, p, &d, flags, keyed ? &fx : nullptr));
}

const DisplayOps kWin32DisplayOps = {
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
    .windowSetMoveFilter = WindowSetMoveFilter,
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

// The table that routes the display operations to this back-end.
const DisplayOps& Win32DisplayOps() { return kWin32DisplayOps; }

// The HWND behind a window handle, or null for a null handle.
void* Win32DisplayNativeWindow(DisplayWindow* window) { return window ? Win(window)->hwnd : nullptr; }
