// Block kinds and doubled sub-kinds, each decoded from a hand-built plane
// with a known expected picture, and the limits that stop a plane.
#include <gtest/gtest.h>

#include <functional>

#include "tests/video/plane_harness.h"

namespace {

using Pixel = std::function<int(uint32_t x, uint32_t y)>;  // expected value, or -1 for "previous"

// One decode case: the plane size, the stream chunks, optional raw bits that follow the chunks,
// the expected value of every pixel, and the positions whose cells must end up marked.
struct BlockCase {
  const char* name;
  uint32_t width, height;
  StreamChunks chunks;
  std::function<void(BitWriter&)> bits;
  Pixel expected;                     // over the whole decoded plane
  // RunCases checks each listed position and also that MarkedCount equals the list size, so every
  // cell the case marks must be listed.
  std::vector<std::pair<uint32_t, uint32_t>> marked;  // pixel positions whose cells are marked
};

// Builds chunks that carry only block kinds, for cases whose blocks read no other stream.
StreamChunks Kinds(std::vector<uint8_t> kinds) {
  StreamChunks c;
  c.kinds = std::move(kinds);
  return c;
}

uint8_t Prev(uint32_t x, uint32_t y) { return PlaneHarness::Previous(x, y); }

// Gives each case a fresh harness, so no decoded content or marks carry over between cases.
void RunCases(const std::vector<BlockCase>& cases) {
  for (const BlockCase& c : cases) {
    PlaneHarness h(c.width, c.height);
    PlaneResult r = h.DecodeWith(c.chunks, [&](BitWriter& w) {
      // A case with a null bits function appends nothing after the chunks.
      if (c.bits) c.bits(w);
    });
    EXPECT_FALSE(r.damaged) << c.name;
    int wrong = 0;
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x) {
        int e = c.expected(x, y);
        // A negative expected value stands for the previous picture at the same position.
        uint8_t want = e < 0 ? Prev(x, y) : static_cast<uint8_t>(e);
        // Only the first four mismatches are reported: the fifth sees wrong == 4. The case has
        // already failed by then, so the rest stay silent and the output stays short.
        if (h.At(x, y) != want && wrong++ < 4)
          ADD_FAILURE() << c.name << ": pixel " << x << "," << y << " is " << int(h.At(x, y)) << ", want "
                        << int(want);
      }
    for (auto [x, y] : c.marked) EXPECT_TRUE(h.Marked(x, y)) << c.name << " cell of " << x << "," << y;
    // This count check catches cells marked beyond the listed ones, which the per-position checks
    // above cannot see.
    EXPECT_EQ(h.MarkedCount(), static_cast<int>(c.marked.size())) << c.name;
  }
}

// Half-open square with its corner at (bx, by). For example, InBlock(15, 7, 8, 0) is true and
// InBlock(16, 7, 8, 0) is false.
bool InBlock(uint32_t x, uint32_t y, uint32_t bx, uint32_t by, uint32_t size = 8) {
  return x >= bx && x < bx + size && y >= by && y < by + size;
}

TEST(VideoBlocks, EachKindDrawsItsBlock) {
  std::vector<uint8_t> literal(64);
  // The values 1, 4, …, 190 are all distinct and fit in a byte, so any pixel that lands out of
  // raster order shows up as a mismatch.
  for (int i = 0; i < 64; ++i) literal[i] = static_cast<uint8_t>(i * 3 + 1);
  StreamChunks literalChunks;
  // Kinds go block by block in row-major order, so on a 16x16 plane the second kind is the block
  // at (8, 0).
  literalChunks.kinds = {0, 9, 0, 0};
  literalChunks.colours = literal;
  // Runs along scan 7 (rows left to right, then right to left): 16 + 16 +
  // 16 single-colour positions, then 15 own colours and one extra colour.
  StreamChunks runs63;
  runs63.kinds = {3, 0, 0, 0};
  // Each run value is its length minus one, so the lengths are 16 + 16 + 16 + 15 = 63. The scan
  // stops one short of 64, which is the position the extra colour fills.
  runs63.runs = {15, 15, 15, 14};
  runs63.colours = {10, 20, 30};
  for (int i = 0; i < 16; ++i) runs63.colours.push_back(static_cast<uint8_t>(100 + i));
  // Even rows run left to right and odd rows right to left. For example, (0, 1) maps to 15 and (7,
  // 1) maps to 8.
  auto scan7 = [](uint32_t x, uint32_t y) -> uint32_t { return y * 8 + ((y & 1) ? 7 - x : x); };
  const std::vector<BlockCase> cases = {
      {"copy everywhere reproduces the previous picture and marks nothing",
       16, 16, Kinds({0, 0, 0, 0}), nullptr, [](uint32_t, uint32_t) { return -1; }, {}},
      {"kinds 10 and 11 (12 to 15 are repeat codes) draw nothing and mark nothing",
       32, 8, Kinds({10, 11, 10, 11}), nullptr,
       [](uint32_t, uint32_t) { return int(PlaneHarness::kStale); }, {}},
      {"solid", 16, 16, [] { StreamChunks c; c.kinds = {0, 0, 6, 0}; c.colours = {77}; return c; }(), nullptr,
       [](uint32_t x, uint32_t y) { return InBlock(x, y, 0, 8) ? 77 : -1; }, {{0, 8}}},
      {"moved by (+3, +2)", 16, 16,
       [] { StreamChunks c; c.kinds = {2, 0, 0, 0}; c.motionX = {3}; c.motionY = {2}; return c; }(), nullptr,
       [](uint32_t x, uint32_t y) { return InBlock(x, y, 0, 0) ? int(Prev(x + 3, y + 2)) : -1; }, {{0, 0}}},
      {"moved by (-8, -5) from the far block", 16, 16,
       [] { StreamChunks c; c.kinds = {0, 0, 0, 2}; c.motionX = {-8}; c.motionY = {-5}; return c; }(), nullptr,
       [](uint32_t x, uint32_t y) { return InBlock(x, y, 8, 8) ? int(Prev(x - 8, y - 5)) : -1; }, {{8, 8}}},
      {"two colours: pattern bit k selects column k", 16, 16,
       [] {
         StreamChunks c;
         c.kinds = {0, 8, 0, 0};
         c.colours = {10, 200};
         // The expected function below repeats these bytes, so the two lists must change together.
         c.patterns = {0x01, 0x80, 0xFF, 0x00, 0x0F, 0xF0, 0x55, 0xAA};
         return c;
       }(),
       nullptr,
       [](uint32_t x, uint32_t y) {
         static const uint8_t p[8] = {0x01, 0x80, 0xFF, 0x00, 0x0F, 0xF0, 0x55, 0xAA};
         if (!InBlock(x, y, 8, 0)) return -1;
         // Bit k of row y's byte selects column 8 + k. For example, row 1's 0x80 sets only column
         // 15 to 200.
         return (p[y] >> (x - 8)) & 1 ? 200 : 10;
       },
       {{8, 0}}},
      {"literal in raster order", 16, 16, literalChunks, nullptr,
       [](uint32_t x, uint32_t y) { return InBlock(x, y, 8, 0) ? int((y * 8 + x - 8) * 3 + 1) : -1; }, {{8, 0}}},
      {"runs ending at 63 take one more colour", 16, 8, runs63,
       [](BitWriter& w) {
         // The first field picks the scan, which scan7 mirrors.
         w.Put(7, 4);
         w.Put(0b0111, 4);  // flags: three single-colour runs, then own colours
       },
       [&](uint32_t x, uint32_t y) {
         if (x >= 8) return -1;
         uint32_t i = scan7(x, y);
         // For example, i = 20 gives 20 and i = 47 gives 30. Index 63 gives 115, which is the
         // sixteenth colour, the extra one.
         if (i < 48) return int(10 + 10 * (i / 16));
         return int(100 + (i - 48));
       },
       {{0, 0}}},
      {"runs summing to 64 read no extra colour", 16, 8,
       [] {
         StreamChunks c;
         // A runs block followed by a solid block. Colour 99 lands in the solid block only if the
         // runs, which sum to exactly 64, read no extra colour.
         c.kinds = {3, 6};
         c.runs = {15, 15, 15, 15};
         c.colours = {1, 2, 3, 4, 99};
         return c;
       }(),
       [](BitWriter& w) {
         w.Put(5, 4);
         w.Put(0xF, 4);
       },
       [](uint32_t x, uint32_t y) {
         if (x >= 8) return 99;  // the solid block takes the next colour
         // Scan 5: the left half column-block first (rows 0-7, columns 0-3).
         uint32_t i = x < 4 ? y * 4 + x : 32 + y * 4 + (x - 4);
         // For example, (5, 2) gives i = 32 + 8 + 1 = 41, which is in run 2 and so takes colour 3.
         return int(1 + i / 16);
       },
       {{0, 0}}},
      {"intra transform, DC only", 16, 8,
       [] { StreamChunks c; c.kinds = {5, 0}; c.dcIntra = {100}; return c; }(),
       [](BitWriter& w) {
         // With only the DC value set, the whole block comes out flat at 12.
         w.Put(0, 4);  // no bit planes
         w.Put(0, 4);  // q = 0
       },
       [](uint32_t x, uint32_t) { return x < 8 ? 12 : -1; }, {{0, 0}}},
      {"inter transform adds onto the moved prediction", 16, 8,
       [] {
         StreamChunks c;
         c.kinds = {0, 7};
         // The block at x = 8 takes its prediction from columns 6 to 13 of the previous picture.
         c.motionX = {-2};
         c.motionY = {0};
         c.dcInter = {-8};
         return c;
       }(),
       [](BitWriter& w) {
         w.Put(0, 4);
         w.Put(0, 4);
       },
       [](uint32_t x, uint32_t y) { return x >= 8 ? int(uint8_t(Prev(x - 2, y) - 1)) : -1; }, {{8, 0}}},
      {"moved residual: limit 0 codes one value", 16, 8,
       [] { StreamChunks c; c.kinds = {4, 0}; c.motionX = {0}; c.motionY = {0}; return c; }(),
       [](BitWriter& w) {
         w.Put(0, 7);                          // limit
         w.Put(2, 3);                          // mask 4
         w.Put(0, 3);                          // 4, 24, 44 not now
         w.Put(1, 1);                          // (0,2): code 0..3
         w.Put(0, 1);                          // 0 becomes
         w.Put(0, 1);                          // +4
       },
       [](uint32_t x, uint32_t y) {
         if (x >= 8) return -1;
         // Only pixel (0, 0) changes. The uint8_t cast matches the decoder's byte wrap-around when
         // the sum passes 255.
         return int(uint8_t(Prev(x, y) + (x == 0 && y == 0 ? 4 : 0)));
       },
       {{0, 0}}},
  };
  RunCases(cases);
}

TEST(VideoBlocks, DoubledSubKindsDrawSixteenBySixteen) {
  // A 32x16 plane: doubled at x = 8 in both rows, copies around it.
  auto chunksWith = [](uint8_t sub) {
    StreamChunks c;
    // The second row repeats kind 1 under the doubled block with no second sub-kind. The six kinds
    // cover copy, doubled and copy in each row, because the doubled block spans two block columns.
    c.kinds = {0, 1, 0, 0, 1, 0};
    c.subKinds = {sub};
    return c;
  };
  auto doubledArea = [](uint32_t x, uint32_t y) { return x >= 8 && x < 24 && y < 16; };
  std::vector<uint8_t> literal(64);
  for (int i = 0; i < 64; ++i) literal[i] = static_cast<uint8_t>(255 - i);
  // The doubled area spans columns 8 to 23, so it touches two cells. Positions 16 and 24 share a
  // cell, as the sub-kind 2 case relies on.
  const std::vector<std::pair<uint32_t, uint32_t>> cells = {{8, 0}, {16, 0}};
  const std::vector<BlockCase> cases = {
      {"sub-kind 6: one colour", 32, 16, [&] { auto c = chunksWith(6); c.colours = {42}; return c; }(), nullptr,
       [&](uint32_t x, uint32_t y) { return doubledArea(x, y) ? 42 : -1; }, cells},
      {"sub-kind 9: literal doubled", 32, 16, [&] { auto c = chunksWith(9); c.colours = literal; return c; }(),
       nullptr,
       [&](uint32_t x, uint32_t y) {
         // Each literal value fills a 2x2 square. For example, (9, 1) is 255 and (10, 2) is 255 −
         // 9 = 246.
         return doubledArea(x, y) ? int(255 - ((y / 2) * 8 + (x - 8) / 2)) : -1;
       },
       cells},
      {"sub-kind 8: each pattern bit a 2x2 square", 32, 16,
       [&] {
         auto c = chunksWith(8);
         c.colours = {5, 250};
         c.patterns = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
         return c;
       }(),
       nullptr,
       [&](uint32_t x, uint32_t y) {
         if (!doubledArea(x, y)) return -1;
         // Row r's byte has only bit r set, which gives a diagonal of 2x2 squares. For example,
         // (10, 3) has column pair 1 and row pair 1, so it is 250.
         return (x - 8) / 2 == y / 2 ? 250 : 5;
       },
       cells},
      {"sub-kind 5: transform doubled", 32, 16, [&] { auto c = chunksWith(5); c.dcIntra = {1000}; return c; }(),
       [](BitWriter& w) { w.Put(0, 8); },
       [&](uint32_t x, uint32_t y) { return doubledArea(x, y) ? 125 : -1; }, cells},
      {"sub-kind 3: runs doubled", 32, 16,
       [&] {
         auto c = chunksWith(3);
         c.runs = {15, 15, 15, 15};
         c.colours = {60, 70, 80, 90};
         return c;
       }(),
       [](BitWriter& w) {
         // Scan 7 with every run single-coloured. Each run covers two source rows, which become
         // four doubled rows; the snaking direction doesn't matter because the rows are full.
         w.Put(7, 4);
         w.Put(0xF, 4);
       },
       [&](uint32_t x, uint32_t y) { return doubledArea(x, y) ? int(60 + 10 * (y / 2 / 2)) : -1; }, cells},
      {"sub-kind 2 reads nothing and leaves the older content", 32, 16,
       [&] { auto c = chunksWith(2); c.colours = {33}; c.kinds = {0, 1, 6, 0, 1, 0}; return c; }(), nullptr,
       [&](uint32_t x, uint32_t y) {
         // kStale is what the harness's new buffer holds before decoding, so sub-kind 2 writes no
         // pixel here.
         if (doubledArea(x, y)) return int(PlaneHarness::kStale);
         if (x >= 24 && y < 8) return 33;  // the next block still finds its colour
         return -1;
       },
       {{8, 0}, {24, 0}}},  // the solid block shares the second cell
  };
  RunCases(cases);
}

TEST(VideoBlocks, DoubledMarksBothBlockColumnsOfChroma) {
  // The check below treats this plane's cells as one block each, unlike the luma cases above.
  PlaneHarness h(32, 16, true);
  StreamChunks c;
  // The doubled block covers block columns 0 and 1 in both block rows, and the second row carries
  // the kind-1 entry without a new sub-kind.
  c.kinds = {1, 0, 0, 1, 0, 0};
  c.subKinds = {6};
  c.colours = {9};
  EXPECT_FALSE(h.DecodeWith(c).damaged);
  // Chroma cells are one block each: columns 0 and 1 of both rows.
  EXPECT_TRUE(h.Marked(0, 0) && h.Marked(8, 0) && h.Marked(0, 8) && h.Marked(8, 8));
  EXPECT_EQ(h.MarkedCount(), 4);
  // This is the bottom-right corner of the doubled area.
  EXPECT_EQ(h.At(15, 15), 9);
}

TEST(VideoBlocks, OneBufferMovedBlockReadsItsSourceBeforeWriting) {
  PlaneHarness h(16, 8);
  StreamChunks c;
  // The block at x = 8 moves by −4 and reads columns 4 to 11, which overlap its own destination at
  // 8 to 11. A decoder that wrote before it had read all of the source would see moved values
  // there.
  c.kinds = {0, 2};
  c.motionX = {-4};
  c.motionY = {0};
  BitWriter w;
  WriteIdentityTrees(w);
  WriteChunks(w, c, 16);
  // The second argument selects decoding with a single buffer, so the previous picture and the new
  // picture are the same memory.
  EXPECT_FALSE(h.Decode(w.words(), true).damaged);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(h.At(x, y), Prev(x >= 8 ? x - 4 : x, y)) << x << "," << y;
}

struct LimitCase {
  const char* name;
  uint32_t width, height;
  StreamChunks chunks;
  std::function<void(BitWriter&)> bits;
  uint32_t goodX, goodY;  // the block decoded before the stop (solid 77), or width for none
};

// Every case decodes a solid 77 block at (0, 0) before the broken block. The checks then require
// damage, the previous picture everywhere else, and 77 inside that first block.
TEST(VideoBlocks, BrokenLimitsStopThePlaneAndKeepThePreviousPicture) {
  const std::vector<LimitCase> cases = {
      {"motion source left of the plane", 16, 16,
       [] { StreamChunks c; c.kinds = {6, 2, 0, 0}; c.colours = {77}; c.motionX = {-9}; c.motionY = {0}; return c; }(),
       nullptr, 0, 0},
      {"motion source below the plane buffer", 16, 16,
       [] { StreamChunks c; c.kinds = {6, 0, 2, 0}; c.colours = {77}; c.motionX = {0}; c.motionY = {9}; return c; }(),
       nullptr, 0, 0},
      {"kinds run dry", 16, 16, [] { StreamChunks c; c.kinds = {6}; c.colours = {77}; return c; }(), nullptr, 0, 0},
      {"colours run dry", 16, 16, [] { StreamChunks c; c.kinds = {6, 9, 0, 0}; c.colours = {77}; return c; }(),
       nullptr, 0, 0},
      {"runs pass 64", 16, 8,
       [] {
         StreamChunks c;
         c.kinds = {6, 3};
         c.colours = {77, 1, 2, 3, 4, 5};
         // The lengths are 16 + 16 + 16 + 14 + 3 = 65, which passes 64 in the fifth run.
         c.runs = {15, 15, 15, 13, 2};
         return c;
       }(),
       [](BitWriter& w) {
         w.Put(0, 4);
         w.Put(0x1F, 5);
       },
       0, 0},
      {"doubled in the last of an odd number of block columns", 24, 16,
       [] { StreamChunks c; c.kinds = {6, 0, 1}; c.subKinds = {6}; c.colours = {77, 1}; return c; }(), nullptr, 0, 0},
      {"doubled in the last of an odd number of block rows", 16, 24,
       [] {
         StreamChunks c;
         // The third block row of a 24-row plane is its last, so a doubled block there would reach
         // row 32.
         c.kinds = {6, 0, 0, 0, 1};
         c.subKinds = {6};
         c.colours = {77, 1};
         return c;
       }(),
       nullptr, 0, 0},
      {"bits run past the plane's data", 16, 16,
       [] { StreamChunks c; c.kinds = {6, 5, 0, 0}; c.colours = {77}; c.dcIntra = {100}; return c; }(),
       [](BitWriter&) {},  // the transform's fields are missing: the reader runs past
       0, 0},
  };
  for (const LimitCase& c : cases) {
    PlaneHarness h(c.width, c.height);
    BitWriter w;
    WriteIdentityTrees(w);
    WriteChunks(w, c.chunks, c.width);
    if (c.bits) c.bits(w);
    std::vector<uint8_t> bytes = w.bytes();
    // Only the case whose name contains "past" is truncated, so renaming cases changes which data
    // gets cut.
    if (std::string(c.name).find("past") != std::string::npos) {
      // Cut the data right after the chunks.
      bytes.resize((w.bitCount() + 7) / 8);
    }
    PlaneResult r = h.Decode(bytes);
    EXPECT_TRUE(r.damaged) << c.name;
    EXPECT_TRUE(h.RestIsPrevious(c.goodX, c.goodY, 8, 8)) << c.name;
    EXPECT_EQ(h.At(c.goodX + 3, c.goodY + 3), 77) << c.name;
  }
}

TEST(VideoBlocks, StopInAnUpperRowKeepsDoubledAreasAlreadyDrawnBelow) {
  // Row 0: doubled solid at x = 0, then a block whose colour is missing.
  PlaneHarness h(32, 16);
  StreamChunks c;
  // Row 0 holds a doubled solid 50 covering columns 0 to 15, a solid 60 at x = 16, and a solid
  // block at x = 24 whose colour is missing.
  c.kinds = {1, 6, 6};
  c.subKinds = {6};
  c.colours = {50, 60};
  BitWriter w;
  WriteIdentityTrees(w);
  WriteChunks(w, c, 32, false);
  EXPECT_TRUE(h.Decode(w.words()).damaged);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      // The doubled block has already written its lower half in rows 8 to 15 before the stop, so
      // that half keeps 50 even though row 1 is never decoded.
      int want = x < 16 ? 50 : (x < 24 && y < 8 ? 60 : Prev(x, y));
      ASSERT_EQ(h.At(x, y), want) << x << "," << y;
    }
}

}  // namespace
