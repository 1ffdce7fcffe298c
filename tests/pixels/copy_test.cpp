// The frame copy: colour values on both arithmetic paths, formats and their
// fall-backs, scale-mode geometry, changed-area copies, planar copies and
// the chroma exchange of the oldest revisions.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "picture.h"
#include "pixels/engine.h"
#include "platform/testing.h"

namespace {

// Copies the first `bytes` bytes (at most 4) into a zeroed word, so the unused high bytes stay
// zero. On a little-endian host the first byte becomes the low byte, which is the order the
// expected values below are written in.
uint32_t Read(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  std::memcpy(&v, p, bytes);
  return v;
}

// A state on the SIMD path (the reference converters when this target has
// no SIMD, which share its arithmetic) or on the plain path, without timing
// so that the lead-in is always the destination's.
struct PathState {
  // Copy state shared by every copy made through this object, so choices recorded by one copy
  // carry over to the next.
  PixelCopyState state;
  explicit PathState(bool simd) {
    // Uses the reference bulk converters when no chosen table is available, so the SIMD arithmetic
    // is still exercised on such a target.
    const SimdBulkTable* table = PixelBulkChosen() ? PixelBulkChosen() : &PixelBulkReference();
    // A null table selects the plain path.
    PixelCopyStateUseSimd(state, simd ? table : nullptr);
    // With timing off no strategy is measured per copy, so results do not depend on which strategy
    // a measurement happens to pick.
    PixelCopyStateSetTiming(state, false);
  }
};

// One colour conversion case: a uniform picture of the given Y, U, V and alpha, copied with
// `flags`, with the expected first pixel on each path.
struct ColourCase {
  const char* what;
  uint8_t y, u, v, a;
  bool withAlpha;
  uint32_t flags;  // format and copy flags
  int bytes;       // bytes read at pixel 0
  // Expected value of the first `bytes` bytes on the plain path and on the SIMD path, compared as
  // Read returns them.
  uint32_t plain, simd;
};

TEST(PixelsCopy, ColourValuesOnBothPaths) {
  // The two expected columns differ only where the arithmetic differs. Super-white (Y 255) gives
  // 0xFEFEFE on the plain path, matching ytab[255] = 254, but 0xFFFFFF on SIMD. Grey Y 235 and Y
  // 89 go the other way: plain gives 0xFFFFFF and 0x555555, matching grey32[235] and grey8[89] =
  // 85, while SIMD gives 0xFE and 0x54 per channel. The "without alpha" rows show that alpha
  // reaches the pixel only when the picture has an alpha plane.
  const ColourCase cases[] = {
      {"black", 16, 128, 128, 0, false, FormatRgb32, 4, 0x000000, 0x000000},
      {"mid grey", 128, 128, 128, 0, false, FormatRgb32, 4, 0x828282, 0x828282},
      {"white", 235, 128, 128, 0, false, FormatRgb32, 4, 0xFEFEFE, 0xFEFEFE},
      {"super-white", 255, 128, 128, 0, false, FormatRgb32, 4, 0xFEFEFE, 0xFFFFFF},
      {"grey white", 235, 128, 128, 0, false, FormatRgb32 | CopyGrayscale, 4, 0xFFFFFF, 0xFEFEFE},
      {"grey 89", 89, 128, 128, 0, false, FormatRgb32 | CopyGrayscale, 4, 0x555555, 0x545454},
      {"red rgb32", 81, 90, 240, 0, false, FormatRgb32, 4, 0xFD0000, 0xFD0000},
      {"red bgr32", 81, 90, 240, 0, false, FormatBgr32, 4, 0x0000FD, 0x0000FD},
      {"red rgb24", 81, 90, 240, 0, false, FormatRgb24, 3, 0xFD0000, 0xFD0000},
      {"red bgr24", 81, 90, 240, 0, false, FormatBgr24, 3, 0x0000FD, 0x0000FD},
      {"red rgb565", 81, 90, 240, 0, false, FormatRgb565, 2, 0xF800, 0xF800},
      {"red six-bit a", 81, 90, 240, 0, false, FormatSixBitA, 2, 0xFC00, 0xFC00},
      {"red six-bit b", 81, 90, 240, 0, false, FormatSixBitB, 2, 0xFC00, 0xFC00},
      {"grey six-bit a", 128, 128, 128, 0, false, FormatSixBitA, 2, 0x8210, 0x8210},
      {"grey six-bit b", 128, 128, 128, 0, false, FormatSixBitB, 2, 0x8208, 0x8208},
      {"grey rgb565 white", 235, 128, 128, 0, false, FormatRgb565 | CopyGrayscale, 2, 0xFFFF, 0xFFDF},
      {"grey argb4444 white", 235, 128, 128, 0xF0, true, FormatArgb4444 | CopyGrayscale, 2, 0xFFFF, 0xFFFF},
      {"argb1555 alpha 127", 128, 128, 128, 127, true, FormatArgb1555, 2, 0x4210, 0x4210},
      {"argb1555 alpha 128", 128, 128, 128, 128, true, FormatArgb1555, 2, 0xC210, 0xC210},
      {"argb1555 without alpha", 128, 128, 128, 255, false, FormatArgb1555, 2, 0x4210, 0x4210},
      {"argb4444", 128, 128, 128, 0xF7, true, FormatArgb4444, 2, 0xF888, 0xF888},
      {"argb4444 without alpha", 128, 128, 128, 0xF7, false, FormatArgb4444, 2, 0x0888, 0x0888},
      {"argb32", 128, 128, 128, 0x80, true, FormatArgb32, 4, 0x80828282, 0x80828282},
      {"abgr32", 81, 90, 240, 0x7F, true, FormatAbgr32, 4, 0x7F0000FD, 0x7F0000FD},
      {"argb32 without alpha", 128, 128, 128, 0x80, false, FormatArgb32, 4, 0x00828282, 0x00828282},
      {"yuy2", 81, 90, 240, 0, false, FormatYuy2, 4, 0xF0515A51, 0xF0515A51},
      {"uyvy", 81, 90, 240, 0, false, FormatUyvy, 4, 0x51F0515A, 0x51F0515A},
      {"yuy2 grey", 81, 90, 240, 0, false, FormatYuy2 | CopyGrayscale, 4, 0x80518051, 0x80518051},
  };
  // Each case runs on both paths with a fresh state per path.
  for (bool simd : {false, true}) {
    PathState path(simd);
    for (const ColourCase& k : cases) {
      SCOPED_TRACE(testing::Message() << k.what << (simd ? " simd" : " plain"));
      // 32 pixels wide, so every pixel of a row falls in whole groups on the SIMD path.
      TestPicture pic(32, 2, k.withAlpha, 1);
      pic.fill(k.y, k.u, k.v, k.a);
      PixelSource src = pic.source();
      GuardedBuffer out(32 * 4, 2);
      // CopyWholePicture converts every block, not only those marked changed, and a successful
      // copy returns 1.
      ASSERT_EQ(PixelCopyPicture(&path.state, &src, out.data(), out.pitch, 2, 0, 0, k.flags | CopyWholePicture), 1);
      // at(0, 1, 1) is the first byte of destination row 1, so this checks the second row of the
      // converted pair.
      EXPECT_EQ(Read(out.at(0, 1, 1), k.bytes), simd ? k.simd : k.plain);
    }
  }
}

// On the SIMD path only whole groups get the SIMD arithmetic: the pixels a
// row end leaves to the shared few-pixels converter use the tables.
TEST(PixelsCopy, SuperWhiteAtARowEndUsesTheTables) {
  // Only the SIMD path is used, because the plain path gives 0xFEFEFE for super-white everywhere.
  PathState path(true);
  // 34 = 32 + 2: columns 0 to 31 form whole groups and columns 32 and 33 are left to the
  // few-pixels converter.
  TestPicture pic(34, 2, false, 1);
  pic.fill(255, 128, 128);
  PixelSource src = pic.source();
  GuardedBuffer out(34 * 4, 2);
  PixelCopyPicture(&path.state, &src, out.data(), out.pitch, 2, 0, 0, FormatRgb32 | CopyWholePicture);
  // Columns 0 and 31 lie inside whole groups and get the SIMD result 0xFFFFFF.
  EXPECT_EQ(Read(out.at(0, 0, 4), 4), 0xFFFFFFu);
  EXPECT_EQ(Read(out.at(31, 1, 4), 4), 0xFFFFFFu);
  // Columns 32 and 33 go through the tables, which give 254 for Y 255, as
  // TablesMatchTheirPrintedValues checks.
  EXPECT_EQ(Read(out.at(32, 0, 4), 4), 0xFEFEFEu);
  EXPECT_EQ(Read(out.at(33, 1, 4), 4), 0xFEFEFEu);
}

// Pins the lookup-table entries that the colour cases above depend on.
TEST(PixelsCopy, TablesMatchTheirPrintedValues) {
  const ColourTables& t = PixelColourTables();
  EXPECT_EQ(t.ytab[16], 0);
  EXPECT_EQ(t.ytab[235], 254);
  EXPECT_EQ(t.ytab[255], 254);
  EXPECT_EQ(t.ytab[89], 84);
  EXPECT_EQ(t.grey8[89], 85);
  EXPECT_EQ(t.grey32[235], 0xFFFFFFu);
  EXPECT_EQ(t.bu[0], -258);
  EXPECT_EQ(t.bu[255], 256);
  EXPECT_EQ(t.gu[0], 50);
  EXPECT_EQ(t.gu[255], -49);
  EXPECT_EQ(t.gv[0], 104);
  EXPECT_EQ(t.gv[255], -103);
  EXPECT_EQ(t.rv[0], -204);
  EXPECT_EQ(t.rv[255], 202);
  EXPECT_EQ(t.rv2[0], 0xFF34FF34u);
  // clamp() is indexed with negative values, so it points into the middle of a table. Its range
  // reaches down to -258, the lowest bu entry, and up to at least 511.
  EXPECT_EQ(t.clamp()[-258], 0);
  EXPECT_EQ(t.clamp()[511], 255);
  // The SIMD luma for 255 is 278, above 255, unlike ytab[255] = 254; this is the super-white
  // difference between the paths.
  EXPECT_EQ(PixelLumaSimd(255), 278);
  PackTables p;
  PackTablesPrepare(p, FormatRgb565);
  EXPECT_EQ(p.unit, 0x0841);
  // Pack tables also accept indexes past 255 and below 0: 300 saturates to the full red field and
  // -5 to zero.
  EXPECT_EQ(p.pack(2)[300], 0xF800);
  EXPECT_EQ(p.pack(1)[-5], 0);
  PackTablesPrepare(p, FormatSixBitB);
  EXPECT_EQ(p.unit, 0x1041);
  // For this format the three fields together cover all 16 bits with no gap.
  EXPECT_EQ(p.pack(0)[255] | p.pack(1)[255] | p.pack(2)[255], 0xFFFF);
  EXPECT_EQ(p.pack(2)[255], 0xFC00);
  EXPECT_EQ(p.pack(1)[255], 0x03F0);
  PackTablesPrepare(p, FormatSixBitA);
  // In FormatSixBitA the middle field is one bit narrower than in FormatSixBitB (0x03E0 against
  // 0x03F0).
  EXPECT_EQ(p.pack(1)[255], 0x03E0);
  EXPECT_EQ(p.unit, 0x0821);
}

TEST(PixelsCopy, NullsAndFormatNoneWriteNothing) {
  TestPicture pic(16, 2, false, 3);
  PixelSource src = pic.source();
  GuardedBuffer out(64, 2);
  // A null destination is refused with 0, even with a null state.
  EXPECT_EQ(PixelCopyPicture(nullptr, &src, nullptr, 64, 2, 0, 0, FormatRgb32), 0);
  // A null source is refused with 0 as well.
  EXPECT_EQ(PixelCopyPicture(nullptr, nullptr, out.data(), 64, 2, 0, 0, FormatRgb32), 0);
  // FormatNone counts as success (1) but converts nothing.
  EXPECT_EQ(PixelCopyPicture(nullptr, &src, out.data(), 64, 2, 0, 0, FormatNone), 1);
  // Every byte, guard bytes included, must still hold the sentinel.
  EXPECT_TRUE(std::all_of(out.bytes.begin(), out.bytes.end(), [](uint8_t b) { return b == GuardedBuffer::kSentinel; }));
}

TEST(PixelsCopy, BottomUpDestinationStartsAtItsLastRows) {
  TestPicture pic(16, 6, false, 4);
  PixelSource src = pic.source();
  PathState path(false);
  // `down` has 480 rows but receives only the 6 picture rows, starting at y 10.
  GuardedBuffer up(64, 6), down(64, 480);
  PixelCopyPicture(&path.state, &src, up.data(), 64, 6, 0, 0, FormatRgb32 | CopyWholePicture);
  // A negative pitch gives a bottom-up destination. With 480 rows and y 10, the first picture row
  // lands in buffer row 480 - 1 - 10 = 469, and picture row r lands in row 469 - r.
  PixelCopyPicture(&path.state, &src, down.data(), -64, 480, 0, 10, FormatRgb32 | CopyWholePicture);
  for (int r = 0; r < 6; ++r)
    EXPECT_EQ(0, std::memcmp(up.at(0, r, 4), down.at(0, 469 - r, 4), 64)) << r;
  EXPECT_TRUE(down.guardsIntact());
  // Row 463 = 469 - 6 lies just past the last written row and must stay untouched.
  EXPECT_EQ(*down.at(0, 463, 4), GuardedBuffer::kSentinel);
}

// YUY2 copies bytes unchanged, so it shows which luma and chroma rows land
// where: an odd first row goes alone with its own chroma row.
TEST(PixelsCopy, OddSourceRowUsesItsChromaRow) {
  TestPicture pic(16, 16, false, 5);
  PathState path(true);
  // FullPictureCopy is called directly here, so the state's tables for YUY2 are prepared first.
  PrepareColourTables(path.state, FormatYuy2);
  GuardedBuffer out(32, 8);
  const PicturePlanes planes{pic.luma(), pic.firstChroma(), pic.secondChroma()};
  // Copies 16 columns and 4 rows, starting at source row 3, into destination rows 0 to 3.
  FullPictureCopy(path.state, out.data(), 0, 0, out.pitch, planes, 0, 3, 16, 4, pic.lumaStride, pic.lumaRows,
                  FormatYuy2, nullptr, path.state.sets[SetYuy2]);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 16; c += 2) {
      const uint8_t* q = out.at(c, r, 2);
      SCOPED_TRACE(testing::Message() << "row " << r << " col " << c);
      // YUY2 byte order is Y0, U, Y1, V. Destination row r comes from source row 3 + r, and its
      // chroma from chroma row (3 + r) / 2. So row 0 uses chroma row 1 (its own) and row 1, source
      // row 4, uses chroma row 2.
      EXPECT_EQ(q[0], pic.y(c, 3 + r));
      EXPECT_EQ(q[1], pic.u(c, 3 + r));
      EXPECT_EQ(q[2], pic.y(c + 1, 3 + r));
      EXPECT_EQ(q[3], pic.v(c, 3 + r));
    }
  }
  // Only 4 rows are requested, so row 4 keeps the sentinel.
  EXPECT_EQ(*out.at(0, 4, 2), GuardedBuffer::kSentinel);
}

TEST(PixelsCopy, Yuy2AtOddXMovesToWholePairs) {
  TestPicture pic(16, 2, false, 6);
  PixelSource src = pic.source();
  for (uint32_t format : {FormatYuy2, FormatUyvy}) {
    GuardedBuffer out(64, 2);
    // x 3 splits a two-pixel pair, so the copy moves right to the next whole pair and gives up one
    // pair of width.
    PixelCopyPicture(nullptr, &src, out.data(), 64, 2, 3, 0, format | CopyWholePicture);
    // The luma byte of each 2-byte pixel comes first in YUY2 and second in UYVY.
    const int lumaAt = format == FormatYuy2 ? 0 : 1;
    EXPECT_EQ(Read(out.at(3, 0, 2), 2), 0xA5A5u);  // x 3 rounds up to 4
    // Source columns 0 to 13 land at destination columns 4 to 17.
    for (int c = 0; c < 14; ++c) EXPECT_EQ(out.at(4 + c, 1, 2)[lumaAt], pic.y(c, 1)) << c;
    EXPECT_EQ(Read(out.at(18, 0, 2), 2), 0xA5A5u);  // width 16 shrinks to 14
  }
}

// Where a destination pixel of each scale mode comes from: source column
// X / horizontal factor and a source row, or none (a row the mode leaves
// untouched).
int SourceRow(uint32_t mode, int Y, int height) {
  // Modes 1 and 4 show each source row twice: Y 0 and 1 both come from row 0.
  switch (mode) {
    case 1: case 4: return Y / 2;
    // Modes 2 and 5 fill only even destination rows; odd rows return -1 and stay untouched.
    case 2: case 5: return Y % 2 ? -1 : Y / 2;
    // Mode 6 keeps even rows one to one, but only below height / 2 * 2. With height 7 that bound
    // is 6, so row 6 is not written.
    case 6: return (Y % 2 || Y >= height / 2 * 2) ? -1 : Y;
    default: return Y;
  }
}
// Modes 3 to 5 double each column; every other mode keeps columns one to one.
int HorizontalFactor(uint32_t mode) { return mode >= 3 && mode <= 5 ? 2 : 1; }

TEST(PixelsCopy, ScaleModesPlaceRowsAndColumns) {
  // A 9 x 7 picture, so both odd sizes meet every mode.
  TestPicture pic(9, 7, false, 8);
  PixelSource src = pic.source();
  for (bool simd : {false, true}) {
    PathState path(simd);
    for (uint32_t format : {FormatRgb32, FormatRgb24, FormatRgb565}) {
      const int bpp = PixelBytesPerPixel(format);
      // 24 pixels per row leave room for the doubled width 18 at x 1.
      const int pitch = 24 * bpp;
      GuardedBuffer plain(pitch, 18);
      // Grey, because half-interlace deliberately serves row pairs 4k and
      // 4k + 2 from one chroma row; this test is about placement.
      PixelCopyPicture(&path.state, &src, plain.data(), pitch, 18, 1, 1, format | CopyGrayscale | CopyWholePicture);
      for (uint32_t mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE(testing::Message() << "format " << format << " mode " << mode << " simd " << simd);
        GuardedBuffer out(pitch, 18);
        PixelCopyPicture(&path.state, &src, out.data(), pitch, 18, 1, 1,
                         format | CopyGrayscale | Scale(mode) | CopyWholePicture);
        ASSERT_TRUE(out.guardsIntact());
        const int hf = HorizontalFactor(mode);
        // The ranges cover destination rows 1 to 17 and columns 1 to 23, which includes places no
        // mode may write.
        for (int Y = 0; Y < 17; ++Y) {
          const int sr = SourceRow(mode, Y, pic.height);
          for (int X = 0; X < 23; ++X) {
            const bool inside = sr >= 0 && sr < pic.height && X < pic.width * hf;
            // An inside pixel takes the unscaled pixel at source column X / hf and source row sr.
            // With mode 4 and X 5, Y 3 that is column 2, row 1.
            uint32_t want = inside ? Read(plain.at(1 + X / hf, 1 + sr, bpp), bpp)
                                   : Read(plain.at(23, 17, bpp), bpp);  // a sentinel pixel
            ASSERT_EQ(Read(out.at(1 + X, 1 + Y, bpp), bpp), want) << "X " << X << " Y " << Y;
          }
        }
      }
    }
  }
}

TEST(PixelsCopy, ChangedAreaCopyConvertsOnlyChangedAreasAndStrips) {
  TestPicture pic(72, 70, false, 9);
  pic.limitLuma();  // the strips may put a pixel in another converter than the whole copy
  // Clears the change map over its blocks so that only the cells set below count as changed.
  std::fill(pic.map.begin(), pic.map.begin() + pic.blockCount, 0);
  // Each map cell covers a 16 x 16 luma block, indexed by block column and block row.
  auto cell = [&](int col, int row) -> uint8_t& { return pic.map[row * pic.mapColumns + col]; };
  cell(1, 0) = 1;              // a single left-or-right area
  cell(2, 1) = cell(3, 1) = 1; // a pair converted at once
  cell(4, 2) = 1;              // the last single column
  cell(0, 3) = 1;              // only the second map row of a half-interlace band
  PixelSource src = pic.source();
  for (uint32_t mode = 0; mode < 8; ++mode) {
    for (bool simd : {false, true}) {
      PathState path(simd);
      SCOPED_TRACE(testing::Message() << "mode " << mode << " simd " << simd);
      // 160 pixels per row fit the doubled width 144 at x 2.
      const int pitch = 160 * 4;
      GuardedBuffer whole(pitch, 150), changed(pitch, 150);
      const uint32_t flags = FormatRgb32 | Scale(mode);
      // The whole copy gives the value each converted pixel must have in the changed-area copy.
      PixelCopyPicture(&path.state, &src, whole.data(), pitch, 150, 2, 1, flags | CopyWholePicture);
      PixelCopyPicture(&path.state, &src, changed.data(), pitch, 150, 2, 1, flags);
      ASSERT_TRUE(changed.guardsIntact());
      const int hf = HorizontalFactor(mode);
      const bool half = mode == 6;
      // Rows at or below `bottom` are always converted. For height 70 that is 70 & ~15 = 64; in
      // mode 6 it is (35 & ~15) * 2 = 64.
      const int bottom = ((half ? pic.height / 2 : pic.height) & ~15) * (half ? 2 : 1);
      for (int Y = 0; Y < 148; ++Y) {
        const int sr = SourceRow(mode, Y, pic.height);
        for (int X = 0; X < 157; ++X) {
          const uint32_t w = Read(whole.at(2 + X, 1 + Y, 4), 4), got = Read(changed.at(2 + X, 1 + Y, 4), 4);
          const int sc = X / hf;
          bool converted = false;
          if (sr >= 0 && sr < pic.height && sc < pic.width) {
            // The right strip (columns from 72 & ~15 = 64) and the bottom strip are converted
            // whatever the map says.
            if (sc >= (pic.width & ~15) || sr >= bottom) {
              converted = true;
            } else if (half) {
              // In half-interlace, a 32-row source band uses two map rows and is converted if
              // either is set. So cell(0, 3) alone converts source rows 32 to 63 in columns 0 to
              // 15.
              converted = cell(sc / 16, sr / 32 * 2) || cell(sc / 16, sr / 32 * 2 + 1);
            } else {
              // Otherwise each 16 x 16 block follows its own cell.
              converted = cell(sc / 16, sr / 16);
            }
          }
          // Pixels that were not converted keep the sentinel word.
          ASSERT_EQ(got, converted ? w : 0xA5A5A5A5u) << "X " << X << " Y " << Y;
        }
      }
    }
  }
}

// Revisions f and g store the blue-difference plane first; with the
// exchange flag they convert to the same pixels as the newest revision.
TEST(PixelsCopy, OldestRevisionConvertsLikeTheNewest) {
  // The same seed gives both pictures identical planes before the chroma exchange below.
  TestPicture newest(40, 18, false, 10), oldest(40, 18, false, 10);
  // The difference between the two chroma pointers is the size of one chroma plane; the two memcpy
  // calls swap the planes in `oldest`.
  std::memcpy(oldest.firstChroma(), newest.secondChroma(), oldest.secondChroma() - oldest.firstChroma());
  std::memcpy(oldest.secondChroma(), newest.firstChroma(), oldest.secondChroma() - oldest.firstChroma());
  // Only `oldest` is opened with CopySwapChroma, which must undo the swap.
  PixelSource a = newest.source(), b = oldest.source(CopySwapChroma);
  for (bool simd : {false, true}) {
    PathState path(simd);
    for (uint32_t format : {FormatRgb32, FormatRgb565, FormatRgb24, FormatYuy2, FormatUyvy, FormatYv12}) {
      for (uint32_t mode : {0u, 4u}) {
        SCOPED_TRACE(testing::Message() << "format " << format << " mode " << mode << " simd " << simd);
        // 54 = 36 * 3 / 2 rows, room for YV12's two chroma planes after the 36 luma rows.
        GuardedBuffer want(320, 54), got(320, 54);
        // Without CopyWholePicture this is a changed-area copy. The map starts with every block
        // set, so every block is converted.
        PixelCopyPicture(&path.state, &a, want.data(), 320, 36, 0, 0, format | Scale(mode));
        PixelCopyPicture(&path.state, &b, got.data(), 320, 36, 0, 0, format | Scale(mode));
        // Whole buffers are compared, guard bytes included.
        EXPECT_EQ(want.bytes, got.bytes);
        // Guards against both copies writing nothing and still comparing equal.
        EXPECT_NE(Read(want.at(0, 0, 1), 4), 0xA5A5A5A5u);
      }
    }
  }
}

TEST(PixelsCopy, PlanarCopyWritesYThenVThenU) {
  TestPicture pic(16, 8, false, 11);
  PixelSource src = pic.source();
  // The destination is larger than the 16 x 8 picture, so the copy at (2, 2) leaves margins to
  // check.
  const int pitch = 20, height = 10;
  for (bool grey : {false, true}) {
    for (int sign : {1, -1}) {
      // 15 = 10 * 3 / 2 rows: the luma plane followed by two half-size chroma planes.
      GuardedBuffer out(pitch, height * 3 / 2);
      PixelCopyPicture(nullptr, &src, out.data(), sign * pitch, height, 2, 2,
                       FormatYv12 | (grey ? CopyGrayscale : 0));
      ASSERT_TRUE(out.guardsIntact());
      auto row = [&](int plane, int r) {
        // plane 0: Y (height rows), 1: V, 2: U (height / 2 rows each, pitch / 2).
        const int rows = plane ? height / 2 : height, step = plane ? pitch / 2 : pitch;
        const int base = plane == 0 ? 0 : pitch * height + (plane == 2 ? step * rows : 0);
        // With a negative pitch the rows of each plane are counted from that plane's last row.
        return out.data() + base + step * (sign > 0 ? r : rows - 1 - r);
      };
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(row(0, 2 + r)[2 + c], pic.y(c, r)) << sign;
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 8; ++c) {
          // Chroma goes to half the position, (1 + c, 1 + r), one sample per 2 x 2 luma block;
          // grey copies write 128.
          ASSERT_EQ(row(1, 1 + r)[1 + c], grey ? 128 : pic.v(2 * c, 2 * r));
          ASSERT_EQ(row(2, 1 + r)[1 + c], grey ? 128 : pic.u(2 * c, 2 * r));
        }
      }
      // The row above the luma and the row above the chroma stay untouched.
      EXPECT_EQ(row(0, 1)[2], GuardedBuffer::kSentinel);
      EXPECT_EQ(row(1, 0)[1], GuardedBuffer::kSentinel);
    }
  }
}

// Both line-doubling strategies, and the fall-back when the scratch rows
// cannot be allocated, write the same rows.
TEST(PixelsCopy, LineDoublingStrategiesAgree) {
  // 45 x 13, an odd size in both directions for the doubling modes 1 and 4.
  TestPicture pic(45, 13, false, 12);
  PixelSource src = pic.source();
  for (uint32_t mode : {1u, 4u}) {
    // Plain path with timing off, giving the expected bytes.
    PathState fixed(false);
    GuardedBuffer want(400, 28);
    PixelCopyPicture(&fixed.state, &src, want.data(), 400, 28, 1, 0, FormatRgb24 | Scale(mode) | CopyWholePicture);

    // A state from PixelCopyStateCreate, so its scratch pointer can be checked after the failed
    // allocation.
    PixelCopyState* starved = PixelCopyStateCreate();
    PixelCopyStateUseSimd(*starved, nullptr);
    {
      // While this allocator is active, the scratch rows cannot be allocated and the copy must
      // fall back to converting twice.
      FailingAllocator failing(1, true);
      GuardedBuffer got(400, 28);
      PixelCopyPicture(starved, &src, got.data(), 400, 28, 1, 0, FormatRgb24 | Scale(mode) | CopyWholePicture);
      EXPECT_EQ(want.bytes, got.bytes) << "convert twice, mode " << mode;
      // The failed allocation leaves no scratch rows behind.
      EXPECT_EQ(starved->scratch, nullptr);
    }
    PixelCopyStateDestroy(starved);

    // With timing the choice alternates strategies pair by pair while it measures.
    PixelCopyState timed;
    PixelCopyStateUseSimd(timed, nullptr);
    // Three copies, so more than one strategy gets measured and every one of them is checked.
    for (int copy = 0; copy < 3; ++copy) {
      GuardedBuffer got(400, 28);
      PixelCopyPicture(&timed, &src, got.data(), 400, 28, 1, 0, FormatRgb24 | Scale(mode) | CopyWholePicture);
      EXPECT_EQ(want.bytes, got.bytes) << "timed, mode " << mode << " copy " << copy;
    }
    // Index 0 holds mode 1 and index 2 holds mode 4. After the timed copies the word for this set
    // and mode is no longer zero.
    EXPECT_NE(timed.doublingChoice[SetRgb24A][2 * (mode == 4)], 0u);
  }
}

// A decided alignment choice is measured again after about 0x2000 / 4 rows.
TEST(PixelsCopy, DecidedAlignmentChoiceExpires) {
  TestPicture pic(40, 100, false, 13);
  PixelSource src = pic.source();
  PathState path(false);
  uint32_t& word = path.state.alignChoice[SetRgb32A][0];
  // Bit 0 set marks the choice as decided.
  word = 3;  // decided: source lead
  GuardedBuffer out(200 * 4, 100);
  PixelCopyPicture(&path.state, &src, out.data(), 800, 100, 1, 0, FormatRgb32 | CopyWholePicture);
  // One copy of 100 rows adds 400, that is 4 per row.
  EXPECT_EQ(word, 3u + 400u);
  // Together with the first copy, 21 copies add 8400, more than 0x2000, so the decided choice
  // expires.
  for (int i = 0; i < 20; ++i)
    PixelCopyPicture(&path.state, &src, out.data(), 800, 100, 1, 0, FormatRgb32 | CopyWholePicture);
  EXPECT_EQ(word & 1, 0u);  // undecided again
}

}  // namespace
