// Whole frames: the parts of the video data, the plane geometry, the flags
// that choose layout, alpha and grayscale, and damaged or random data.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tests/fixtures/value_stream_scratch.h"
#include "tests/video/frame_builder.h"
#include "video/video.h"

namespace {

// Rounds up to a multiple of 8 by adding 7 and clearing the low three bits: 126 becomes 133 & ~7 =
// 128, while 128 and 0 stay as they are.
uint32_t Round8(uint32_t v) { return (v + 7) & ~7u; }

// Picture buffers with exact sizes, so that the sanitizers see any stray
// access; "previous" holds a known pattern, "new" older content.
struct FrameHarness {
  // P and Q are the luma stride and row count: twice the rounded chroma size, so both are
  // multiples of 16. For 224 x 252, (224+1)/2 = 112 gives P = 224, and (252+1)/2 = 126 rounds to
  // 128, giving Q = 256.
  uint32_t w, h, P, Q;
  // A picture is P*Q luma bytes followed by two chroma planes of (P/2)*(Q/2) bytes each. The map
  // holds one byte per 16x16 luma cell.
  std::vector<uint8_t> cur, prev, curAlpha, prevAlpha, map;
  std::unique_ptr<ValueStreamScratch> scratch;
  ValueStreamStorage* storage = nullptr;
  // A copy of the bytes last decoded, so that a result's end pointer can be checked against this
  // buffer's range.
  std::vector<uint8_t> data;

  FrameHarness(uint32_t width, uint32_t height) : w(width), h(height) {
    P = 2 * Round8((w + 1) / 2);
    Q = 2 * Round8((h + 1) / 2);
    size_t bytes = size_t{P} * Q * 3 / 2;
    prev.resize(bytes);
    // Fills the previous picture with the byte pattern i*31+7, so a kept previous picture can be
    // told apart from the new buffer's 0xEE fill.
    for (size_t i = 0; i < bytes; ++i) prev[i] = static_cast<uint8_t>(i * 31 + 7);
    cur.assign(bytes, 0xEE);
    prevAlpha.assign(size_t{P} * Q, 0x11);
    curAlpha.assign(size_t{P} * Q, 0xEE);
    map.assign((P / 16) * (Q / 16), 0);
    scratch = std::make_unique<ValueStreamScratch>(P);
    storage = scratch->storage;
  }
  // These four sizes are the visible width and height rounded up to whole 8x8 blocks. At 24 x 20
  // they give luma 24 x 24 and chroma 16 x 16, inside P = Q = 32.
  uint32_t LumaW() const { return Round8(w); }
  uint32_t LumaH() const { return Round8(h); }
  uint32_t ChromaW() const { return Round8((w + 1) / 2); }
  uint32_t ChromaH() const { return Round8((h + 1) / 2); }
  // Plane k = 0 starts right after luma at P*Q. Plane k = 1 starts one further (P/2)*(Q/2) bytes
  // on. Both use a row stride of P/2.
  uint8_t* Chroma(int k, std::vector<uint8_t>& pic) { return pic.data() + size_t{P} * Q + k * size_t{P / 2} * (Q / 2); }

  VideoFrameResult Decode(const std::vector<uint8_t>& bytes, uint32_t openFlags, uint32_t videoFlags,
                          bool oneBuffer = false) {
    // Copies the bytes into the harness on every call, so the result's end points into data, not
    // into the caller's vector.
    data = bytes;
    VideoFrameInput in{};
    in.newPicture = cur.data();
    // With oneBuffer the decoder reads the previous picture from the same memory it writes.
    in.previousPicture = oneBuffer ? cur.data() : prev.data();
    in.newAlpha = curAlpha.data();
    in.previousAlpha = prevAlpha.data();
    in.changeMap = map.data();
    in.width = w;
    in.height = h;
    in.lumaStride = P;
    in.lumaRows = Q;
    in.data = data.data();
    in.dataEnd = data.data() + data.size();
    in.streams = storage;
    in.openFlags = openFlags;
    in.videoFlags = videoFlags;
    return DecodeVideoFrame(in);
  }
};

// A plane whose every block is solid colour c.
std::vector<uint8_t> SolidPlane(uint32_t width, uint32_t height, int c) {
  // Adds one block-type value 6 and one colour per 8x8 block, row by row. A width that is not a
  // multiple of 8 still gets an entry for its partial last block.
  PlanePlan plan(width, height);
  for (uint32_t y = 0; y < height; y += 8)
    for (uint32_t x = 0; x < width; x += 8) {
      plan.rowValues[y / 8][kStreamBlockTypes].push_back(6);
      plan.rowValues[y / 8][kStreamColours].push_back(c);
    }
  return plan.Build();
}

// Compares a width x height area, stride bytes per row. It returns true when either size is zero.
bool AreaIs(const uint8_t* plane, uint32_t stride, uint32_t width, uint32_t height, uint8_t v) {
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (plane[y * stride + x] != v) return false;
  return true;
}

TEST(VideoFrame, GeometryOfOddSizes) {
  // 224 x 252: luma 224 x 256, chroma 112 x 128.
  FrameHarness f(224, 252);
  // 224 and 252 give the P and Q worked above. Luma 224 x 256 fills the whole stride, and each
  // chroma plane is 112 x 128.
  EXPECT_EQ(f.P, 224u);
  EXPECT_EQ(f.Q, 256u);
  std::vector<uint8_t> frame = BuildFrame({}, SolidPlane(224, 256, 50), SolidPlane(112, 128, 60),
                                          SolidPlane(112, 128, 70), false, false);
  VideoFrameResult r = f.Decode(frame, 0, 0);
  EXPECT_FALSE(r.damaged);
  EXPECT_EQ(r.end, f.data.data() + f.data.size());
  EXPECT_TRUE(AreaIs(f.cur.data(), f.P, 224, 256, 50));
  EXPECT_TRUE(AreaIs(f.Chroma(0, f.cur), f.P / 2, 112, 128, 60));
  EXPECT_TRUE(AreaIs(f.Chroma(1, f.cur), f.P / 2, 112, 128, 70));
  // The map has (224/16) * (256/16) = 224 cells, and a fully drawn frame marks every one with 1.
  for (uint8_t m : f.map) ASSERT_EQ(m, 1);
}

TEST(VideoFrame, LayoutsAlphaAndGrayscale) {
  struct Case {
    const char* name;
    uint32_t openFlags, videoFlags;
    // Cases without a size word must not have the spare bytes, or chroma would start inside them.
    bool padLuma;  // a spare word after luma: only the size word can skip it
  };
  const Case cases[] = {
      {"newest revision", 0, 0, true},
      {"older revisions: chroma follows luma's last word", kOpenOldPlaneLayout, 0, false},
      {"alpha decoded", kOpenAlpha, kVideoFlagAlpha, true},
      {"alpha present but not asked for", 0, kVideoFlagAlpha, false},
      {"grayscale asked for", kOpenGrayscale, 0, false},
      {"grayscale movie", 0, kVideoFlagGrayscale, false},
  };
  for (const Case& c : cases) {
    FrameHarness f(24, 20);
    // The older layout also decides how colours are coded, in both the builder and the expected
    // values.
    bool old = c.openFlags & kOpenOldPlaneLayout;
    // Older revisions hold colours in sign-magnitude: 0x05 is 133.
    std::vector<uint8_t> luma = SolidPlane(f.LumaW(), f.LumaH(), old ? 0x05 : 50);
    // Appends four 0xFF bytes after the luma plane.
    if (c.padLuma) luma.insert(luma.end(), 4, 0xFF);
    // 0x85 and 0x8A are 123 and 118 in sign-magnitude.
    std::vector<uint8_t> frame = BuildFrame(SolidPlane(f.LumaW(), f.LumaH(), 9), luma,
                                            SolidPlane(f.ChromaW(), f.ChromaH(), old ? 0x85 : 60),
                                            SolidPlane(f.ChromaW(), f.ChromaH(), old ? 0x8A : 70),
                                            c.videoFlags & kVideoFlagAlpha, old);
    VideoFrameResult r = f.Decode(frame, c.openFlags, c.videoFlags);
    EXPECT_FALSE(r.damaged) << c.name;
    EXPECT_TRUE(AreaIs(f.cur.data(), f.P, f.LumaW(), f.LumaH(), old ? 133 : 50)) << c.name;
    // Either flag makes the decoder skip chroma, so both chroma planes keep the 0xEE fill.
    bool gray = (c.openFlags & kOpenGrayscale) || (c.videoFlags & kVideoFlagGrayscale);
    EXPECT_TRUE(AreaIs(f.Chroma(0, f.cur), f.P / 2, f.ChromaW(), f.ChromaH(), gray ? 0xEE : old ? 123 : 60)) << c.name;
    EXPECT_TRUE(AreaIs(f.Chroma(1, f.cur), f.P / 2, f.ChromaW(), f.ChromaH(), gray ? 0xEE : old ? 118 : 70)) << c.name;
    bool alpha = c.openFlags & kOpenAlpha;
    // Alpha is drawn only when the open flags ask for it. A movie flag alone leaves the alpha
    // buffer at 0xEE.
    EXPECT_TRUE(AreaIs(f.curAlpha.data(), f.P, f.LumaW(), f.LumaH(), alpha ? 9 : 0xEE)) << c.name;
    // The end position is checked only when chroma was decoded.
    if (!gray) {
      EXPECT_EQ(r.end, f.data.data() + f.data.size()) << c.name;
    }
  }
}

TEST(VideoFrame, UnalignedVideoDataDecodesTheSame) {
  FrameHarness a(40, 24), b(40, 24);
  std::mt19937 rng(3);
  std::vector<uint8_t> frame =
      BuildFrame({}, RandomPlane(40, 24, a.P, a.Q, rng).Build(), RandomPlane(24, 16, a.P / 2, a.Q / 2, rng).Build(),
                 RandomPlane(24, 16, a.P / 2, a.Q / 2, rng).Build(), false, false);
  EXPECT_FALSE(a.Decode(frame, 0, 0).damaged);
  // Three spare bytes in front, so the copied frame starts at an offset of 3 from the buffer's
  // start.
  std::vector<uint8_t> shifted(frame.size() + 3);
  std::copy(frame.begin(), frame.end(), shifted.begin() + 3);
  // Decode from byte 3 of a buffer: words start at odd addresses.
  VideoFrameInput in{};
  in.newPicture = b.cur.data();
  in.previousPicture = b.prev.data();
  in.changeMap = b.map.data();
  in.width = 40;
  in.height = 24;
  in.lumaStride = b.P;
  in.lumaRows = b.Q;
  in.data = shifted.data() + 3;
  in.dataEnd = shifted.data() + shifted.size();
  in.streams = b.storage;
  VideoFrameResult r = DecodeVideoFrame(in);
  EXPECT_FALSE(r.damaged);
  // The shifted decode must match the aligned one in both pixels and change map.
  EXPECT_EQ(a.cur, b.cur);
  EXPECT_EQ(a.map, b.map);
}

TEST(VideoFrame, GeneratedFramesOfEveryKindDecodeWhole) {
  // The builder's random planes use every kind and sub-kind; a clean decode
  // shows streams, chunks across rows and coefficient planes stay in step.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 20; ++trial) {
    // Sizes range from 8 to 127 wide and 8 to 87 high. Odd trials build and decode the older
    // layout together.
    uint32_t w = 8 + rng() % 120, h = 8 + rng() % 80;
    FrameHarness f(w, h);
    std::vector<uint8_t> frame = BuildFrame(
        {}, RandomPlane(f.LumaW(), f.LumaH(), f.P, f.Q, rng).Build(),
        RandomPlane(f.ChromaW(), f.ChromaH(), f.P / 2, f.Q / 2, rng).Build(),
        RandomPlane(f.ChromaW(), f.ChromaH(), f.P / 2, f.Q / 2, rng).Build(), false, trial % 2);
    VideoFrameResult r = f.Decode(frame, trial % 2 ? kOpenOldPlaneLayout : 0, 0);
    EXPECT_FALSE(r.damaged) << "trial " << trial << " " << w << "x" << h;
    EXPECT_EQ(r.end, f.data.data() + f.data.size()) << "trial " << trial;
  }
}

TEST(VideoFrame, TruncatedFramesAreDamagedAndKeepThePreviousPicture) {
  FrameHarness f(48, 32);
  std::mt19937 rng(5);
  std::vector<uint8_t> frame =
      BuildFrame({}, RandomPlane(48, 32, f.P, f.Q, rng).Build(), RandomPlane(24, 16, f.P / 2, f.Q / 2, rng).Build(),
                 RandomPlane(24, 16, f.P / 2, f.Q / 2, rng).Build(), false, false);
  // Nothing at all: every plane keeps the previous picture.
  VideoFrameResult r = f.Decode({}, 0, 0);
  EXPECT_TRUE(r.damaged);
  // With no data at all, the whole new picture, chroma included, equals the previous one.
  EXPECT_EQ(f.cur, f.prev);
  // Every cut that removes at least the last word loses bits the frame needs.
  for (size_t cut = 1; cut <= frame.size() - 4; cut += 3) {
    FrameHarness g(48, 32);
    std::vector<uint8_t> part(frame.begin(), frame.begin() + cut);
    r = g.Decode(part, 0, 0);
    EXPECT_TRUE(r.damaged) << "cut at " << cut;
    // Even a damaged decode never reports an end beyond its data.
    EXPECT_LE(r.end, g.data.data() + g.data.size());
    // The last chroma plane always lost data, and its cut-off end keeps the
    // previous picture.
    EXPECT_EQ(g.Chroma(1, g.cur)[(g.ChromaH() - 1) * (g.P / 2) + g.ChromaW() - 1],
              g.Chroma(1, g.prev)[(g.ChromaH() - 1) * (g.P / 2) + g.ChromaW() - 1])
        << "cut at " << cut;
  }
}

TEST(VideoFrame, RandomAndCorruptedDataNeverEscapesTheBuffers) {
  std::mt19937 rng(2024);
  const uint32_t flagSets[][2] = {{0, 0},
                                  {kOpenOldPlaneLayout, 0},
                                  {kOpenAlpha, kVideoFlagAlpha},
                                  {kOpenGrayscale | kOpenOldPlaneLayout, 0}};
  FrameHarness valid(40, 40);
  std::vector<uint8_t> good =
      BuildFrame({}, RandomPlane(40, 40, valid.P, valid.Q, rng).Build(),
                 RandomPlane(24, 24, valid.P / 2, valid.Q / 2, rng).Build(),
                 RandomPlane(24, 24, valid.P / 2, valid.Q / 2, rng).Build(), false, false);
  int damaged = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    uint32_t w = 1 + rng() % 70, h = 1 + rng() % 50;
    // Every third trial is 40 x 40, the size the valid frame was built for, so it can reuse that
    // frame.
    if (trial % 3 == 0) w = h = 40;
    FrameHarness f(w, h);
    std::vector<uint8_t> bytes;
    if (trial % 3 == 0) {
      bytes = good;  // the valid frame with a few bits flipped
      // Flips 1 to 7 single bits, then truncates the frame to a random length from 0 to its full
      // size.
      for (int k = 0; k < 1 + trial % 7; ++k) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      bytes.resize(rng() % (bytes.size() + 1));
    } else {
      bytes.resize(rng() % 700);
      // Odd trials use any byte value, even trials only 0 to 3.
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() % (trial % 2 ? 256 : 4));  // sparse bits too
      if (bytes.size() >= 4 && trial % 5 == 0) {
        uint32_t s = static_cast<uint32_t>(4 + rng() % bytes.size());
        // Overwrites the first word with a value from 4 to size+3.
        std::memcpy(bytes.data(), &s, 4);  // a plausible size word
      }
    }
    const uint32_t* flags = flagSets[trial % 4];
    // Every seventh trial decodes into a single picture buffer.
    VideoFrameResult r = f.Decode(bytes, flags[0], flags[1], trial % 7 == 0);
    damaged += r.damaged;
    // Whatever the input, the end must stay within the copied data.
    ASSERT_GE(r.end, f.data.data());
    ASSERT_LE(r.end, f.data.data() + f.data.size());
  }
  // More than 1000 of the 1500 trials must report damage.
  EXPECT_GT(damaged, 1000);
}

TEST(VideoFrame, InconsistentGeometryIsRefusedUntouched) {
  FrameHarness f(32, 32);
  std::vector<uint8_t> frame = SolidPlane(32, 32, 1);
  VideoFrameInput in{};
  in.newPicture = f.cur.data();
  in.previousPicture = f.prev.data();
  in.changeMap = f.map.data();
  // The width 33 exceeds the stride of 32, so the geometry is inconsistent.
  in.width = 33;  // wider than the stride allows
  in.height = 32;
  in.lumaStride = f.P;
  in.lumaRows = f.Q;
  in.data = frame.data();
  in.dataEnd = frame.data() + frame.size();
  in.streams = f.storage;
  EXPECT_TRUE(DecodeVideoFrame(in).damaged);
  // A refused frame leaves the new picture at its 0xEE fill.
  EXPECT_TRUE(AreaIs(f.cur.data(), f.P, 32, 32, 0xEE));
}

}  // namespace
