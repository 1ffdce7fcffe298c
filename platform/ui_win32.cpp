// The player's desktop services on Windows: message boxes with MessageBoxA,
// web pages with ShellExecuteA, the statistics line drawn by GDI in a
// fixed-pitch font, an empty pointer, and the window styles of the player's
// window (a window of the Win32 display back-end).
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "platform/ui_device.h"

namespace {

UINT BoxStyle(UiBoxKind kind) {
  switch (kind) {
    case UiBoxKind::Error: return MB_OK | MB_ICONERROR;
    case UiBoxKind::Information: return MB_OK | MB_ICONINFORMATION;
    case UiBoxKind::Question: return MB_YESNO | MB_ICONQUESTION;
  }
  return MB_OK;
}

UiAnswer Win32MessageBox(DisplayWindow*, const char* text, const char* caption, UiBoxKind kind) {
  // Owned by no window: the display back-end that knows the HWND comes later.
  const int answer = MessageBoxA(nullptr, text, caption, BoxStyle(kind) | MB_SETFOREGROUND);
  if (kind != UiBoxKind::Question) return UiAnswer::Ok;
  return answer == IDYES ? UiAnswer::Yes : UiAnswer::No;
}

void Win32OpenWebPage(const char* url) { ShellExecuteA(nullptr, "open", url, nullptr, nullptr, SW_SHOWNORMAL); }

// The line's font: the desktop's fixed-pitch one, made once.
HFONT LineFont() {
  static HFONT font = nullptr;
  if (!font) {
    font = CreateFontA(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH | FF_MODERN, "Courier New");
    if (!font) font = static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT));
  }
  return font;
}

void Win32TextExtent(const char* text, int32_t* width, int32_t* height) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, LineFont());
  SIZE size = {static_cast<LONG>(std::strlen(text) * 8), 16};
  GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
  TEXTMETRICA metrics;
  if (GetTextMetricsA(dc, &metrics)) size.cy = std::max<LONG>(size.cy, metrics.tmHeight);
  SelectObject(dc, previous);
  DeleteDC(dc);
  *width = size.cx;
  *height = size.cy;
}

COLORREF ColourRef(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Drawn into a top-down 32-bit DIB section, then copied out.
void Win32TextRender(const char* text, uint32_t colour, uint32_t background, int32_t width, int32_t height,
                     uint32_t* pixels) {
  for (int64_t i = 0; i < int64_t{width} * height; ++i) pixels[i] = background;
  if (width <= 0 || height <= 0 || text[0] == '\0') return;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    DeleteDC(dc);
    return;
  }
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HGDIOBJ oldFont = SelectObject(dc, LineFont());
  SetTextColor(dc, ColourRef(colour));
  SetBkColor(dc, ColourRef(background));
  SetBkMode(dc, OPAQUE);
  SetTextAlign(dc, TA_CENTER | TA_TOP);
  RECT all = {0, 0, width, height};
  ExtTextOutA(dc, width / 2, 0, ETO_OPAQUE | ETO_CLIPPED, &all, text, static_cast<UINT>(std::strlen(text)), nullptr);
  GdiFlush();
  const auto* drawn = static_cast<const uint32_t*>(bits);
  for (int64_t i = 0; i < int64_t{width} * height; ++i) pixels[i] = drawn[i] & 0xFFFFFF;
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

DisplayCursor Win32EmptyCursor() {
  static HCURSOR empty = nullptr;
  if (!empty) {
    // AND mask all ones, XOR mask all zeros: every pixel leaves the screen as it is.
    const int w = GetSystemMetrics(SM_CXCURSOR), h = GetSystemMetrics(SM_CYCURSOR);
    const size_t bytes = static_cast<size_t>((w + 15) / 16 * 2) * h;
    BYTE andMask[512], xorMask[512];
    if (bytes > sizeof andMask) return 0;
    std::memset(andMask, 0xFF, bytes);
    std::memset(xorMask, 0, bytes);
    empty = CreateCursor(GetModuleHandleA(nullptr), 0, 0, w, h, andMask, xorMask);
  }
  return reinterpret_cast<DisplayCursor>(empty);
}

// Styles 0, 1 and 2 as the player defines them: caption and frame, a dialog
// frame alone, neither; always on top with topMost; parent as the owner.
int32_t Win32WindowStyle(DisplayWindow* window, const UiWindowStyle* style) {
  HWND hwnd = static_cast<HWND>(Win32DisplayNativeWindow(window));
  if (!hwnd) return 0;
  HWND owner = reinterpret_cast<HWND>(static_cast<intptr_t>(style->parent));
  if (owner && !IsWindow(owner)) return 0;
  DWORD windowStyle = style->style == 0 ? 0x82ca0000u : 0x820a0000u;
  DWORD exStyle = (style->topMost ? WS_EX_TOPMOST : 0) | (style->style != 2 ? WS_EX_DLGMODALFRAME : 0);
  SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(windowStyle));
  SetWindowLongA(hwnd, GWL_EXSTYLE, static_cast<LONG>(exStyle));
  if (owner) SetWindowLongPtrA(hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  SetWindowPos(hwnd, style->topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return 1;
}

constexpr UiOps kWin32Ui = {
    .messageBox = Win32MessageBox,
    .openWebPage = Win32OpenWebPage,
    .textExtent = Win32TextExtent,
    .textRender = Win32TextRender,
    .emptyCursor = Win32EmptyCursor,
    .windowStyle = Win32WindowStyle,
};

}  // namespace

const UiOps& Win32UiOps() { return kWin32Ui; }
