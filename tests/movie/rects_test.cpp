// Changed rectangles from hand-made change maps.
#include <gtest/gtest.h>

#include <random>

#include "display/display.h"
#include "tests/movie/test_util.h"

// The player hands the display buffer's flags to the search unchanged.
static_assert(kRectsBlitDirect == BlitDirect && kRectsBlitStretched == BlitStretched);

namespace {

struct RectsFixture : ::testing::Test {
  std::vector<uint8_t> file;
  Movie* movie = nullptr;
  void Open(uint32_t width, uint32_t height, uint32_t flags = 0) {
    file = VxmSimpleMovie(1, 40, width, height);
    movie = MovieOpen(file.data(), OpenFromMemory | flags);
    ASSERT_NE(movie, nullptr);
  }
  void TearDown() override { MovieClose(movie); }
  void Mark(std::initializer_list<std::pair<int, int>> blocks) {
    std::fill(movie->changeMap, movie->changeMap + movie->blockCount, 0);
    for (auto [c, r] : blocks) movie->changeMap[r * movie->blockColumns + c] = 1;
    movie->changedRectCount = -1;
  }
  std::vector<std::vector<int>> Rects(uint32_t blitFlags = 0) {
    const int n = MovieGetChangedRects(movie, blitFlags);
    std::vector<std::vector<int>> out;
    for (int i = 0; i < n; ++i) {
      const MovieRect& r = movie->changedRects[i];
      out.push_back({r.x, r.y, r.width, r.height});
    }
    return out;
  }
};

using R = std::vector<std::vector<int>>;

TEST_F(RectsFixture, KnownMaps) {
  Open(160, 128);  // 10 x 8 blocks
  Mark({});
  EXPECT_EQ(Rects(), R{});
  Mark({{3, 2}});
  EXPECT_EQ(Rects(), (R{{48, 32, 16, 16}}));
  // Two far-apart blocks: split into two, in reading order.
  Mark({{9, 1}, {0, 6}});
  EXPECT_EQ(Rects(), (R{{144, 16, 16, 16}, {0, 96, 16, 16}}));
  // Four corners.
  Mark({{0, 0}, {9, 0}, {0, 7}, {9, 7}});
  EXPECT_EQ(Rects(), (R{{0, 0, 16, 16}, {144, 0, 16, 16}, {0, 112, 16, 16}, {144, 112, 16, 16}}));
  // A solid block of changes is one rectangle: no split gains anything.
  Mark({{2, 2}, {3, 2}, {2, 3}, {3, 3}});
  EXPECT_EQ(Rects(), (R{{32, 32, 32, 32}}));
  // An L shape: the vertical cut (tried first) and the horizontal one
  // save the same, so the vertical one stands.
  Mark({{0, 0}, {0, 1}, {1, 1}});
  EXPECT_EQ(Rects(), (R{{0, 0, 16, 32}, {16, 16, 16, 16}}));
  // Stretched blits take the bounding box only; direct blits nothing.
  Mark({{9, 1}, {0, 6}});
  EXPECT_EQ(Rects(kRectsBlitStretched), (R{{0, 16, 160, 96}}));
  movie->changedRectCount = -1;
  EXPECT_EQ(Rects(kRectsBlitDirect), R{});
}

TEST_F(RectsFixture, ScalingModeDoublesAndClips) {
  struct Case {
    uint32_t mode;
    std::vector<int> rect;
  };
  for (const Case& c : {Case{0, {48, 32, 16, 16}}, Case{1, {48, 64, 16, 32}}, Case{2, {48, 64, 16, 32}},
                        Case{3, {96, 32, 32, 16}}, Case{4, {96, 64, 32, 32}}, Case{5, {96, 64, 32, 32}},
                        Case{6, {48, 32, 16, 16}}}) {
    Open(160, 128, c.mode << 28);
    Mark({{3, 2}});
    movie->copyFlags = movie->openFlags & OpenScaleMask;  // as the last copy left it
    EXPECT_EQ(Rects(), (R{c.rect})) << c.mode;
    MovieClose(movie);
    movie = nullptr;
  }
  // A width that is not a multiple of 16 clips the last column.
  Open(40, 20);
  Mark({{2, 1}});
  EXPECT_EQ(Rects(), (R{{32, 16, 8, 4}}));
}

TEST_F(RectsFixture, StoredCountAndSkippedCopies) {
  Open(160, 128);
  Mark({{1, 1}});
  EXPECT_EQ(MovieGetChangedRects(movie, 0), 1);
  movie->changeMap[0] = 1;  // not looked at again until the next decode
  EXPECT_EQ(MovieGetChangedRects(movie, 0), 1);
  EXPECT_EQ(movie->changedRects[0].x, 16);
  movie->copySkipped = 1;
  EXPECT_EQ(MovieGetChangedRects(movie, 0), 0);
  EXPECT_EQ(MovieGetChangedRects(movie, OpenNeverSkip), 1);
  movie->openFlags |= OpenNeverSkip;
  EXPECT_EQ(MovieGetChangedRects(movie, 0), 1);
  EXPECT_EQ(MovieGetChangedRects(nullptr, 0), 0);
}

// Random maps: at most eight rectangles, inside the picture, in reading
// order, not overlapping, covering every changed block.
TEST_F(RectsFixture, RandomMapsAreCovered) {
  Open(720, 480);
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    std::fill(movie->changeMap, movie->changeMap + movie->blockCount, 0);
    const int marks = int(rng() % 40);
    for (int k = 0; k < marks; ++k) movie->changeMap[rng() % movie->blockCount] = 1;
    movie->changedRectCount = -1;
    const auto rects = Rects();
    ASSERT_LE(rects.size(), 8u);
    for (size_t i = 0; i < rects.size(); ++i) {
      const auto& a = rects[i];
      ASSERT_TRUE(a[0] >= 0 && a[1] >= 0 && a[2] > 0 && a[3] > 0 && a[0] + a[2] <= 720 && a[1] + a[3] <= 480);
      if (i > 0) {
        ASSERT_LT(int64_t(rects[i - 1][1]) * 65536 + rects[i - 1][0], int64_t(a[1]) * 65536 + a[0]);
      }
      for (size_t j = 0; j < i; ++j) {
        const auto& b = rects[j];
        const bool overlap = a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
        ASSERT_FALSE(overlap) << trial;
      }
    }
    for (uint32_t blk = 0; blk < movie->blockCount; ++blk) {
      if (movie->changeMap[blk] == 0) continue;
      const int x = int(blk % movie->blockColumns) * 16, y = int(blk / movie->blockColumns) * 16;
      bool covered = false;
      for (const auto& a : rects) covered |= x >= a[0] && x < a[0] + a[2] && y >= a[1] && y < a[1] + a[3];
      ASSERT_TRUE(covered) << "trial " << trial << " block " << blk;
    }
    if (marks == 0) {
      ASSERT_TRUE(rects.empty());
    }
  }
}

}  // namespace
