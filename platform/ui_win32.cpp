// The player's desktop services on Windows: message boxes with MessageBoxA
// and web pages with ShellExecuteA. The slots left null (text, the empty
// pointer, the window style) belong with the Win32 display back-end and
// take the unsupported defaults until it exists.
#include <windows.h>
#include <shellapi.h>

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

constexpr UiOps kWin32Ui = {
    .messageBox = Win32MessageBox,
    .openWebPage = Win32OpenWebPage,
    .textExtent = nullptr,
    .textRender = nullptr,
    .emptyCursor = nullptr,
    .windowStyle = nullptr,
};

}  // namespace

const UiOps& Win32UiOps() { return kWin32Ui; }
