// The tables and transform the encoder takes from the decoder: dequantisation
// factors against the printed values, and the encoder's forward transform
// against the fixed-point inverse (what the encoder means is what the decoder
// rebuilds).
#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
