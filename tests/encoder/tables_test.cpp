// The tables and transform the encoder takes from the decoder: dequantisation
// factors against the printed values, and the encoder's forward transform
// against the fixed-point inverse (what the encoder means is what the decoder
// rebuilds).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "encoder/transform.h"
#include "video/video.h"

namespace {

TEST(EncoderTables, DequantisationMatchesThePrintedValues) {
  const int32_t intra0[64] = {
      65536,  90901,  85627,  91511,  65536,  61146,  48768, 24862, 124989, 173365, 192998, 160332, 147714,
      98203,  67644,  42322,  144495, 200421, 181800, 163616, 139144, 121939, 83993, 42819, 130042, 180374,
      169909, 147250, 163757, 128663, 88625,  38536,  118784, 164758, 144495, 130042, 151552, 109419, 75369,
      36163,  102983, 129450, 121939, 143800, 119074, 88499,  60959,  30189, 77586,  122988, 115852, 104264,
      84236,  66184,  57585,  29357,  51984,  72104,  85638,  74415,  63285,  61265,  42200, 25879};
  const int32_t inter0[64] = {
      65536,  96582,  90979,  86695,  73728,  57928,  42118,  21472,  107945, 149724, 148460, 133610, 113626,
      89276,  61494,  32917,  112385, 155883, 146839, 132151, 112385, 92505,  63719,  32484,  105961, 146971,
      138444, 124596, 110777, 87037,  59952,  30563,  94208,  130670, 123089, 110777, 98304,  77237,  53202,
      28252,  77237,  107131, 100915, 94605,  83673,  65742,  45284,  23085,  55418,  83017,  78200,  70378,
      59852,  47025,  33591,  17125,  31642,  43889,  44296,  39865,  33903,  27525,  18960,  10289};
  const int32_t intra15[8] = {2883584, 3999646, 3767584, 4026499, 2883584, 2690421, 2145804, 1093921};
  const int32_t inter15[8] = {2883584, 4249624, 4003058, 3814578, 3244032, 2548820, 1853194, 944750};
  for (int p = 0; p < 64; ++p) {
    EXPECT_EQ(DequantIntra(0)[p], intra0[p]) << p;
    EXPECT_EQ(DequantInter(0)[p], inter0[p]) << p;
  }
  for (int p = 0; p < 8; ++p) {
    EXPECT_EQ(DequantIntra(15)[p], intra15[p]) << p;
    EXPECT_EQ(DequantInter(15)[p], inter15[p]) << p;
  }
}

TEST(EncoderTables, ForwardTransformInvertsTheDecodersTransform) {
  // A DC-only block at q = 0 gives (32 * DC + 127) >> 8 everywhere.
  int16_t dc[64] = {};
  dc[0] = 1000;
  int32_t out[64];
  TransformBlockWide(dc, DequantIntra(0), out);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], (32 * 1000 + 127) >> 8);
  // Smooth and sharp blocks come back within rounding at the finest tables.
  uint32_t seed = 7;
  for (int trial = 0; trial < 20; ++trial) {
    float pixels[64], w[64];
    for (int i = 0; i < 64; ++i) {
      seed = seed * 1103515245u + 12345u;
      pixels[i] = trial % 2 ? float((seed >> 16) & 255) : float(128 + 60 * std::sin(i * 0.3 + trial));
    }
    TransformForward(pixels, w);
    for (bool intra : {true, false}) {
      const int32_t* table = intra ? DequantIntra(0) : DequantInter(0);
      int16_t c[64];
      for (int p = 0; p < 64; ++p) c[p] = int16_t(std::lround(w[p] / table[p]));
      TransformBlockWide(c, table, out);
      for (int i = 0; i < 64; ++i) EXPECT_NEAR(out[i], pixels[i], 3.0) << "trial " << trial << " at " << i;
    }
  }
}

// The bit count worked out from the values' planes equals what the writer
// writes: blocks from empty to full, small and large values, values in each
// part of the coding order only.
TEST(EncoderCoefficients, BitCountEqualsTheWriter) {
  struct Case {
    int first, end;  // list indices that may hold a value
    int percent;     // chance of a value at each
    int largest;     // magnitudes 1..largest
  };
  const Case cases[] = {{1, 64, 0, 1},   {1, 4, 100, 1},   {4, 24, 10, 3},    {24, 44, 30, 9},
                        {44, 64, 50, 2}, {1, 64, 5, 1},    {1, 64, 20, 40},   {1, 64, 60, 300},
                        {1, 64, 100, 32767}, {8, 12, 100, 1}, {60, 64, 25, 2000}};
  uint32_t seed = 11;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (const Case& c : cases)
    for (int trial = 0; trial < 200; ++trial) {
      int16_t coef[64] = {};
      coef[0] = int16_t(next() % 2048);  // DC is not coded here
      for (int k = c.first; k < c.end; ++k)
        if (int(next() % 100) < c.percent) {
          const int v = 1 + int(next() % uint32_t(c.largest));
          coef[kCoefficientOrder[k]] = int16_t(next() & 1 ? -v : v);
        }
      BitWriter writer(true);
      CoefficientsWrite(coef, writer);
      ASSERT_EQ(CoefficientBits(coef), writer.BitCount())
          << "list " << c.first << ".." << c.end << ", " << c.percent << "%, up to " << c.largest << ", trial " << trial;
    }
}

// Lowering values for their bits: no change when bits are free, a lone value
// or group gone when bits weigh everything, and never more bits and no value
// larger or of another sign.
TEST(EncoderCoefficients, OptimiseOnlyLowersWhereBitsAreSaved) {
  uint32_t seed = 5;
  const int32_t* table = DequantInter(4);
  for (int trial = 0; trial < 50; ++trial) {
    float pixels[64], w[64];
    for (int i = 0; i < 64; ++i) {
      seed = seed * 1103515245u + 12345u;
      pixels[i] = float(int((seed >> 16) % 61) - 30);
    }
    TransformForward(pixels, w);
    int16_t plain[64];
    plain[0] = 0;
    for (int p = 1; p < 64; ++p) plain[p] = int16_t(std::lround(w[p] / table[p]));
    for (double lambda : {0.0, 20.0, 1e12}) {
      int16_t c[64];
      std::copy(plain, plain + 64, c);
      CoefficientsOptimise(w, table, lambda, 1.0, c);
      for (int p = 1; p < 64; ++p) {
        if (lambda == 0) {
          EXPECT_EQ(c[p], plain[p]) << p;
        }
        EXPECT_LE(std::abs(c[p]), std::abs(plain[p])) << p;
        EXPECT_GE(c[p] * plain[p], 0) << p;
      }
      EXPECT_LE(CoefficientBits(c), CoefficientBits(plain)) << "lambda " << lambda;
    }
  }
  float w[64];
  for (int p = 0; p < 64; ++p) w[p] = float(table[p] * (p % 5 + 1));
  for (int first = 1; first < 64; first += first < 4 ? 1 : 4) {
    int16_t c[64] = {};
    for (int k = first; k < (first < 4 ? first + 1 : first + 4); ++k) c[kCoefficientOrder[k]] = int16_t(-(k % 7 + 1));
    CoefficientsOptimise(w, table, 1e12, 1.0, c);
    EXPECT_TRUE(std::all_of(c + 1, c + 64, [](int16_t v) { return v == 0; })) << "list index " << first;
  }
}

// A residual's events (one per value becoming nonzero, one per later set
// magnitude bit) set its coding's limit: all of them get through when there
// are at most 128, and the coding is cut short when there are more.
TEST(EncoderCoefficients, ResidualEventsAreWhatTheCodingTakes) {
  uint32_t seed = 17;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (const int percent : {0, 3, 20, 60, 100}) {
    for (int trial = 0; trial < 100; ++trial) {
      int8_t residual[64];
      uint32_t want = 0;
      for (int8_t& r : residual) {
        r = int(next() % 100) < percent ? int8_t(next()) : 0;
        if (trial == 0 && percent == 100) r = int8_t(-128);  // the largest magnitude
        want += uint32_t(std::popcount(uint32_t(std::abs(int(r)))));
      }
      ASSERT_EQ(ResidualEvents(residual), want) << percent << "% trial " << trial;
      BitWriter writer(true);
      int8_t decoded[64];
      ResidualWrite(residual, writer, decoded);
      EXPECT_EQ(std::equal(residual, residual + 64, decoded), want <= 128) << percent << "% trial " << trial;
    }
  }
}

}  // namespace
