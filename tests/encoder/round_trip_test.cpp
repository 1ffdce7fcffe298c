// Encoded planes decoded by the project's video decoder: the decoder must
// rebuild exactly the picture the encoder meant, for every block kind and
// every way of writing trees and chunks.
#include <gtest/gtest.h>

#include "encoder/sad.h"
#include "tests/encoder/movie_reader.h"

namespace {

// Encodes `frames` demo frames at w x h with config, decodes every frame and
// compares each plane with the encoder's own reconstruction. Returns the
// last frame's PSNR of luma against the source.
double RoundTrip(uint32_t w, uint32_t h, VideoEncoderConfig config, int frames, double quality,
                 uint64_t* kindCounts = nullptr, bool* lossless = nullptr, double reuseError = 0) {
  config.width = w;
  config.height = h;
  VideoEncoder* enc = VideoEncoderOpen(config);
  EXPECT_NE(enc, nullptr);
  uint32_t videoFlags = (config.gray ? kVideoFlagGrayscale : 0) | (config.alpha ? kVideoFlagAlpha : 0);
  TestVideoDecoder dec(w, h, TestOpenFlags(config.revision, videoFlags), videoFlags);
  Picture pic;
  PictureResize(&pic, w, h);
  double psnr = 0;
  if (lossless) *lossless = true;
  for (int f = 0; f < frames; ++f) {
    DemoRenderFrame(uint32_t(f) * 4, 30000, &pic);
    std::vector<uint8_t> alpha(pic.y);
    for (auto& a : alpha) a = uint8_t(255 - a);
    VideoSource src{pic.y.data(), pic.u.data(), pic.v.data(), alpha.data(), w, PictureChromaWidth(pic), w};
    VideoFrameParams params = VideoParamsForQuality(quality);
    params.key = f == 0;
    params.reuseError = reuseError;
    std::vector<uint8_t> data;
    VideoEncodeFrame(enc, src, params, &data);
    if (kindCounts)
      for (int k = 0; k < 32; ++k) kindCounts[k] += VideoEncoderKindCounts(enc)[k];
    VideoEncoderCommit(enc);
    VideoFrameResult r = dec.Decode(data.data(), data.size(), f == 0);
    EXPECT_FALSE(r.damaged) << "frame " << f;
    EXPECT_EQ(r.end, data.data() + data.size()) << "frame " << f;
    // Stored chroma order: red difference first, except revisions f and g.
    const bool swap = config.revision == 'f' || config.revision == 'g';
    const int encoderPlane[4] = {0, swap ? 1 : 2, swap ? 2 : 1, 3};
    for (int p = 0; p < 4; ++p) {
      if ((p == 1 || p == 2) && config.gray) continue;
      if (p == 3 && !config.alpha) continue;
      uint32_t W, H, es, ds;
      const uint8_t* mine = VideoEncoderPlane(enc, encoderPlane[p], &W, &H, &es);
      const uint8_t* theirs = dec.Plane(p, &ds);
      int mismatches = 0;
      for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
          if (mine[y * es + x] != theirs[y * ds + x] && mismatches++ < 3)
            ADD_FAILURE() << "frame " << f << " plane " << p << " at " << x << "," << y << ": encoder "
                          << int(mine[y * es + x]) << " decoder " << int(theirs[y * ds + x]);
      EXPECT_EQ(mismatches, 0) << "frame " << f << " plane " << p;
    }
    uint32_t ds;
    const uint8_t* luma = dec.Plane(0, &ds);
    psnr = PlanePsnr(luma, ds, pic.y.data(), w, w, h);
    if (lossless && psnr < 99) *lossless = false;
  }
  VideoEncoderClose(enc);
  return psnr;
}

struct KindCase {
  const char* name;
  uint32_t kinds;
  uint32_t subKinds;
  bool lossless;  // the decoded picture equals the source
};

// Every kind alone (with a solid fallback in key frames), so each decodes
// to exactly what the encoder meant.
const KindCase kKindCases[] = {
    {"solid", 1u << kBlockSolid, 0, false},
    {"two-colour", 1u << kBlockTwoColour, 0, false},
    {"literal", 1u << kBlockLiteral, 0, true},
    {"runs", 1u << kBlockRuns, 0, true},
    {"intra", 1u << kBlockIntraTransform, 0, false},
    {"copy+moved", (1u << kBlockLiteral) | (1u << kBlockCopy) | (1u << kBlockMoved), 0, false},
    {"moved-residual", (1u << kBlockLiteral) | (1u << kBlockMovedResidual), 0, true},
    {"inter", (1u << kBlockIntraTransform) | (1u << kBlockInterTransform), 0, false},
    {"doubled-solid", (1u << kBlockDoubled) | (1u << kBlockSolid), 1u << kBlockSolid, false},
    {"doubled-two", (1u << kBlockDoubled) | (1u << kBlockSolid), 1u << kBlockTwoColour, false},
    {"doubled-literal", (1u << kBlockDoubled) | (1u << kBlockSolid), 1u << kBlockLiteral, false},
    {"doubled-runs", (1u << kBlockDoubled) | (1u << kBlockSolid), 1u << kBlockRuns, false},
    {"doubled-intra", (1u << kBlockDoubled) | (1u << kBlockSolid), 1u << kBlockIntraTransform, false},
};

class EncoderKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(EncoderKinds, DecodesToWhatTheEncoderMeant) {
  const KindCase& k = GetParam();
  VideoEncoderConfig c;
  c.allowedKinds = k.kinds;
  c.allowedSubKinds = k.subKinds;
  uint64_t counts[32] = {};
  bool lossless = false;
  RoundTrip(72, 56, c, 3, 60, counts, &lossless);
  if (k.lossless) {
    EXPECT_TRUE(lossless);
  }
}

INSTANTIATE_TEST_SUITE_P(All, EncoderKinds, ::testing::ValuesIn(kKindCases),
                         [](const ::testing::TestParamInfo<KindCase>& param) {
                           std::string n = param.param.name;
                           for (char& ch : n)
                             if (ch == '-' || ch == '+') ch = '_';
                           return n;
                         });

// With every kind allowed, moving content takes several kinds (copies,
// motion, transforms, flat kinds) and still decodes exactly.
TEST(EncoderRoundTrip, AllKindsTogether) {
  VideoEncoderConfig c;
  uint64_t kinds[32] = {};
  EXPECT_GT(RoundTrip(72, 56, c, 4, 60, kinds), 25);
  int used = 0;
  for (int k = 0; k < 10; ++k) used += kinds[k] > 0;
  EXPECT_GE(used, 5);
  EXPECT_GT(kinds[kBlockCopy] + kinds[kBlockMoved], 0u);
}

// A lifted frame's luma blocks that the previous picture predicts within
// the given error get half the lambda: with every block counting as reused
// the frames come out closer to the source, and still decode exactly.
TEST(EncoderRoundTrip, ReusedBlocksOfALiftedFrameAreCodedFiner) {
  VideoEncoderConfig c;
  const double plain = RoundTrip(72, 56, c, 3, 40);
  const double reused = RoundTrip(72, 56, c, 3, 40, nullptr, nullptr, 1e6);
  EXPECT_GT(reused, plain + 0.1) << "plain " << plain;
}

// SIMD sums of absolute and of squared differences equal the plain ones, any offsets.
TEST(EncoderSad, VariantsEqualThePlainOne) {
  std::vector<uint8_t> a(40 * 40 + 7), b(40 * 40 + 7);
  uint32_t seed = 12345;
  for (auto* v : {&a, &b})
    for (auto& x : *v) x = uint8_t((seed = seed * 1103515245u + 12345u) >> 23);
  for (int variant = 1; variant < SadVariantCount(); ++variant) {
    for (int offset = 0; offset < 7; ++offset) {
      const uint8_t* pa = a.data() + offset;
      const uint8_t* pb = b.data() + 3;
      EXPECT_EQ(SadVariant(variant).sad8x8(pa, 40, pb, 37), SadVariant(0).sad8x8(pa, 40, pb, 37))
          << SadVariantName(variant);
      EXPECT_EQ(SadVariant(variant).sad16x16(pa, 40, pb, 37), SadVariant(0).sad16x16(pa, 40, pb, 37))
          << SadVariantName(variant);
      EXPECT_EQ(SadVariant(variant).ssd8x8(pa, 40, pb, 37), SadVariant(0).ssd8x8(pa, 40, pb, 37))
          << SadVariantName(variant);
      EXPECT_EQ(SadVariant(variant).ssd16x16(pa, 40, pb, 37), SadVariant(0).ssd16x16(pa, 40, pb, 37))
          << SadVariantName(variant);
    }
  }
}

}  // namespace
