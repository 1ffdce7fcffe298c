// Every SIMD bulk converter against the plain reference of the same
// arithmetic, byte for byte, guard bytes included; then whole copies
// through the engines with SIMD and reference bulk converters.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "picture.h"
#include "pixels/engine.h"
#include "platform/platform.h"

namespace {

// Keeps only the converters the CPU supports and that this build provides; on other targets the
// list is empty and the comparison tests are skipped.
std::vector<const SimdBulkTable*> SimdTables() {
  std::vector<const SimdBulkTable*> tables;
  const uint32_t cpu = PlatformCpuFeaturesDetected();
  if ((cpu & CpuSse2) && PixelBulkSse2()) tables.push_back(PixelBulkSse2());
  if ((cpu & CpuAvx2) && PixelBulkAvx2()) tables.push_back(PixelBulkAvx2());
  return tables;
}

// Output bytes of one run and the context as the converter left it, with destination pointers
// turned into offsets.
struct BulkRun {
  std::vector<uint8_t> out;
  CopyContext after;
};

// Runs one bulk converter over a row pair whose destination starts
// `misalign` bytes past an aligned block, with guards around both rows.
BulkRun RunBulk(BulkConverter bulk, int groups, int bytesOut, int misalign, const std::vector<uint8_t>& src,
                const PackTables& pack) {
  BulkRun run;
  // 64 bytes of guard follow each destination row.
  const int rowSpan = bytesOut + 64;
  run.out.assign(2 * rowSpan + 64, 0x5A);
  CopyContext c{};
  // 32 guard bytes come before row 0 and `misalign` shifts its start; the second row starts one
  // rowSpan later.
  c.dest[0] = run.out.data() + 32 + misalign;
  c.dest[1] = c.dest[0] + rowSpan;
  // Each source array holds 4 pixels per group plus 32 spare bytes; the six arrays lie one after
  // another in `src`.
  const int n = groups * 4 + 32;
  c.luma[0] = src.data();
  c.luma[1] = src.data() + n;
  c.alpha[0] = src.data() + 2 * n;
  c.alpha[1] = src.data() + 3 * n;
  c.u = src.data() + 4 * n;
  c.v = src.data() + 5 * n;
  c.pitch = 0;
  c.colour = &PixelColourTables();
  c.pack = &pack;
  // The converter advances the context's pointers over what it converts.
  bulk(c, groups);
  run.after = c;
  // Offsets instead of pointers, because the two runs write different buffers.
  run.after.dest[0] = reinterpret_cast<uint8_t*>(c.dest[0] - run.out.data());
  run.after.dest[1] = reinterpret_cast<uint8_t*>(c.dest[1] - run.out.data());
  return run;
}

TEST(PixelsSimd, BulkConvertersEqualTheReference) {
  const auto tables = SimdTables();
  if (tables.empty()) GTEST_SKIP() << "no SIMD converters on this target";
  std::mt19937 rng(2024);
  // Group counts on both sides of 4, 8, 16 and 32, so partial blocks are converted too.
  const int groupCounts[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33};
  for (const SimdBulkTable* simd : tables) {
    for (int format = 1; format <= 14; ++format) {
      PackTables pack;
      PackTablesPrepare(pack, format);
      for (bool alpha : {false, true}) {
        // The converter set depends on the format and on whether alpha is present.
        const int set = PixelSetForFormat(format, alpha);
        for (int doubled = 0; doubled < 2; ++doubled) {
          for (int variant = 0; variant < kBulkVariants; ++variant) {
            for (int groups : groupCounts) {
              // A random destination offset of 0 to 3 bytes.
              const int misalign = static_cast<int>(rng() % 4);
              const int n = groups * 4 + 32;
              std::vector<uint8_t> src(6 * n);
              for (auto& b : src) b = static_cast<uint8_t>(rng());
              // Extremes that exercise the limits: black, super-white, chroma ends.
              src[0] = 0, src[1] = 255, src[2] = 16, src[3] = 235;
              // Chroma lies at 4n (U) and 5n (V); the first two samples take both ends of the
              // range in opposite order.
              src[4 * n] = 0, src[5 * n] = 255, src[4 * n + 1] = 255, src[5 * n + 1] = 0;
              // Pixels times bytes per pixel, doubled for the doubling converters. For example, 3
              // groups at 4 bytes doubled give 3 * 4 * 4 * 2 = 96 bytes.
              const int bytesOut = groups * 4 * kSetInfo[set].bytesPerPixel * (doubled ? 2 : 1);
              SCOPED_TRACE(testing::Message() << simd->name << " format " << format << " alpha " << alpha
                                              << " doubled " << doubled << " variant " << variant << " groups "
                                              << groups << " misalign " << misalign);
              BulkRun want = RunBulk(PixelBulkReference().bulk[set][doubled][variant], groups, bytesOut, misalign,
                                     src, pack);
              BulkRun got = RunBulk(simd->bulk[set][doubled][variant], groups, bytesOut, misalign, src, pack);
              // Whole buffers, guards included, so a stray write shows here.
              ASSERT_EQ(want.out, got.out);
              for (int r = 0; r < 2; ++r) {
                // Both converters must also advance each pointer by the same amount.
                ASSERT_EQ(want.after.dest[r], got.after.dest[r]);
                ASSERT_EQ(want.after.luma[r], got.after.luma[r]);
              }
              ASSERT_EQ(want.after.u, got.after.u);
              ASSERT_EQ(want.after.v, got.after.v);
              ASSERT_EQ(want.after.alpha[0], got.after.alpha[0]);
            }
          }
        }
      }
    }
  }
}

// The reference bulk converters advance exactly over what they convert and
// write nothing outside it.
TEST(PixelsSimd, ReferenceWritesOnlyItsPixels) {
  PackTables pack;
  PackTablesPrepare(pack, FormatRgb565);
  // 40 = 2 * 4 + 32, the array size for 2 groups.
  std::vector<uint8_t> src(6 * 40, 200);
  for (int set = 0; set < kConverterSetCount; ++set) {
    for (int doubled = 0; doubled < 2; ++doubled) {
      const int bytesOut = 8 * kSetInfo[set].bytesPerPixel * (doubled ? 2 : 1);
      BulkRun run = RunBulk(PixelBulkReference().bulk[set][doubled][BulkEven], 2, bytesOut, 1, src, pack);
      const int rowSpan = bytesOut + 64;
      // Row 0 started at 32 + 1 = 33 and must end exactly bytesOut later.
      EXPECT_EQ(reinterpret_cast<intptr_t>(run.after.dest[0]), 33 + bytesOut) << set;
      EXPECT_EQ(reinterpret_cast<intptr_t>(run.after.dest[1]), 33 + rowSpan + bytesOut) << set;
      // The byte just before row 0 and the bytes just after each row must keep their fill.
      EXPECT_EQ(run.out[32], 0x5A) << set;
      EXPECT_EQ(run.out[33 + bytesOut], 0x5A) << set;
      EXPECT_EQ(run.out[33 + rowSpan + bytesOut], 0x5A) << set;
    }
  }
}

// Whole and changed-area copies through the engines, with the SIMD bulk
// converters and with the reference ones: every format, scale mode, grey,
// odd sizes and positions, destination misalignment.
TEST(PixelsSimd, EngineCopiesEqualTheReference) {
  const auto tables = SimdTables();
  if (tables.empty()) GTEST_SKIP() << "no SIMD converters on this target";
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{37, 21}, {48, 34}, {5, 3}, {70, 17}};
  // The reference state runs the same engine with the reference bulk converters, so any difference
  // comes from the SIMD code.
  PixelCopyState reference;
  PixelCopyStateUseSimd(reference, &PixelBulkReference());
  PixelCopyStateSetTiming(reference, false);
  std::mt19937 rng(7);
  for (const SimdBulkTable* simd : tables) {
    PixelCopyState state;
    PixelCopyStateUseSimd(state, simd);
    PixelCopyStateSetTiming(state, false);
    for (const Size& size : sizes) {
      TestPicture pic(size.w, size.h, true, rng());
      // About a third of the blocks are marked changed.
      for (int i = 0; i < pic.blockCount; ++i) pic.map[i] = rng() % 3 == 0;
      for (uint32_t format = 1; format <= 15; ++format) {
        for (uint32_t mode = 0; mode < 8; ++mode) {
          for (uint32_t grey : {0u, CopyGrayscale}) {
            for (uint32_t whole : {0u, CopyWholePicture}) {
              const int x = static_cast<int>(rng() % 4), y = static_cast<int>(rng() % 2);
              const int misalign = static_cast<int>(rng() % 4);
              const int bpp = PixelBytesPerPixel(format);
              // Twice the width for doubled columns plus 8 spare pixels; the extra 3 bytes shift
              // the start of each row against alignment.
              const int pitch = (2 * size.w + 8) * bpp + 3;
              // Twice the height for doubled rows plus 4 spare rows.
              const int rows = 2 * size.h + 4;
              const uint32_t flags = format | grey | whole | Scale(mode);
              SCOPED_TRACE(testing::Message() << simd->name << " " << size.w << "x" << size.h << " format "
                                              << format << " mode " << mode << " grey " << grey << " whole "
                                              << whole << " x " << x << " y " << y << " misalign " << misalign);
              PixelSource src = pic.source();
              // Twice the rows, so chroma planes and rows past the destination height also fall
              // inside the compared buffers.
              GuardedBuffer want(pitch, rows * 2, misalign), got(pitch, rows * 2, misalign);
              ASSERT_EQ(PixelCopyPicture(&reference, &src, want.data(), pitch, rows, x, y, flags), 1);
              ASSERT_EQ(PixelCopyPicture(&state, &src, got.data(), pitch, rows, x, y, flags), 1);
              ASSERT_TRUE(got.guardsIntact());
              // Identical bytes everywhere, guards included.
              ASSERT_EQ(want.bytes, got.bytes);
            }
          }
        }
      }
    }
  }
}

}  // namespace
