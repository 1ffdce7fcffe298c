// Every kernel level the processor has against the plain reference, in one
// process: the transform forms (bytes, added, whole values) on random blocks
// (overflow included) with guard bytes and unaligned places, and whole
// generated clips decoded with each level to the digests the decoder gave
// before its fast paths existed.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/platform.h"
#include "tests/video/digest_clip.h"
#include "video/coefficients.h"
#include "video/kernels.h"

namespace {

// The plain table first, then each SIMD level the processor has.
std::vector<const VideoKernels*> KernelLevels() {
  std::vector<const VideoKernels*> levels = {&VideoKernelsPlain()};
  const uint32_t cpu = PlatformCpuFeaturesDetected();
  if ((cpu & CpuSse2) && VideoKernelsSse2()) levels.push_back(VideoKernelsSse2());
  if ((cpu & CpuAvx2) && VideoKernelsAvx2()) levels.push_back(VideoKernelsAvx2());
  return levels;
}

// A random block of one of four kinds: sparse, moderate, anything (16-bit
// extremes that overflow the 32-bit arithmetic), DC only.
void RandomBlock(std::mt19937& rng, int kind, int16_t coef[64], int32_t table[64]) {
  for (int p = 0; p < 64; ++p) {
    uint32_t r = rng();
    if ((kind == 0 && p != 0 && r % 8 != 0) || (kind == 3 && p != 0))
      coef[p] = 0;
    else if (kind == 2)
      coef[p] = static_cast<int16_t>(r);
    else
      coef[p] = static_cast<int16_t>(int(r % 2001) - 1000);
  }
  const unsigned q = rng() % 16;
  const int32_t* base = (rng() & 1) ? DequantInter(q) : DequantIntra(q);
  for (int p = 0; p < 64; ++p) table[p] = kind == 2 ? static_cast<int32_t>(rng()) : base[p];
}

TEST(VideoSimd, TransformFormsEqualThePlainReference) {
  std::mt19937 rng(12345);
  for (const VideoKernels* k : KernelLevels()) {
    for (int trial = 0; trial < 4000; ++trial) {
      SCOPED_TRACE(testing::Message() << k->name << " trial " << trial);
      alignas(32) int16_t storage[65];
      int16_t* coef = storage + (trial & 1);  // unaligned half the time
      int32_t table[64];
      RandomBlock(rng, trial % 4, coef, table);
      uint8_t want[64], got[64 + 2];
      TransformBlockPlain(coef, table, want);
      got[0] = got[65] = 0x3C;
      k->transform(coef, table, got + 1);
      ASSERT_EQ(0, std::memcmp(want, got + 1, 64));
      ASSERT_EQ(got[0], 0x3C);
      ASSERT_EQ(got[65], 0x3C);

      // The whole results (the encoder's form): their low 8 bits are the
      // bytes above, and every level gives the same values.
      int32_t wantWide[64], gotWide[64 + 2];
      TransformBlockWidePlain(coef, table, wantWide);
      for (int p = 0; p < 64; ++p) ASSERT_EQ(static_cast<uint8_t>(wantWide[p]), want[p]) << p;
      gotWide[0] = gotWide[65] = 0x3C3C3C3C;
      k->transformWide(coef, table, gotWide + 1);
      ASSERT_EQ(0, std::memcmp(wantWide, gotWide + 1, sizeof wantWide));
      ASSERT_EQ(gotWide[0], 0x3C3C3C3C);
      ASSERT_EQ(gotWide[65], 0x3C3C3C3C);

      // The added form on a prediction, into a block with a wide stride and
      // guard bytes around every row.
      uint8_t prediction[64];
      for (uint8_t& b : prediction) b = static_cast<uint8_t>(rng());
      const uint32_t stride = 19;
      std::vector<uint8_t> dst(stride * 8 + 2, 0xA5);
      k->transformAdd(dst.data() + 1 + (trial & 3), stride, coef, table, prediction);
      for (int row = 0; row < 8; ++row)
        for (uint32_t col = 0; col < stride; ++col) {
          const uint8_t byte = dst[1 + row * stride + col];
          const uint32_t x = col - (trial & 3);
          if (x < 8)
            ASSERT_EQ(byte, static_cast<uint8_t>(prediction[row * 8 + x] + want[row * 8 + x])) << row << "," << x;
          else
            ASSERT_EQ(byte, 0xA5) << "row " << row << " column " << col;
        }
      ASSERT_EQ(dst[0], 0xA5);
      ASSERT_EQ(dst.back(), 0xA5);
    }
  }
}

// The decoder's shortcut for blocks without AC coefficients is the full
// transform's value, wrap-around included.
TEST(VideoSimd, DcValueIsTheTransformOfADcOnlyBlock) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 3000; ++trial) {
    int16_t coef[64] = {};
    coef[0] = trial < 2 ? (trial ? -32768 : 32767) : static_cast<int16_t>(rng());
    const unsigned q = rng() % 16;
    const int32_t* table = (trial & 1) ? DequantInter(q) : DequantIntra(q);
    uint8_t out[64];
    TransformBlockPlain(coef, table, out);
    const uint8_t v = TransformDcValue(coef[0], table);
    for (int p = 0; p < 64; ++p) ASSERT_EQ(out[p], v) << "dc " << coef[0] << " q " << q;
  }
}

// Digests recorded from the decoder as it was before the table-driven
// readers, the SSE2 kernels and the DC-only shortcut: each level must still
// give these bytes.
TEST(VideoSimd, EveryLevelDecodesClipsToTheirRecordedDigests) {
  BlockMix dcOnly;  // mostly transform blocks, most of them without AC
  dcOnly.copy = 10;
  dcOnly.moved = 10;
  dcOnly.inter = 30;
  dcOnly.intra = 30;
  dcOnly.doubled = 10;
  dcOnly.acPercent = 30;
  struct Case {
    DigestClip clip;
    uint64_t digest;
  };
  const Case cases[] = {
      {{96, 64, false, false, false, {}}, 0xcc45f0579a90fb8cull},
      {{72, 40, true, false, false, {}}, 0x70eb713425143b85ull},     // older layout
      {{120, 88, false, true, false, {}}, 0x8c3494a38030fa26ull},    // alpha plane
      {{64, 48, false, false, true, {}}, 0xbc33da91936ddde6ull},     // one picture buffer
      {{136, 72, false, false, false, dcOnly}, 0x975b7406e930282cull},
  };
  for (const VideoKernels* k : KernelLevels()) {
    for (const Case& c : cases) {
      int damaged = -1;
      EXPECT_EQ(DigestClipDecode(c.clip, 6, k, damaged), c.digest)
          << k->name << " " << c.clip.width << "x" << c.clip.height;
      EXPECT_EQ(damaged, 0) << k->name;
    }
  }
}

// VEXO_NO_SIMD (read once by the platform) leaves the plain kernels; without
// it the decoder takes the best level the processor has. The choice is made
// on first use, whatever the order of start-up.
TEST(VideoSimd, DecoderTakesTheLevelThePlatformAllows) {
  const VideoKernels& want = VideoKernelsFor(PlatformCpuFeatures());
  EXPECT_EQ(&VideoKernelsActive(), &want);
  EXPECT_STREQ(TransformVariantName(), want.name);
  if (PlatformCpuFeatures() == 0) {
    EXPECT_STREQ(want.name, "plain");
  }
  EXPECT_STREQ(VideoKernelsFor(0).name, "plain");
  // The null-kernels default of a frame decode is the active table.
  DigestClip clip{48, 32, false, false, false, {}};
  int damaged = 0;
  EXPECT_EQ(DigestClipDecode(clip, 2, nullptr, damaged), DigestClipDecode(clip, 2, &want, damaged));
}

}  // namespace
