// A frame decoded with a helper thread (chroma beside alpha and luma) gives
// the same bytes, change map, end and damage as one thread: on the recorded
// clips, on damaged frames, and when the helper cannot start.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "tests/fixtures/value_stream_scratch.h"
#include "tests/video/digest_clip.h"

namespace {

// A helper on a real thread, started for each task and joined by wait.
struct TestHelper {
  std::thread thread;
  int started = 0;
  bool refuse = false;  // start fails: the decoder must run the plane itself
  static bool Start(void* context, void (*task)(void*), void* argument) {
    auto* h = static_cast<TestHelper*>(context);
    if (h->refuse) return false;
    ++h->started;
    h->thread = std::thread(task, argument);
    return true;
  }
  static void Wait(void* context) { static_cast<TestHelper*>(context)->thread.join(); }
  VideoHelperThread hook{Start, Wait, this};
};

TEST(VideoThreads, HelperGivesTheSameClipDigests) {
  const DigestClip clips[] = {
      {96, 64, false, false, false, {}},
      {72, 40, true, false, false, {}},   // older layout: no luma size word, one thread
      {120, 88, false, true, false, {}},  // alpha plane
      {64, 48, false, false, true, {}},   // one picture buffer
  };
  for (const DigestClip& clip : clips) {
    for (bool refuse : {false, true}) {
      TestHelper helper;
      helper.refuse = refuse;
      int damagedOne = -1, damagedTwo = -1;
      const uint64_t one = DigestClipDecode(clip, 6, nullptr, damagedOne);
      EXPECT_EQ(DigestClipDecode(clip, 6, nullptr, damagedTwo, &helper.hook), one)
          << clip.width << "x" << clip.height << (refuse ? " refused" : "");
      EXPECT_EQ(damagedTwo, damagedOne);
      EXPECT_EQ(helper.started, refuse || clip.oldLayout ? 0 : 6) << clip.width << "x" << clip.height;
    }
  }
}

// Frames cut short or with flipped bytes: every plane's damage handling
// (keeping the previous picture from the broken block on) comes out the same.
TEST(VideoThreads, DamagedFramesDecodeTheSameOnTwoThreads) {
  const uint32_t width = 88, height = 56, P = 96, Q = 64;
  std::mt19937 rng(77);
  struct Decoder {
    std::vector<uint8_t> pictures[2], map;
    ValueStreamScratch streams{96}, helperStreams{96};
    int current = 0;
  } one, two;
  for (Decoder* d : {&one, &two}) {
    for (auto& p : d->pictures) p.assign(size_t{P} * Q * 3 / 2, 0x55);
    d->map.assign((P / 16) * (Q / 16), 0);
  }
  TestHelper helper;
  int damagedFrames = 0;
  for (int f = 0; f < 60; ++f) {
    const std::vector<uint8_t> luma = RandomPlane(width, height, P, Q, rng, {}).Build();
    const std::vector<uint8_t> chroma = RandomPlane(48, 32, P / 2, Q / 2, rng, {}).Build();
    std::vector<uint8_t> data =
        BuildFrame({}, luma, chroma, RandomPlane(48, 32, P / 2, Q / 2, rng, {}).Build(), false, false);
    if (f % 4 == 1) data.resize(rng() % data.size());
    if (f % 4 == 2)
      for (int k = 0; k < 4; ++k) data[4 + rng() % (data.size() - 4)] ^= static_cast<uint8_t>(1 + rng() % 255);
    // Cut inside the first chroma plane's last word: that plane may still
    // decode whole, but where the second starts is unknown.
    if (f % 4 == 3) data.resize(4 + luma.size() + chroma.size() - 1 - rng() % 3);
    VideoFrameResult results[2];
    for (Decoder* d : {&one, &two}) {
      VideoFrameInput in{};
      in.newPicture = d->pictures[d->current ^ 1].data();
      in.previousPicture = d->pictures[d->current].data();
      in.changeMap = d->map.data();
      in.width = width;
      in.height = height;
      in.lumaStride = P;
      in.lumaRows = Q;
      in.data = data.data();
      in.dataEnd = data.data() + data.size();
      in.streams = d->streams.storage;
      if (d == &two) {
        in.helper = &helper.hook;
        in.helperStreams = d->helperStreams.storage;
      }
      results[d == &two] = DecodeVideoFrame(in);
      d->current ^= 1;
    }
    damagedFrames += results[0].damaged;
    ASSERT_EQ(results[1].damaged, results[0].damaged) << "frame " << f;
    ASSERT_EQ(results[1].end, results[0].end) << "frame " << f;
    ASSERT_EQ(two.pictures[two.current], one.pictures[one.current]) << "frame " << f;
    ASSERT_EQ(two.map, one.map) << "frame " << f;
  }
  EXPECT_GT(damagedFrames, 20);  // the damage did reach the decoder
}

}  // namespace
