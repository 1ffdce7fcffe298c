#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "player/player.h"
#include "tests/fixtures/scratch_dir.h"

namespace {

// The marker bytes are fetched into a heap vector at run time; this file never spells them out as
// a constant, which OwnExecutableHoldsExactlyOneMarker relies on.
std::vector<uint8_t> Marker() {
  std::vector<uint8_t> m(kStartupLineMarkerBytes);
  StartupLineMarker(m.data());
  return m;
}

// Seeded noise around one or more stored lines, as in an executable.
std::vector<uint8_t> Image(int markers, size_t tail = 300, const std::string& line = std::string(512, '~')) {
  // The fixed seed gives every call the same noise, so a copy taken before a rewrite can be
  // compared byte for byte with the image after it.
  std::mt19937 random(7);
  std::vector<uint8_t> image;
  auto noise = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) image.push_back(static_cast<uint8_t>(random()));
  };
  // With one marker, the slot starts at 1000 + kStartupLineMarkerBytes, the offset that
  // RewriteInPlaceAndReadBack expects from StartupLineFind.
  noise(1000);
  for (int i = 0; i < markers; ++i) {
    std::vector<uint8_t> m = Marker();
    image.insert(image.end(), m.begin(), m.end());
    // The default line is 512 '~' bytes: a full slot of padding, which reads back as empty.
    image.insert(image.end(), line.begin(), line.end());
    noise(200);
  }
  noise(tail);
  return image;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file yields an empty vector, which callers assert against.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(StartupLine, PlainProgramCarriesAnEmptyLine) {
  char line[kStartupLineBytes];
  std::memset(line, 'x', sizeof line);
  // The buffer is pre-filled with 'x' so the check shows the load writes a terminator; the return
  // value is the line's length, 0 here.
  EXPECT_EQ(StartupLineLoad(line, sizeof line), 0u);
  EXPECT_STREQ(line, "");
  char text[kCommandTextBytes];
  std::strcpy(text, "old");
  LoadStartupLine(text);
  EXPECT_STREQ(text, "");
}

TEST(StartupLine, OwnExecutableHoldsExactlyOneMarker) {
  // The marker must not also appear in code or constants, or a tool could
  // not tell which copy to rewrite.
  char path[4096];
  ASSERT_GT(PlatformExecutablePath(path, sizeof path), 0u);
  std::vector<uint8_t> image = ReadFile(path);
  ASSERT_FALSE(image.empty());
  char line[kStartupLineBytes];
  // Ok on the real file means the search found exactly one marker; two would give SeveralMarkers.
  EXPECT_EQ(StartupLineRead(image.data(), image.size(), line, sizeof line), StartupLineStatus::Ok);
  EXPECT_STREQ(line, "");
}

TEST(StartupLine, RewriteInPlaceAndReadBack) {
  struct Case {
    std::string line;
    std::string expected;  // as read back
  } cases[] = {
      {":121344 /f30 /r /c /w0 /h0 /e1048500 /d9", ":121344 /f30 /r /c /w0 /h0 /e1048500 /d9"},
      {"", ""},
      {std::string(511, 'a'), std::string(511, 'a')},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> image = Image(1);
    std::vector<uint8_t> before = image;
    ASSERT_EQ(StartupLineRewrite(image.data(), image.size(), c.line.c_str()), StartupLineStatus::Ok);
    size_t offset = 0;
    ASSERT_EQ(StartupLineFind(image.data(), image.size(), &offset), StartupLineStatus::Ok);
    EXPECT_EQ(offset, 1000 + kStartupLineMarkerBytes);
    // Only the 512 bytes of the line changed: the line, then '~' padding.
    for (size_t i = 0; i < image.size(); ++i) {
      // Bytes outside the slot must match the copy taken before the rewrite.
      if (i < offset || i >= offset + kStartupLineBytes) {
        ASSERT_EQ(image[i], before[i]) << i;
      } else if (i - offset < c.line.size()) {
        ASSERT_EQ(image[i], static_cast<uint8_t>(c.line[i - offset])) << i;
      } else {
        // Past the new line the slot still holds '~'; for the empty line that is all 512 bytes.
        ASSERT_EQ(image[i], '~') << i;
      }
    }
    char line[kStartupLineBytes];
    EXPECT_EQ(StartupLineRead(image.data(), image.size(), line, sizeof line), StartupLineStatus::Ok);
    EXPECT_EQ(std::string(line), c.expected);
  }
}

// A 512-byte buffer holds at most 511 characters plus the terminator, so 512 'a' read as 511;
// "ab~cd" and "ab\0cd" both stop after "ab".
TEST(StartupLine, ReadCutsAt511AndAtTheFirstTilde) {
  struct Case {
    std::string stored;  // 512 bytes
    std::string expected;
  } cases[] = {
      {std::string(512, 'a'), std::string(511, 'a')},
      {"ab~cd" + std::string(507, '~'), "ab"},
      {"ab" + std::string(1, '\0') + "cd" + std::string(507, '~'), "ab"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> image = Image(1, 300, c.stored);
    char line[kStartupLineBytes];
    ASSERT_EQ(StartupLineRead(image.data(), image.size(), line, sizeof line), StartupLineStatus::Ok);
    EXPECT_EQ(std::string(line), c.expected);
    char small[4];  // a short buffer is never passed
    ASSERT_EQ(StartupLineRead(image.data(), image.size(), small, sizeof small), StartupLineStatus::Ok);
    // A 4-byte buffer keeps 3 characters: "aaa" from the long line, and "ab" whole from the
    // others.
    EXPECT_EQ(std::string(small), c.expected.substr(0, 3));
  }
}

TEST(StartupLine, RefusalsLeaveTheImageUnchanged) {
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    std::string line;
    StartupLineStatus status;
  } cases[] = {
      {"no marker", Image(0), "x", StartupLineStatus::NoMarker},
      {"two markers", Image(2), "x", StartupLineStatus::SeveralMarkers},
      {"line cut off by the end", {}, "x", StartupLineStatus::NoMarker},
      {"empty image", {}, "x", StartupLineStatus::NoMarker},
      {"512 characters", Image(1), std::string(512, 'a'), StartupLineStatus::LineTooLong},
      {"a tilde", Image(1), "/r ~ /c", StartupLineStatus::LineHoldsTilde},
  };
  // A marker whose 512 bytes run past the end of the image.
  std::vector<uint8_t> marker = Marker();
  // 100 bytes, the marker, then only 511 slot bytes: a marker without a full slot after it counts
  // as NoMarker.
  cases[2].image.assign(100, 'n');
  cases[2].image.insert(cases[2].image.end(), marker.begin(), marker.end());
  cases[2].image.insert(cases[2].image.end(), kStartupLineBytes - 1, '~');
  for (auto& c : cases) {
    std::vector<uint8_t> before = c.image;
    EXPECT_EQ(StartupLineRewrite(c.image.data(), c.image.size(), c.line.c_str()), c.status) << c.what;
    EXPECT_EQ(c.image, before) << c.what;
    // Each refusal status has a text that differs from "ok".
    EXPECT_STRNE(StartupLineStatusText(c.status), "ok");
  }
}

// Copies the probe program, rewrites the copy's line in the file and runs it:
// the program must print the new line, so the compiler neither folded the
// stored bytes into the code nor dropped them.
TEST(StartupLine, RewrittenProgramReadsItsNewLine) {
  std::vector<uint8_t> image = ReadFile(VEXO_STARTUP_LINE_PROBE);
  ASSERT_FALSE(image.empty());
  // The trailing space is part of the expected output, so a read that trimmed it would fail the
  // final comparison.
  const char* newLine = ":4096 /L2 /q ";
  ASSERT_EQ(StartupLineRewrite(image.data(), image.size(), newLine), StartupLineStatus::Ok);
  const std::string dir = ScratchDirMake("vexo_probe_");
  ASSERT_FALSE(dir.empty());
#ifdef _WIN32
  // The image is a PE file here: the marker search knows no executable format.
  const std::string copy = dir + "\\probe.exe";
#else
  const std::string copy = dir + "/probe";
#endif
  {
    // The scope closes the stream and flushes the copy before it is made executable and run.
    std::ofstream out(copy, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  std::string output;
#ifdef _WIN32
  FILE* pipe = ::_popen(("\"" + copy + "\"").c_str(), "r");
#else
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  FILE* pipe = ::popen(copy.c_str(), "r");
#endif
  ASSERT_NE(pipe, nullptr);
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
#ifdef _WIN32
  EXPECT_EQ(::_pclose(pipe), 0);
#else
  EXPECT_EQ(::pclose(pipe), 0);
#endif
  std::remove(copy.c_str());
  ScratchDirRemove(dir);
  // The probe prints the line between brackets, so the output must be exactly "[" + newLine +
  // "]\n".
  EXPECT_EQ(output, std::string("[") + newLine + "]\n");
}

}  // namespace
