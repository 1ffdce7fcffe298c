// The inverse real transform against a direct double-precision sum, its
// tables against the printed values, and every SIMD kernel set against the
// plain one.
#include <cmath>
#include <numbers>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio.h"
#include "audio/kernels.h"

namespace {

// x[t] = (a0 + a1 (-1)^t) / 2 + sum_j a[2j] cos(2 pi j t / n) + a[2j+1] sin(...)
std::vector<double> DirectInverse(const std::vector<float>& a) {
  const size_t n = a.size();
  std::vector<double> x(n);
  for (size_t t = 0; t < n; ++t) {
    double sum = (a[0] + (t % 2 ? -1.0 : 1.0) * a[1]) / 2;
    for (size_t j = 1; j < n / 2; ++j) {
      const double angle = 2 * std::numbers::pi * static_cast<double>((j * t) % n) / static_cast<double>(n);
      sum += a[2 * j] * std::cos(angle) + a[2 * j + 1] * std::sin(angle);
    }
    x[t] = sum;
  }
  return x;
}

struct Tables {
  int32_t work[256] = {};
  float table[2048] = {};
};

std::vector<float> RandomSpectrum(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  std::vector<float> a(n);
  for (float& v : a) v = value(rng);
  return a;
}

// Largest error relative to the spectrum's energy: single precision gives
// about 1e-7 * log2(n) of sqrt(sum a^2).
double RelativeError(const std::vector<float>& got, const std::vector<double>& want,
                     const std::vector<float>& spectrum) {
  double energy = 0;
  for (float v : spectrum) energy += double{v} * v;
  double worst = 0;
  for (size_t t = 0; t < got.size(); ++t) worst = std::max(worst, std::fabs(got[t] - want[t]));
  return worst / std::sqrt(energy);
}

TEST(AudioTransform, MatchesDirectSumForEverySize) {
  for (uint32_t n : {4u, 8u, 16u, 32u, 64u, 128u, 256u, 512u, 1024u, 2048u, 4096u}) {
    for (uint32_t seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " seed=" << seed);
      const std::vector<float> spectrum = RandomSpectrum(n, n * 7 + seed);
      const std::vector<double> want = DirectInverse(spectrum);
      Tables tables;
      std::vector<float> a = spectrum;
      InverseRealDft(n, a.data(), tables.work, tables.table);
      EXPECT_LT(RelativeError(a, want, spectrum), 2e-6);
    }
  }
}

TEST(AudioTransform, SingleCoefficientsGiveTheirWaves) {
  const uint32_t n = 512;
  Tables tables;
  // DC, the top frequency, and a cosine and a sine at a few frequencies
  // including the ones next to the ends of the spectrum.
  for (uint32_t index : {0u, 1u, 2u, 3u, 14u, 15u, 256u, 257u, 510u, 511u}) {
    SCOPED_TRACE(index);
    std::vector<float> a(n, 0.0f);
    a[index] = 1.0f;
    InverseRealDft(n, a.data(), tables.work, tables.table);
    for (uint32_t t = 0; t < n; ++t) {
      double want;
      const uint32_t j = index / 2;
      if (index == 0) {
        want = 0.5;
      } else if (index == 1) {
        want = t % 2 ? -0.5 : 0.5;
      } else {
        const double angle = 2 * std::numbers::pi * ((j * t) % n) / n;
        want = index % 2 ? std::sin(angle) : std::cos(angle);
      }
      ASSERT_NEAR(a[t], want, 2e-6) << "t=" << t;
    }
  }
}

TEST(AudioTransform, TablesMatchPrintedValuesAt4096) {
  Tables tables;
  std::vector<float> a(4096, 0.0f);
  InverseRealDft(4096, a.data(), tables.work, tables.table);
  EXPECT_EQ(tables.work[0], 1024);
  EXPECT_EQ(tables.work[1], 1024);
  const float* w = tables.table;
  const float* c = tables.table + 1024;
  struct Value {
    const float* table;
    int index;
    float want;
  };
  const Value values[] = {
      {w, 1, 0.707106769f},  {w, 2, 0.500002325f},    {w, 3, 0.50002116f},
      {w, 4, 0.999981165f},  {w, 5, 0.00613588467f},  {w, 6, 0.999830604f},
      {w, 7, 0.0184067301f}, {c, 0, 0.707106769f},    {c, 1, 0.499999404f},
      {c, 512, 0.353553385f}, {c, 1023, 0.000766990124f},
  };
  for (const Value& v : values) {
    // Nine printed digits pin a float to within one unit in the last place.
    EXPECT_NEAR(v.table[v.index], v.want, std::fabs(v.want) * 1.2e-7)
        << (v.table == w ? "w[" : "c[") << v.index << "]";
  }
  // The step is the single-precision value of pi/4 / 512.
  EXPECT_EQ(static_cast<float>(std::atan(1.0) / 512), 0.00153398083f);
}

TEST(AudioTransform, TablesAreBuiltOnceAndGrowForLargerSizes) {
  Tables tables;
  std::vector<float> a = RandomSpectrum(1024, 5);
  InverseRealDft(1024, a.data(), tables.work, tables.table);
  EXPECT_EQ(tables.work[0], 256);
  EXPECT_EQ(tables.work[1], 256);
  // Mark an entry: a second call of the same size must not rebuild it.
  const float saved = tables.table[5];
  tables.table[5] = 42.0f;
  a = RandomSpectrum(1024, 6);
  InverseRealDft(1024, a.data(), tables.work, tables.table);
  EXPECT_EQ(tables.table[5], 42.0f);
  tables.table[5] = saved;
  // A smaller size reuses the larger tables and is still right.
  const std::vector<float> small = RandomSpectrum(256, 7);
  a = small;
  InverseRealDft(256, a.data(), tables.work, tables.table);
  EXPECT_EQ(tables.work[0], 256);
  EXPECT_LT(RelativeError(a, DirectInverse(small), small), 2e-6);
  // A larger size rebuilds both.
  const std::vector<float> large = RandomSpectrum(4096, 8);
  a = large;
  InverseRealDft(4096, a.data(), tables.work, tables.table);
  EXPECT_EQ(tables.work[0], 1024);
  EXPECT_EQ(tables.work[1], 1024);
  EXPECT_LT(RelativeError(a, DirectInverse(large), large), 2e-6);
}

// Every kernel set this CPU runs gives the plain results within rounding.
TEST(AudioTransform, SimdKernelsMatchPlain) {
  const AudioKernelTable* variants[4];
  const int count = AudioKernelVariants(variants, 4);
  ASSERT_GE(count, 1);
  EXPECT_STREQ(variants[0]->name, "plain");
  for (int v = 1; v < count; ++v) {
    SCOPED_TRACE(variants[v]->name);
    for (uint32_t n : {16u, 64u, 256u, 512u, 1024u, 2048u, 4096u}) {
      const std::vector<float> spectrum = RandomSpectrum(n, n + 11);
      Tables plainTables, simdTables;
      std::vector<float> plain = spectrum, simd = spectrum;
      InverseRealDftWith(*variants[0], n, plain.data(), plainTables.work, plainTables.table);
      InverseRealDftWith(*variants[v], n, simd.data(), simdTables.work, simdTables.table);
      EXPECT_EQ(0, std::memcmp(plainTables.table, simdTables.table, sizeof(plainTables.table)));
      double scale = 0;
      for (float x : plain) scale = std::max(scale, double{std::fabs(x)});
      for (uint32_t t = 0; t < n; ++t) ASSERT_NEAR(simd[t], plain[t], scale * 1e-6) << "n=" << n << " t=" << t;
    }
  }
}

// The bit reversal is a pure permutation with a sign flip: every variant
// must give the plain result bit for bit, at every size it accepts, without
// touching the floats around the array.
TEST(AudioTransform, BitReversalVariantsAreExact) {
  const AudioKernelTable* variants[4];
  const int count = AudioKernelVariants(variants, 4);
  for (int v = 1; v < count; ++v) {
    for (uint32_t m = 16; m <= 4096; m *= 2) {
      SCOPED_TRACE(testing::Message() << variants[v]->name << " m=" << m);
      const std::vector<float> input = RandomSpectrum(2 * m + 8, m);
      std::vector<float> plain = input, simd = input;
      int32_t scratch[254];
      AudioBitReversePlain(plain.data() + 4, m, scratch);
      variants[v]->bitReverse(simd.data() + 4, m, scratch);
      EXPECT_EQ(0, std::memcmp(plain.data(), simd.data(), sizeof(float) * simd.size()));
      for (size_t g : {0u, 1u, 2u, 3u}) {
        EXPECT_EQ(simd[g], input[g]);
        EXPECT_EQ(simd[2 * m + 4 + g], input[2 * m + 4 + g]);
      }
    }
  }
}

// PCM conversion is exact in every variant: odd lengths, unaligned output,
// guard bytes around it, ties, clamps and NaN.
TEST(AudioTransform, PcmConversionVariantsAreExact) {
  const AudioKernelTable* variants[4];
  const int count = AudioKernelVariants(variants, 4);
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> value(-40000.0f, 40000.0f);
  std::vector<float> x(1040);  // 1037 values from offsets up to 3
  for (float& v : x) v = value(rng);
  const float special[] = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 32767.5f, -32768.5f, 32766.5f,
                           1e30f, -1e30f, NAN, -0.0f};
  for (size_t i = 0; i < sizeof(special) / sizeof(special[0]); ++i) x[i * 3] = special[i];
  // scale 1 makes the ties exact: 0.5 -> 0, 1.5 -> 2, 2.5 -> 2.
  std::vector<int16_t> want(x.size());
  AudioToPcmPlain(x.data(), static_cast<uint32_t>(x.size()), 1.0f, want.data());
  EXPECT_EQ(want[0], 0);
  EXPECT_EQ(want[3], 2);
  EXPECT_EQ(want[6], 2);
  EXPECT_EQ(want[9], 0);
  EXPECT_EQ(want[12], -2);
  EXPECT_EQ(want[15], 32767);
  EXPECT_EQ(want[18], -32768);
  EXPECT_EQ(want[21], 32766);
  EXPECT_EQ(want[24], 32767);
  EXPECT_EQ(want[27], -32768);
  for (int v = 0; v < count; ++v) {
    for (uint32_t length : {1u, 7u, 8u, 15u, 16u, 17u, 1037u}) {
      for (size_t offset : {0u, 1u, 3u}) {
        SCOPED_TRACE(testing::Message() << variants[v]->name << " length=" << length << " offset=" << offset);
        std::vector<int16_t> out(length + 16, 0x5A5A);
        variants[v]->toPcm(x.data() + offset, length, 1.0f, out.data() + offset + 4);
        std::vector<int16_t> expect(length);
        AudioToPcmPlain(x.data() + offset, length, 1.0f, expect.data());
        EXPECT_EQ(0, std::memcmp(out.data() + offset + 4, expect.data(), 2 * length));
        for (size_t g = 0; g < offset + 4; ++g) EXPECT_EQ(out[g], 0x5A5A);
        for (size_t g = offset + 4 + length; g < out.size(); ++g) EXPECT_EQ(out[g], 0x5A5A);
      }
    }
  }
}

}  // namespace
