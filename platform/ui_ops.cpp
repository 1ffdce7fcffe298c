// The installed desktop-services table, its default (also what a slot left
// null does), and the message box front that also writes to stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/service_table.h"
#include "platform/ui_device.h"

namespace {

// Every kind of box answers No here, even errors and information boxes, so a question asked before
// any back-end is installed is always declined.
UiAnswer NoBox(DisplayWindow*, const char*, const char*, UiBoxKind) { return UiAnswer::No; }
void NoPage(const char*) {}
// Counts bytes, not characters: "abc" measures 24 x 16, and each byte of a multi-byte UTF-8
// character adds another 8.
void FixedExtent(const char* text, int32_t* width, int32_t* height) {
  *width = int32_t(std::strlen(text)) * 8;
  *height = 16;
}
void PlainRender(const char*, uint32_t, uint32_t background, int32_t width, int32_t height, uint32_t* pixels) {
  // The pixel count is taken in 64 bits so that a large width times height cannot overflow 32
  // bits; no text is ever drawn.
  for (int64_t i = 0; i < int64_t(width) * height; ++i) pixels[i] = background;
}
DisplayCursor NoCursor() { return 0; }
// Succeeds only when no parent is asked for, since this table knows no windows.
int32_t NoStyle(DisplayWindow*, const UiWindowStyle* style) { return style->parent == 0 ? 1 : 0; }

const UiOps kNoUi = {
    .messageBox = NoBox,
    .openWebPage = NoPage,
    .textExtent = FixedExtent,
    .textRender = PlainRender,
    .emptyCursor = NoCursor,
    .windowStyle = NoStyle,
};
constinit ServiceTable<UiOps> gUi{&kNoUi, &kNoUi};

}  // namespace

const UiOps& PlatformUi() { return *gUi.Get(); }
const UiOps* PlatformSetUiOps(const UiOps* ops) { return gUi.Install(ops); }

UiAnswer UiMessageBox(DisplayWindow* owner, const char* text, const char* caption, UiBoxKind kind) {
  // Flushed before any box is shown, so the text reaches stderr even while the box blocks.
  std::fprintf(stderr, "%s\n%s\n", caption, text);
  std::fflush(stderr);
  const char* dialogs = std::getenv("VEXOPLAY_DIALOGS");
  if (dialogs != nullptr && std::strcmp(dialogs, "stderr") == 0) {
    // Unlike the default table, only questions answer No here; errors and information boxes answer
    // Ok.
    return kind == UiBoxKind::Question ? UiAnswer::No : UiAnswer::Ok;
  }
  return PlatformUi().messageBox(owner, text, caption, kind);
}

