// A frame decoded with a helper thread (alpha and luma parsed on the calling
// thread and drawn on the helper, chroma on the calling thread meanwhile)
// gives the same bytes, change map, end and damage as one thread: on the
// recorded clips, on damaged frames of every layout, and when the helper
// cannot start.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/value_stream_scratch.h"
#include "tests/video/digest_clip.h"

namespace {

// A helper on real threads, one started for each task; the decoder does not
// wait for them, so they are joined when the helper goes (before the area
// they were given). Offered work (the chroma planes) goes to whichever
// thread takes it first: a helper whose start returns once its thread runs
// takes it in most frames, one that returns at once seldom does.
struct TestHelper {
  enum Mode { kLazy, kRunning, kRefused };
  explicit TestHelper(Mode m = kLazy) : mode(m) {}
  std::vector<std::thread> threads;
  int started = 0;
  Mode mode;
  static bool Start(void* context, void (*task)(void*), void* argument) {
    auto* h = static_cast<TestHelper*>(context);
    if (h->mode == kRefused) return false;  // the decoder draws the recorded rows itself
    ++h->started;
    if (h->mode == kLazy) {
      h->threads.emplace_back(task, argument);
      return true;
    }
    std::atomic<bool> running{false};
    h->threads.emplace_back([task, argument, &running] {
      running.store(true);
      task(argument);
    });
    while (!running.load()) std::this_thread::yield();
    return true;
  }
  ~TestHelper() {
    for (std::thread& t : threads) t.join();
  }
  VideoHelperThread hook{Start, this};
};

// The working area lent with a helper, for movies up to P x Q.
struct HelperArea {
  HelperArea(uint32_t P, uint32_t Q) : memory(VideoHelperAreaBytes(P, Q)), area(VideoHelperAreaInit(memory.data(), P, Q)) {}
  std::vector<uint8_t> memory;
  VideoHelperArea* area;
};

TEST(VideoThreads, HelperGivesTheSameClipDigests) {
  const DigestClip clips[] = {
      {96, 64, false, false, false, {}},
      {72, 40, true, false, false, {}},   // older layout: no luma size word
      {120, 88, false, true, false, {}},  // alpha plane
      {64, 48, false, false, true, {}},   // one picture buffer
  };
  for (const DigestClip& clip : clips) {
    for (TestHelper::Mode mode : {TestHelper::kLazy, TestHelper::kRunning, TestHelper::kRefused}) {
      HelperArea area(2 * ((clip.width + 15) / 16 * 8), 2 * ((clip.height + 15) / 16 * 8));
      TestHelper helper(mode);
      int damagedOne = -1, damagedTwo = -1;
      const uint64_t one = DigestClipDecode(clip, 6, nullptr, damagedOne);
      EXPECT_EQ(DigestClipDecode(clip, 6, nullptr, damagedTwo, &helper.hook, area.area), one)
          << clip.width << "x" << clip.height << ", helper mode " << mode;
      EXPECT_EQ(damagedTwo, damagedOne);
      // A helper that drew little of a frame sits out a few: at least the
      // first frame asked for it.
      if (mode == TestHelper::kRefused) {
        EXPECT_EQ(helper.started, 0);
      } else {
        EXPECT_GE(helper.started, 1) << clip.width << "x" << clip.height;
      }
    }
  }
}

// Frames cut short or with flipped bytes: every plane's damage handling
// (keeping the previous picture from the broken block on, sparing what
// doubled blocks above drew) comes out the same, in each layout and with one
// picture buffer, where a moved block reads what this frame already drew.
TEST(VideoThreads, DamagedFramesDecodeTheSameOnTwoThreads) {
  const uint32_t width = 88, height = 56, P = 96, Q = 64;
  BlockMix doubledMix;
  doubledMix.copy = 8;
  doubledMix.doubled = 60;
  struct Case {
    const char* name;
    bool oneBuffer, oldLayout, withAlpha;
    BlockMix mix;
  };
  const Case cases[] = {
      {"two buffers", false, false, false, {}},
      {"one buffer", true, false, false, {}},
      {"older layout", false, true, false, {}},
      {"alpha", false, false, true, {}},
      {"doubled blocks, one buffer", true, false, false, doubledMix},
      {"doubled blocks, alpha, older layout", false, true, true, doubledMix},
  };
  for (const Case& c : cases) for (TestHelper::Mode mode : {TestHelper::kLazy, TestHelper::kRunning, TestHelper::kRefused}) {
    std::mt19937 rng(77);
    struct Decoder {
      std::vector<uint8_t> pictures[2], alpha[2], map;
      ValueStreamScratch streams{96};
      int current = 0;
    } one, two;
    HelperArea area(P, Q);
    for (Decoder* d : {&one, &two}) {
      for (auto& p : d->pictures) p.assign(size_t{P} * Q * 3 / 2, 0x55);
      for (auto& p : d->alpha) p.assign(size_t{P} * Q, 0x66);
      d->map.assign((P / 16) * (Q / 16), 0);
    }
    TestHelper helper(mode);
    int damagedFrames = 0;
    for (int f = 0; f < 60; ++f) {
      const std::vector<uint8_t> alpha =
          c.withAlpha ? RandomPlane(width, height, P, Q, rng, c.mix).Build() : std::vector<uint8_t>{};
      const std::vector<uint8_t> luma = RandomPlane(width, height, P, Q, rng, c.mix).Build();
      const std::vector<uint8_t> chroma = RandomPlane(48, 32, P / 2, Q / 2, rng, c.mix).Build();
      std::vector<uint8_t> data = BuildFrame(alpha, luma, chroma, RandomPlane(48, 32, P / 2, Q / 2, rng, c.mix).Build(),
                                             c.withAlpha, c.oldLayout);
      const size_t before = (c.withAlpha ? 4 + alpha.size() : 0) + (c.oldLayout ? 0 : 4);
      if (f % 4 == 1) data.resize(rng() % data.size());
      if (f % 4 == 2)
        for (int k = 0; k < 4; ++k) data[4 + rng() % (data.size() - 4)] ^= static_cast<uint8_t>(1 + rng() % 255);
      // Cut inside the first chroma plane's last word: that plane may still
      // decode whole, but where the second starts is unknown.
      if (f % 4 == 3) data.resize(before + luma.size() + chroma.size() - 1 - rng() % 3);
      VideoFrameResult results[2];
      for (Decoder* d : {&one, &two}) {
        const int next = c.oneBuffer ? d->current : d->current ^ 1;
        VideoFrameInput in{};
        in.newPicture = d->pictures[next].data();
        in.previousPicture = d->pictures[d->current].data();
        in.newAlpha = d->alpha[next].data();
        in.previousAlpha = d->alpha[d->current].data();
        in.changeMap = d->map.data();
        in.width = width;
        in.height = height;
        in.lumaStride = P;
        in.lumaRows = Q;
        in.data = data.data();
        in.dataEnd = data.data() + data.size();
        in.streams = d->streams.storage;
        in.openFlags = (c.oldLayout ? kOpenOldPlaneLayout : 0) | (c.withAlpha ? kOpenAlpha : 0);
        in.videoFlags = c.withAlpha ? kVideoFlagAlpha : 0;
        if (d == &two) {
          in.helper = &helper.hook;
          in.helperArea = area.area;
        }
        results[d == &two] = DecodeVideoFrame(in);
        d->current = next;
      }
      damagedFrames += results[0].damaged;
      const std::string where = std::string(c.name) + ", helper mode " + std::to_string(mode) + ", frame " + std::to_string(f);
      ASSERT_EQ(results[1].damaged, results[0].damaged) << where;
      ASSERT_EQ(results[1].end, results[0].end) << where;
      ASSERT_EQ(two.pictures[two.current], one.pictures[one.current]) << where;
      ASSERT_EQ(two.alpha[two.current], one.alpha[one.current]) << where;
      ASSERT_EQ(two.map, one.map) << where;
    }
    EXPECT_GT(damagedFrames, 20) << c.name;  // the damage did reach the decoder
    if (mode != TestHelper::kRefused) {
      EXPECT_GT(helper.started, 0) << c.name;
    }
  }
}

// The lower halves of doubled blocks mark their map cells even where the
// upper row drew nothing (kind 10 above them): the drawn rows must keep
// those marks, with the helper and with the rows drawn by the calling thread.
TEST(VideoThreads, LowerDoubledHalvesMarkBelowBlocksThatDrewNothing) {
  const uint32_t P = 32, Q = 32;
  PlanePlan luma(P, Q);
  luma.rowValues[0][kStreamBlockTypes] = {10, 10, 10, 10};
  luma.rowValues[1][kStreamBlockTypes] = {1, 1};
  for (uint32_t row = 2; row < Q / 8; ++row) luma.rowValues[row][kStreamBlockTypes] = {0, 0, 0, 0};
  PlanePlan chroma(P / 2, Q / 2);  // copies: they mark nothing
  for (auto& row : chroma.rowValues) row[kStreamBlockTypes] = {0, 0};
  const std::vector<uint8_t> data = BuildFrame({}, luma.Build(), chroma.Build(), chroma.Build(), false, false);
  for (TestHelper::Mode mode : {TestHelper::kLazy, TestHelper::kRunning, TestHelper::kRefused}) {
    HelperArea area(P, Q);
    TestHelper helper(mode);
    std::vector<uint8_t> maps[2];
    for (int threads = 1; threads <= 2; ++threads) {
      std::vector<uint8_t> pictures[2] = {std::vector<uint8_t>(P * Q * 3 / 2, 1), std::vector<uint8_t>(P * Q * 3 / 2, 2)};
      ValueStreamScratch streams(P);
      std::vector<uint8_t>& map = maps[threads - 1];
      map.assign((P / 16) * (Q / 16), 0);
      VideoFrameInput in{};
      in.newPicture = pictures[1].data();
      in.previousPicture = pictures[0].data();
      in.changeMap = map.data();
      in.width = P;
      in.height = Q;
      in.lumaStride = P;
      in.lumaRows = Q;
      in.data = data.data();
      in.dataEnd = data.data() + data.size();
      in.streams = streams.storage;
      if (threads == 2) {
        in.helper = &helper.hook;
        in.helperArea = area.area;
      }
      EXPECT_FALSE(DecodeVideoFrame(in).damaged);
    }
    EXPECT_EQ(maps[0], (std::vector<uint8_t>{1, 1, 0, 0}));
    EXPECT_EQ(maps[1], maps[0]) << "helper mode " << mode;
  }
}

}  // namespace
