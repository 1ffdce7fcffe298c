// The scripted desktop services (platform/ui_testing.h).
#include <cstring>

#include "platform/ui_testing.h"

// The table's free functions reach the live scripted object only through this; each constructor
// replaces it.
TestUi* TestUi::current = nullptr;

namespace {

// Records every box first, then gives Ok to non-questions without using up a scripted answer.
UiAnswer Box(DisplayWindow* owner, const char* text, const char* caption, UiBoxKind kind) {
  TestUi* ui = TestUi::current;
  ui->boxes.push_back({text, caption, kind, owner});
  if (kind != UiBoxKind::Question) return UiAnswer::Ok;
  if (ui->answers.empty()) return UiAnswer::No;
  UiAnswer a = ui->answers.front();
  ui->answers.pop_front();
  return a;
}

void Page(const char* url) { TestUi::current->pages.push_back(url); }

void Extent(const char* text, int32_t* width, int32_t* height) {
  *width = int32_t(std::strlen(text)) * TestUi::kCharWidth;
  *height = TestUi::kCharHeight;
}

// Each non-blank character fills a whole cell. Width 40 with "ab" (16 wide) gives left 12: 'a'
// covers x 12..19 and 'b' covers x 20..27. Parts of cells outside the image are clipped.
void Render(const char* text, uint32_t colour, uint32_t background, int32_t width, int32_t height, uint32_t* pixels) {
  TestUi::current->rendered.push_back(text);
  for (int64_t i = 0; i < int64_t(width) * height; ++i) pixels[i] = background;
  int32_t textWidth, textHeight;
  Extent(text, &textWidth, &textHeight);
  int32_t left = (width - textWidth) / 2;
  for (int32_t i = 0; text[i] != 0; ++i) {
    if (text[i] == ' ') continue;
    for (int32_t y = 0; y < TestUi::kCharHeight && y < height; ++y) {
      for (int32_t x = 0; x < TestUi::kCharWidth; ++x) {
        int32_t px = left + i * TestUi::kCharWidth + x;
        if (px >= 0 && px < width) pixels[int64_t(y) * width + px] = colour;
      }
    }
  }
}

// A fixed non-zero value, so callers see a pointer shape as made.
DisplayCursor Empty() { return 0xE0; }

int32_t Style(DisplayWindow*, const UiWindowStyle* style) {
  // Each requested style is recorded, even when styleFails makes the call fail.
  TestUi::current->styles.push_back(*style);
  return TestUi::current->styleFails ? 0 : 1;
}

const UiOps kTestUi = {
    .messageBox = Box,
    .openWebPage = Page,
    .textExtent = Extent,
    .textRender = Render,
    .emptyCursor = Empty,
    .windowStyle = Style,
};

}  // namespace

TestUi::TestUi() {
  // current is set before the table is installed, so every call routed through the table finds
  // this object.
  current = this;
  previous_ = PlatformSetUiOps(&kTestUi);
}

TestUi::~TestUi() {
  PlatformSetUiOps(previous_);
  current = nullptr;
}
