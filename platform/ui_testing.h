// Scripted desktop services for tests: records every box, page and styled
// window, answers questions from a script, and measures text at a fixed
// 8 x 16 pixels per character (a non-blank character renders as a filled
// cell). Installed for the lifetime of the object.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/ui_device.h"

class TestUi {
 public:
  TestUi();
  ~TestUi();
  TestUi(const TestUi&) = delete;
  TestUi& operator=(const TestUi&) = delete;

  struct Box {
    std::string text, caption;
    UiBoxKind kind;
    DisplayWindow* owner;
  };
  std::vector<Box> boxes;
  // Answers for the next questions, in order; No once they run out.
  std::deque<UiAnswer> answers;
  std::vector<std::string> pages;
  std::vector<UiWindowStyle> styles;
  std::vector<std::string> rendered;
  // windowStyle fails (as for an unknown parent).
  bool styleFails = false;

  static constexpr int32_t kCharWidth = 8, kCharHeight = 16;
  static TestUi* current;

 private:
  const UiOps* previous_;
};
