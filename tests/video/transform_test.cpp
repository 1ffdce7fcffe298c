// Coefficient and residual readers, dequantisation tables and the inverse
// transform in its forms and variants.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "tests/video/bit_writer.h"
#include "tests/video/frame_builder.h"
#include "video/coefficients.h"

namespace {

using Fields = std::vector<std::pair<uint32_t, unsigned>>;

// Builds a byte buffer from (value, width) fields with BitWriter, adds each width to `bits` and
// points `reader` at the buffer. The struct holds the bytes the reader reads for its whole life.
// Tests compare ConsumedBits with `bits` to show a reader stopped exactly where the fields end.
struct ReaderOverBits {
  std::vector<uint8_t> bytes;
  BitReader reader;
  // Counts only the fields' widths, not the 32 padding bits put after them.
  unsigned bits = 0;
  explicit ReaderOverBits(const Fields& fields) {
    BitWriter w;
    for (auto [v, n] : fields) {
      w.Put(v, n);
      bits += n;
    }
    w.Put(0xFFFFFFFF, 32);  // trailing ones would show any over-read
    // words() is taken after every Put, so the padding ones are part of the bytes the reader sees.
    bytes = w.words();
    reader.Init(bytes.data(), bytes.size());
  }
};

// kCoefficientOrder maps a list index to a raster position, and rows gives, for each raster cell,
// the list index that lands there. For example rows[2][0] is 24, so list index 24 must map to
// raster position 16.
TEST(VideoCoefficients, OrderMatchesTheRowListing) {
  const uint8_t rows[8][8] = {
      {0, 1, 4, 5, 8, 9, 12, 13},         {2, 3, 6, 7, 10, 11, 14, 15},     {24, 25, 44, 45, 16, 17, 20, 21},
      {26, 27, 46, 47, 18, 19, 22, 23},   {28, 29, 32, 33, 48, 49, 52, 53}, {30, 31, 34, 35, 50, 51, 54, 55},
      {36, 37, 40, 41, 56, 57, 60, 61},   {38, 39, 42, 43, 58, 59, 62, 63},
  };
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(kCoefficientOrder[rows[r][c]], r * 8 + c);
}

// A named bit stream and the coefficients it must yield, keyed by list index; the loop turns them
// into raster positions through kCoefficientOrder.
struct CoefficientCase {
  const char* name;
  Fields bits;
  std::vector<std::pair<int, int>> expected;  // (list index, value); all others 0
};

// As the case names read the streams, the leading 4-bit field is the number of bit planes, and 0
// leaves every AC coefficient at 0.
TEST(VideoCoefficients, ReadCoefficientsWalksThePendingList) {
  const std::vector<CoefficientCase> cases = {
      {"no bit planes: DC only", {{0, 4}}, {}},
      {"one plane: singles are +-1",
       {{1, 4}, {0, 3}, {1, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 1}},
       {{1, -1}, {3, 1}}},
      {"a group with successors is offered again as an expand entry",
       {{1, 4},
        {1, 1},                                              // (4,0): code 4..7
        {0, 1}, {0, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1},  // +1, defer, -1, +1
        {1, 1},                                              // (8,1) expands at once
        {0, 1},                                              // (8,2): not now
        {0, 5},                                              // 24, 44, 1, 2, 3
        {1, 1}, {0, 8},                                      // (12,2): four +1
        {0, 2}},                                             // 16, 20
       {{4, 1}, {6, -1}, {7, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}}},
      {"deferred coefficients come back as singles, latest first",
       {{2, 4},
        {1, 1},                             // (4,0)
        {1, 1},                             // defer 4
        {0, 1}, {1, 1}, {0, 1},             // 5: magnitude bit 1 -> 3, +
        {1, 1},                             // defer 6
        {0, 1}, {0, 1}, {1, 1},             // 7: magnitude 2, -
        {0, 1},                             // (8,1) not now
        {0, 5},                             // 24, 44, 1, 2, 3
        {1, 1}, {1, 1},                     // (6,3): -1
        {1, 1}, {0, 1},                     // (4,3): +1
        {0, 6}},                            // 8, 24, 44, 1, 2, 3
       {{4, 1}, {5, 3}, {6, -1}, {7, -2}}},
  };
  for (const CoefficientCase& c : cases) {
    ReaderOverBits in(c.bits);
    int16_t coef[64];
    // DC is set to 1234 and checked unchanged afterwards, so ReadCoefficients must leave position
    // 0 alone.
    coef[0] = 1234;
    // Each AC slot starts at 77 and is expected as 0 unless listed, so the reader must also write
    // the zeros.
    for (int i = 1; i < 64; ++i) coef[i] = 77;
    ReadCoefficients(in.reader, coef);
    int16_t expected[64] = {};
    expected[0] = 1234;
    for (auto [k, v] : c.expected) expected[kCoefficientOrder[k]] = static_cast<int16_t>(v);
    for (int p = 0; p < 64; ++p) EXPECT_EQ(coef[p], expected[p]) << c.name << " at " << p;
    // Exact consumption: reading into the trailing ones, or stopping short, both fail here.
    EXPECT_EQ(in.reader.ConsumedBits(), in.bits) << c.name;
  }
}

// Blocks written by the test builder's own walk come back whole, for every
// plane count up to 15 (magnitudes to 32767, past the reader's fast path for
// small magnitude widths) and every density, and the reader stops exactly at
// the block's last bit, also when that bit is among the last of the data.
// The heads of the three chains of groups (list indices 4, 24 and 44) carry
// the largest magnitude: a group is only offered after its head was coded,
// so that makes every block representable.
TEST(VideoCoefficients, ReadCoefficientsReadsBackWhatTheWalkWrote) {
  // A fixed seed makes a failure reproducible from the trial number printed with it.
  std::mt19937 rng(4242);
  for (int trial = 0; trial < 3000; ++trial) {
    // top cycles through 0..15. With top 0 nothing is filled, so the block is DC only.
    const unsigned top = trial % 16;  // magnitudes below 2^top
    // Every third trial draws up to 63 positions (dense), the others 1 to 8 (sparse). A repeated
    // position keeps its last value.
    const int count = 1 + static_cast<int>(rng() % (trial % 3 == 0 ? 63 : 8));
    int16_t want[64] = {};
    if (top != 0)
      for (int i = 0; i < count; ++i) {
        const int p = 1 + static_cast<int>(rng() % 63);
        // Below 2^top, so at top 15 the largest is 32767, which still fits int16_t.
        const int magnitude = static_cast<int>(rng() % (1u << top));
        want[p] = static_cast<int16_t>(rng() & 1 ? -magnitude : magnitude);
      }
    if (top != 0)
      for (int head : {4, 24, 44}) want[kCoefficientOrder[head]] = static_cast<int16_t>((1 << top) - 1);
    BitWriter w;
    WriteCoefficients(w, want);
    // Taken before any padding, so the later check covers the block's own bits only.
    const uint64_t bits = w.bitCount();
    const bool atEnd = trial & 1;  // data ends with the block, or ones follow
    if (!atEnd) w.Put(0xFFFFFFFF, 32);
    std::vector<uint8_t> bytes = w.words();
    // Odd trials cut the data to whole bytes, for example 13 bits to 2 bytes, so the block's last
    // bit is among the data's last bits.
    if (atEnd) bytes.resize((bits + 7) / 8);
    BitReader reader;
    reader.Init(bytes.data(), bytes.size());
    int16_t got[64];
    // Prefilled with 99 so any position the reader fails to write stands out.
    for (int16_t& c : got) c = 99;
    // Both arrays get the same DC because the reader leaves position 0 as it found it.
    got[0] = want[0] = 5;
    ReadCoefficients(reader, got);
    for (int p = 0; p < 64; ++p) ASSERT_EQ(got[p], want[p]) << "trial " << trial << " at " << p;
    ASSERT_EQ(reader.ConsumedBits(), bits) << "trial " << trial;
    // Even where the data ends right after the block, reading it must not count as an overrun.
    ASSERT_FALSE(reader.Overrun()) << "trial " << trial;
  }
}

// Expected values are bytes, so negative residuals appear mod 256: -2 as 254, -3 as 253.
struct ResidualCase {
  const char* name;
  uint32_t limit;
  Fields bits;
  std::vector<std::pair<int, int>> expected;  // (raster position, value mod 256)
};

TEST(VideoCoefficients, ReadResidualCountsEventsAndRefines) {
  // Two planes: mask 2 codes 0 as -2 and 1 as +2 and defers 2 and 3; mask 1
  // refines both away from zero and codes 3 as +1.
  const Fields twoPlanes = {{1, 3},
                            {0, 3},                                  // 4, 24, 44
                            {1, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {1, 1}, {1, 1},
                            {1, 1}, {1, 1},                          // refinements
                            {1, 1}, {0, 1},                          // (3,3): +1
                            {0, 1}, {0, 3}};                         // (2,3), 4, 24, 44
  // In these cases reading stops once limit + 1 events are counted. With limit 0 one value is
  // coded. With limit 2 it stops after -2, +2 and the refinement of position 0 to -3, leaving
  // position 1 at 2.
  const std::vector<ResidualCase> cases = {
      {"limit 0 stops after the first coded value", 0, {{0, 3}, {0, 3}, {1, 1}, {0, 1}, {1, 1}}, {{0, 255}}},
      {"refinement moves both signs away from zero", 10, twoPlanes, {{0, 253}, {1, 3}, {9, 1}}},
      {"a refinement is an event", 2, Fields(twoPlanes.begin(), twoPlanes.begin() + 10), {{0, 253}, {1, 2}}},
      {"a refinement bit of 0 is no event", 3,
       {{1, 3}, {0, 3}, {1, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {1, 1}, {1, 1}, {0, 1}, {1, 1}, {1, 1}, {0, 1}},
       {{0, 254}, {1, 3}, {9, 1}}},
  };
  for (const ResidualCase& c : cases) {
    ReaderOverBits in(c.bits);
    uint8_t residual[64];
    // A fill of 0x55 shows up where the expected value is 0, so ReadResidual must clear positions
    // it does not code.
    std::memset(residual, 0x55, 64);
    ReadResidual(in.reader, c.limit, residual);
    uint8_t expected[64] = {};
    for (auto [p, v] : c.expected) expected[p] = static_cast<uint8_t>(v);
    for (int p = 0; p < 64; ++p) EXPECT_EQ(residual[p], expected[p]) << c.name << " at " << p;
    EXPECT_EQ(in.reader.ConsumedBits(), in.bits) << c.name;
  }
}

// Tables q = 0 are checked in full and q = 15 only in their first row; the scale check covers the
// tables between them.
TEST(VideoDequant, TablesMatchThePrintedValues) {
  const int32_t intra0[64] = {
      65536,  90901,  85627,  91511,  65536,  61146,  48768, 24862, 124989, 173365, 192998, 160332, 147714,
      98203,  67644,  42322,  144495, 200421, 181800, 163616, 139144, 121939, 83993, 42819,  130042, 180374,
      169909, 147250, 163757, 128663, 88625,  38536,  118784, 164758, 144495, 130042, 151552, 109419, 75369,
      36163,  102983, 129450, 121939, 143800, 119074, 88499,  60959,  30189,  77586,  122988, 115852, 104264,
      84236,  66184,  57585,  29357,  51984,  72104,  85638,  74415,  63285,  61265,  42200,  25879};
  const int32_t inter0[64] = {
      65536,  96582,  90979,  86695,  73728,  57928,  42118,  21472,  107945, 149724, 148460, 133610, 113626,
      89276,  61494,  32917,  112385, 155883, 146839, 132151, 112385, 92505,  63719,  32484,  105961, 146971,
      138444, 124596, 110777, 87037,  59952,  30563,  94208,  130670, 123089, 110777, 98304,  77237,  53202,
      28252,  77237,  107131, 100915, 94605,  83673,  65742,  45284,  23085,  55418,  83017,  78200,  70378,
      59852,  47025,  33591,  17125,  31642,  43889,  44296,  39865,  33903,  27525,  18960,  10289};
  const int32_t intra15row0[8] = {2883584, 3999646, 3767584, 4026499, 2883584, 2690421, 2145804, 1093921};
  const int32_t inter15row0[8] = {2883584, 4249624, 4003058, 3814578, 3244032, 2548820, 1853194, 944750};
  for (int p = 0; p < 64; ++p) {
    EXPECT_EQ(DequantIntra(0)[p], intra0[p]) << p;
    EXPECT_EQ(DequantInter(0)[p], inter0[p]) << p;
  }
  for (int p = 0; p < 8; ++p) {
    EXPECT_EQ(DequantIntra(15)[p], intra15row0[p]) << p;
    EXPECT_EQ(DequantInter(15)[p], inter15row0[p]) << p;
  }
  // Between the printed tables the scale grows with q.
  for (unsigned q = 1; q < 16; ++q) EXPECT_GT(DequantIntra(q)[63], DequantIntra(q - 1)[63]);
}

// Worked: DC 100 gives (3200 + 127) >> 8 = 12; DC -8 gives -129 >> 8 = -1, stored as 255; DC 3000
// gives 375, whose low byte is 119.
TEST(VideoTransform, DcOnlyBlocksGiveOneValueWithLowBitsKept) {
  // With q = 0 every pixel is (32 x DC + 127) >> 8, low 8 bits; the wide
  // form hands on the whole value.
  struct DcCase {
    int dc;
    // The low byte that the 8-bit forms write.
    uint8_t pixel;
    // The value TransformBlockWide hands on for every position.
    int32_t whole;
  };
  const DcCase cases[] = {{0, 0, 0},         {100, 12, 12}, {-8, 255, -1}, {1000, 125, 125},
                          {3000, 119, 375}, {-1, 0, 0},    {-4, 255, -1}};
  for (auto [dc, pixel, whole] : cases) {
    int16_t coef[64] = {};
    coef[0] = static_cast<int16_t>(dc);
    int32_t wideOut[64];
    TransformBlockWide(coef, DequantIntra(0), wideOut);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(wideOut[i], whole) << "DC " << dc << " at " << i;
    // A 24-wide buffer filled with 0xA5, with the block written at (1,1), leaves a border that
    // catches writes outside the 8x8 area.
    uint8_t block[10 * 24];
    std::memset(block, 0xA5, sizeof block);
    TransformPut(block + 24 + 1, 24, coef, DequantIntra(0));
    uint8_t wide[18 * 24];
    std::memset(wide, 0xA5, sizeof wide);
    // The doubled form fills 16x16 from one block and is checked against the same kind of border.
    TransformPutDoubled(wide + 24 + 1, 24, coef, DequantIntra(0));
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 24; ++x) {
        bool inside = y >= 1 && y <= 16 && x >= 1 && x <= 16;
        EXPECT_EQ(wide[y * 24 + x], inside ? pixel : 0xA5) << "DC " << dc << " at " << x << "," << y;
        // The 8x8 buffer has only 10 rows, so it is checked only for those rows.
        if (y < 10) {
          bool in8 = y >= 1 && y <= 8 && x >= 1 && x <= 8;
          EXPECT_EQ(block[y * 24 + x], in8 ? pixel : 0xA5) << "DC " << dc;
        }
      }
  }
}

TEST(VideoTransform, AddAndResidualWrapModulo256) {
  int16_t coef[64] = {};
  coef[0] = 100;  // +12 everywhere
  uint8_t pred[64], out[64], residual[64];
  for (int i = 0; i < 64; ++i) {
    // pred passes 255 from i = 16. For example at i = 20, 260 + 12 = 272 gives 16.
    pred[i] = static_cast<uint8_t>(240 + i);
    residual[i] = static_cast<uint8_t>(i * 5);
  }
  TransformAdd(out, 8, coef, DequantInter(0), pred);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], static_cast<uint8_t>(240 + i + 12)) << i;
  // The sum is residual plus pred, mod 256, whatever out held before. For example at i = 10, 250 +
  // 50 = 300 gives 44.
  AddResidual(out, 8, residual, pred);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], static_cast<uint8_t>(240 + i + i * 5)) << i;
}

// The separable inverse cosine transform in double precision, orthonormal:
// the fixed-point form with q = 0 approximates it on dequantised values
// coef x M / 16.
void ReferenceIdct(const double in[64], double out[64]) {
  const double pi = std::acos(-1.0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          // The zero-frequency weight sqrt(0.5) together with the division by 4 makes the
          // transform orthonormal.
          double cu = u ? 1.0 : std::sqrt(0.5), cv = v ? 1.0 : std::sqrt(0.5);
          s += cu * cv * in[v * 8 + u] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
        }
      // For a DC-only input d, s is 0.5 x d, so every output is d / 8.
      out[y * 8 + x] = s / 4;
    }
}

TEST(VideoTransform, ApproximatesTheExactInverseCosineTransform) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 50; ++trial) {
    int16_t coef[64] = {};
    double weighted[64];
    // A DC of 800 to 1199 keeps most pixels away from the byte's ends. The eight random AC draws
    // may also land on position 0.
    coef[0] = static_cast<int16_t>(800 + rng() % 400);
    for (int k = 0; k < 8; ++k) coef[rng() % 64] = static_cast<int16_t>(int(rng() % 61) - 30);
    // Each weighted value is coef x table / 65536 x 8, before the row and column factors are
    // divided out below.
    for (int p = 0; p < 64; ++p) weighted[p] = coef[p] * DequantIntra(0)[p] / 65536.0 * 8;
    // DequantIntra folds C(row) x C(column) in; the exact transform wants
    // the plain weights M / 16 x 8.
    const double pi = std::acos(-1.0);
    for (int p = 0; p < 64; ++p) {
      // The factor for frequency k is sqrt(2) x cos(k x pi / 16), or 1 when k is 0, for rows and
      // columns alike.
      double cr = p / 8 ? std::sqrt(2.0) * std::cos((p / 8) * pi / 16) : 1.0;
      double cc = p % 8 ? std::sqrt(2.0) * std::cos((p % 8) * pi / 16) : 1.0;
      weighted[p] /= cr * cc;
    }
    double exact[64];
    ReferenceIdct(weighted, exact);
    uint8_t out[64];
    TransformBlockPlain(coef, DequantIntra(0), out);
    for (int p = 0; p < 64; ++p) {
      double e = exact[p] / 8;  // the transform's own scale
      // Pixels outside 2..253 are skipped, so the 1.5 tolerance never meets the byte's ends, where
      // the 8-bit output keeps only low bits.
      if (e < 2 || e > 253) continue;
      EXPECT_NEAR(out[p], e, 1.5) << "trial " << trial << " at " << p;
    }
  }
}

TEST(VideoTransform, WideFormIsThePlainFormBeforeTheCut) {
  std::mt19937 rng(777);
  for (int trial = 0; trial < 2000; ++trial) {
    int16_t coef[64];
    for (int p = 0; p < 64; ++p)
      coef[p] = trial % 3 == 0 ? static_cast<int16_t>(rng()) : static_cast<int16_t>(int(rng() % 401) - 200);
    // Odd trials use inter tables and even ones intra, each at a random q from 0 to 15.
    const int32_t* table = (trial & 1) ? DequantInter(rng() % 16) : DequantIntra(rng() % 16);
    uint8_t plain[64];
    int32_t wide[65];
    // A sentinel past the 64 outputs catches a write beyond the block.
    wide[64] = 0x5EED;
    TransformBlockPlain(coef, table, plain);
    TransformBlockWide(coef, table, wide);
    // The plain form must equal the wide form's low byte at every position.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<uint8_t>(wide[i]), plain[i]) << "trial " << trial << " at " << i;
    ASSERT_EQ(wide[64], 0x5EED);
  }
}

}  // namespace
