// The container: refusals with their exact texts, accepted revisions and
// the flags they imply, geometry, and the derived values.
#include <gtest/gtest.h>

#include <functional>

#include "tests/movie/test_util.h"

namespace {

struct Refusal {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;
  const char* text;
};

class ContainerRefusal : public ::testing::TestWithParam<Refusal> {};

// Builds a one-track movie of four frames, only the first a key frame, with packets of 60, 70, 80
// and 90 bytes, then applies one damage. The open must return null, report the exact text, and
// leave no allocated block and no open file behind, so every refusal path has to release what it
// took before failing.
TEST_P(ContainerRefusal, RefusedWithExactTextAndNothingLeaks) {
  VxmBuilder b;
  b.tracks.push_back(VxmTrackSpec{});
  for (int i = 0; i < 4; ++i) b.addFrame(i == 0, 60 + 10 * i);
  std::vector<uint8_t> file = b.build();
  GetParam().damage(file);
  MemoryFiles files;
  files.add("m.vxm", file);
  // Constructed after the file is built and registered, so only the blocks that MovieOpen itself
  // takes and keeps are counted.
  FailingAllocator counting;  // never fails; counts live blocks
  EXPECT_EQ(MovieOpen("m.vxm", 0), nullptr);
  EXPECT_STREQ(MovieGetLastError(), GetParam().text);
  EXPECT_EQ(counting.liveBlocks(), 0);
  EXPECT_EQ(files.openFiles(), 0);
}

// Index entry i of the fixture (one track): at 44 + 12 + 4 i.
constexpr size_t kEntry0 = 56;

// The last lambda names each instance after Refusal::name. Index offsets count from kEntry0 in
// steps of 4, so kEntry0 + 16 is the fifth entry, the end of the fourth packet. Several different
// damages share one text, for example all four magic and length refusals report "Not a Vexo file."
INSTANTIATE_TEST_SUITE_P(
    Table, ContainerRefusal,
    ::testing::Values(
        Refusal{"RevisionE", [](auto& f) { f[3] = 'e'; }, "Not a Vexo file."},
        Refusal{"RevisionJ", [](auto& f) { f[3] = 'j'; }, "Not a Vexo file."},
        Refusal{"LowerCaseMagic", [](auto& f) { f[0] = 'v'; }, "Not a Vexo file."},
        Refusal{"ShorterThanHeader", [](auto& f) { f.resize(30); }, "Not a Vexo file."},
        Refusal{"NoFrames", [](auto& f) { VxmPut32(f, kVxmFrameCount, 0); },
                "The file doesn't contain any compressed frames yet."},
        Refusal{"ZeroRateNumerator", [](auto& f) { VxmPut32(f, kVxmRateNumerator, 0); },
                "The movie's frame rate is zero."},
        Refusal{"ZeroRateDenominator", [](auto& f) { VxmPut32(f, kVxmRateDenominator, 0); },
                "The movie's frame rate is zero."},
        Refusal{"IndexShorterThanFrames", [](auto& f) { VxmPut32(f, kVxmIndexCount, 3); },
                "The frame index describes fewer frames than the movie has."},
        Refusal{"ZeroWidth", [](auto& f) { VxmPut32(f, kVxmWidth, 0); }, "The movie's picture size is not supported."},
        Refusal{"HugeHeight", [](auto& f) { VxmPut32(f, kVxmHeight, 70000); },
                "The movie's picture size is not supported."},
        Refusal{"TracksPastEnd", [](auto& f) { VxmPut32(f, kVxmTrackCount, 100000); },
                "The movie's tables run past its end."},
        Refusal{"FileShorterThanTables", [](auto& f) { f.resize(60); }, "The file is shorter than the movie it holds."},
        // A few bytes cannot ask for a large packet buffer.
        Refusal{"LargestFrameBeyondTheFile", [](auto& f) {
                  // The stated size is checked against the real file length before any buffer
                  // sized by the largest frame is taken.
                  VxmPut32(f, kVxmSizeMinus8, 1u << 30);  // states a gigabyte in a few hundred bytes
                  // Half the stated size, so the largest frame alone does not exceed the movie and
                  // only the length check can refuse it.
                  VxmPut32(f, kVxmLargestFrame, 1u << 29);
                },
                "The file is shorter than the movie it holds."},
        Refusal{"LargestFrameBeyondTheMovie",
                [](auto& f) {
                  // A largest frame equal to the stated size is already refused.
                  VxmPut32(f, kVxmLargestFrame, VxmGet32(f, kVxmSizeMinus8));
                  // Padding by 64 bytes lets the file-length check pass, so the refusal comes from
                  // the largest-frame check and not from the length.
                  f.resize(f.size() + 64);
                },
                "The movie's largest frame size is larger than the movie."},
        Refusal{"IndexDecreases",
                [](auto& f) { VxmPut32(f, kEntry0 + 8, VxmGet32(f, kEntry0 + 4) - 2); },
                "The frame index is out of order."},
        Refusal{"FirstPacketInsideIndex", [](auto& f) { VxmPut32(f, kEntry0, 1); },
                "The frame index is out of order."},
        Refusal{"IndexPastEnd",
                [](auto& f) { VxmPut32(f, kEntry0 + 16, VxmGet32(f, kEntry0 + 16) + 2); },
                "The frame index runs past the end of the movie."},
        Refusal{"PacketLargerThanLargest",
                [](auto& f) { VxmPut32(f, kVxmLargestFrame, VxmGet32(f, kVxmLargestFrame) - 2); },
                "A frame is larger than the movie's largest frame size."},
        Refusal{"PlayableTrackRateZero", [](auto& f) { VxmPut32(f, 48, 0x8000'0000u); },
                "A playable sound track has a sample rate of zero."}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST(Container, MissingFileAndCustomOpenerFailure) {
  MemoryFiles files;
  // Nothing is registered under this name, so the default opener fails with the generic text.
  EXPECT_EQ(MovieOpen("absent.vxm", 0), nullptr);
  EXPECT_STREQ(MovieGetLastError(), "Error opening file.");
  // An opener that sets its own text keeps it; the opener is forgotten after one use.
  MovieSetChannelOpener([](MovieReader*, const void*, uint32_t) {
    MovieSetLastError("custom failure");
    return 0;
  });
  // OpenCustomReader routes the open through the installed opener; the text that opener set is
  // kept rather than replaced by the generic one.
  EXPECT_EQ(MovieOpen("absent.vxm", OpenCustomReader), nullptr);
  EXPECT_STREQ(MovieGetLastError(), "custom failure");
  // The same flag again finds no opener installed, so the open falls back and reports the generic
  // text for the missing file.
  EXPECT_EQ(MovieOpen("absent.vxm", OpenCustomReader), nullptr);
  EXPECT_STREQ(MovieGetLastError(), "Error opening file.");
}

TEST(Container, SilentTrackWithZeroRateIsAccepted) {
  VxmBuilder b;
  b.tracks.push_back(VxmTrackSpec{100, 0, 7});  // not playable: its rate is never used
  b.addFrame(true, 50);
  const auto file = b.build();
  MovieHolder m(MovieOpen(file.data(), OpenFromMemory));
  ASSERT_NE(m.get(), nullptr) << MovieGetLastError();
}

// Revisions 'f' and 'g' set both layout flags, 'h' only the old plane layout and 'i' neither.
TEST(Container, RevisionsSetLayoutFlags) {
  struct Case {
    char revision;
    uint32_t flags;
  };
  for (const Case c : {Case{'f', OpenOldPlaneLayout | OpenOldestRevision}, Case{'g', OpenOldPlaneLayout | OpenOldestRevision},
                       Case{'h', OpenOldPlaneLayout}, Case{'i', 0}}) {
    VxmBuilder b;
    b.revision = c.revision;
    b.addFrame(true, 40);
    const auto file = b.build();
    MovieHolder m(MovieOpen(file.data(), OpenFromMemory));
    ASSERT_NE(m.get(), nullptr) << c.revision;
    // Masking to the two layout bits keeps any other flags the open sets from affecting the
    // comparison.
    EXPECT_EQ(m->openFlags & (OpenOldPlaneLayout | OpenOldestRevision), c.flags) << c.revision;
  }
}

// Sizes round up to whole 16-pixel blocks and chroma is half of luma each way. For 224 x 252, luma
// rows 252 round to 256 and chroma rows to 128, giving 14 block columns and 14 * 16 = 224 blocks.
// For 1 x 1, one block gives strides of 16 and 8.
TEST(Container, GeometryOfKnownSizes) {
  struct Case {
    uint32_t w, h, chromaStride, lumaStride, chromaRows, lumaRows, blockColumns, blockCount;
  };
  for (const Case c : {Case{720, 480, 360, 720, 240, 480, 45, 1350}, Case{224, 252, 112, 224, 128, 256, 14, 224},
                       Case{1, 1, 8, 16, 8, 16, 1, 1}, Case{40, 17, 24, 48, 16, 32, 3, 6}}) {
    const auto file = VxmSimpleMovie(1, 40, c.w, c.h);
    MovieHolder m(MovieOpen(file.data(), OpenFromMemory));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(m->chromaStride, c.chromaStride) << c.w;
    EXPECT_EQ(m->lumaStride, c.lumaStride) << c.w;
    EXPECT_EQ(m->chromaRows, c.chromaRows) << c.h;
    EXPECT_EQ(m->lumaRows, c.lumaRows) << c.h;
    EXPECT_EQ(m->blockColumns, c.blockColumns) << c.w;
    EXPECT_EQ(m->blockCount, c.blockCount) << c.w << "x" << c.h;
    // The change map holds one more entry just past the last block, and that entry is zero after
    // opening.
    EXPECT_EQ(m->changeMap[m->blockCount], 0);
  }
}

// Index of four entries built by hand: raw values, key bits included.
MovieHeader HeaderFor(uint32_t frames, uint32_t num, uint32_t den, uint32_t sizeMinus8) {
  // Value-initialized so every field not set below is zero.
  MovieHeader h{};
  h.magic = kMagicRevisionI;
  // Equal counts give an index that describes exactly the frames, one entry more than frames.
  h.frameCount = h.indexCount = frames;
  h.rateNumerator = num;
  h.rateDenominator = den;
  h.sizeMinus8 = sizeMinus8;
  return h;
}

// The odd first entry marks frame 0 as the only key frame. The average rate is 1200 bytes * 5 / (2
// * 6 frames) = 500, and 1200 / 6 gives the 200-byte average frame.
TEST(Container, PeakOneSecondDataAndAverages) {
  // Rate 2.5 rounds to 3 frames per second: runs of 3 packets.
  const uint32_t index[] = {101, 200, 400, 1000, 1100, 1300, 1308};
  const MovieHeader h = HeaderFor(6, 5, 2, 1300);
  const MovieDerived d = MovieDeriveValues(h, index);
  // entry[i+3] - entry[i] for i = 0..2: 899, 900, 900: the first largest at i = 1.
  EXPECT_EQ(d.peakOneSecondBytes, 900u);
  EXPECT_EQ(d.peakFrame, 1u);
  EXPECT_EQ(d.frameDataBytes, 1200u);
  EXPECT_EQ(d.averageDataRate, 1200u * 5 / (2 * 6));
  EXPECT_EQ(d.averageFrameSize, 200u);
  EXPECT_FALSE(d.keyFramesOnly);
  EXPECT_EQ(d.keyFrameCount, 1u);
}

TEST(Container, ShortMovieUsesAverageForPeak) {
  // The closing card: one frame at 10 fps, entries 53 and 14848.
  const uint32_t card[] = {53, 14848};
  // With a single frame, the one packet span times the rate becomes the peak: (14848 - 53) * 10 =
  // 147950. The odd entry makes that frame a key frame, so the movie is key frames only.
  const MovieDerived d = MovieDeriveValues(HeaderFor(1, 10, 1, 14840), card);
  EXPECT_EQ(d.peakOneSecondBytes, (14848u - 53u) * 10u);
  EXPECT_EQ(d.peakFrame, 0u);
  EXPECT_TRUE(d.keyFramesOnly);
  // Fewer frames than one second's worth (3 frames at 25 fps).
  const uint32_t shortIndex[] = {61, 160, 260, 360};
  const MovieDerived s = MovieDeriveValues(HeaderFor(3, 25, 1, 352), shortIndex);
  // The span 360 - 61 = 299 is scaled by 25 / 3 in 64 bits: 7475 / 3 truncates to 2491.
  EXPECT_EQ(s.peakOneSecondBytes, uint32_t(uint64_t(360 - 61) * 25 / 3));
}

TEST(Container, SilentMovieIndexStartsAfterHeader) {
  const auto file = VxmSimpleMovie(2);
  // With no tracks the index begins at offset 44; two frames need three entries, so the first
  // packet sits at 56 once its key bit is masked off.
  EXPECT_EQ(VxmGet32(file, 44) & ~1u, 44u + 4 * 3 + 0u);  // first packet right after three entries
  MovieHolder m(MovieOpen(file.data(), OpenFromMemory));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(m->frameIndex, reinterpret_cast<const uint32_t*>(file.data() + 44));
  // A movie without tracks has no sound track and no requested track, both -1.
  EXPECT_EQ(m->soundTrack, -1);
  EXPECT_EQ(m->requestedTrack, -1);
}

}  // namespace
