// Opening and closing: sources, preload, pending values, scaling, grouped
// memory and the failure paths releasing everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tests/movie/test_util.h"

namespace {

TEST(Open, MemorySourceIsUsedInPlaceAndNeverFreed) {
  const auto file = VxmSimpleMovie(3, 120);
  // Counting starts before the open so that both the open and the close at the end of the inner
  // scope are covered by the check below.
  FailingAllocator counting;
  {
    MovieHolder m(MovieOpen(file.data(), OpenFromMemory));
    ASSERT_NE(m.get(), nullptr);
    // The index and the preloaded data are pointers into the caller's vector, not copies, which is
    // why closing frees nothing from the source.
    EXPECT_EQ(m->frameIndex, reinterpret_cast<const uint32_t*>(file.data() + 44));
    EXPECT_EQ(m->preloadedData, file.data() + (VxmGet32(file, 44) & ~1u));
    EXPECT_EQ(m->readThread, nullptr);  // nothing to read in the background
    // The open leaves frame 1 loaded, so the first MovieNextFrame moves to frame 2.
    EXPECT_EQ(m->currentFrame, 1);
    EXPECT_EQ(m->packet, m->preloadedData);  // frame 1 points into the source
    MovieNextFrame(m.get());
    EXPECT_EQ(LoadedPacket(m.get()), PacketOf(file, 2));
  }
  EXPECT_EQ(counting.liveBlocks(), 0);
}

TEST(Open, PreloadByFlagOrByNineTenthsClosesTheChannel) {
  const auto file = VxmSimpleMovie(6, 3000);
  struct Case {
    uint32_t flags;
    int32_t pendingBuffer;
    bool preload;
  };
  // Computed in 64 bits: nine tenths of the file size less 8. A pending buffer of this size turns
  // the open into a preload, while 4096 keeps a buffered channel.
  const uint32_t nineTenths = uint32_t(uint64_t(file.size() - 8) * 9 / 10);
  for (const Case c : {Case{OpenPreload, -1, true}, Case{OpenReadBufferSize, int32_t(nineTenths), true},
                       Case{OpenReadBufferSize, 4096, false}}) {
    MemoryFiles files;
    files.add("m.vxm", file);
    // The pending buffer size is consumed by the next open, so it is set again for each case.
    MovieSetOpenBufferSize(c.pendingBuffer);
    MovieHolder m(MovieOpen("m.vxm", c.flags | OpenNoReadThread));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ((m->openFlags & OpenPreload) != 0, c.preload) << c.pendingBuffer;
    // A preload reads the whole movie and closes the channel, so no file remains open; a buffered
    // movie keeps its one file.
    EXPECT_EQ(files.openFiles(), c.preload ? 0 : 1);
    MovieSummary s;
    MovieGetSummary(m.get(), &s);
    // The summary reports no input buffer for a preloaded movie, otherwise the pending buffer
    // size.
    EXPECT_EQ(s.inputBufferSize, c.preload ? 0u : 4096u);
    for (uint32_t n = 1; n <= 6; ++n) {
      EXPECT_EQ(LoadedPacket(m.get()), PacketOf(file, n)) << n;
      MovieNextFrame(m.get());
    }
  }
}

TEST(Open, KeyFramesOnlyKeepOnePicture) {
  VxmBuilder keys, mixed;
  for (int i = 0; i < 3; ++i) keys.addFrame(true, 80), mixed.addFrame(i == 0, 80);
  const auto a = keys.build(), b = mixed.build();
  MovieHolder k(MovieOpen(a.data(), OpenFromMemory));
  MovieHolder x(MovieOpen(b.data(), OpenFromMemory));
  ASSERT_TRUE(k.get() && x.get());
  // A movie of key frames only shares one picture for both buffers, while one with delta frames
  // needs a second picture to predict from.
  EXPECT_EQ(k->pictureBuffers[0], k->pictureBuffers[1]);
  EXPECT_NE(x->pictureBuffers[0], x->pictureBuffers[1]);
  // One luma plane plus two chroma planes a quarter its size each, that is 1.5 times the luma
  // plane.
  const uint32_t picture = x->lumaStride * x->lumaRows * 3 / 2;
  // Pieces are staggered by up to 31 * 32 bytes each.
  EXPECT_GE(x->memoryTotal - k->memoryTotal, picture);
  EXPECT_LE(x->memoryTotal - k->memoryTotal, picture + 32 * 31);
}

TEST(Open, ScalingModeTable) {
  struct Case {
    uint32_t caller, header, mode, width, height;
  };
  // The caller's mode sits in the flags from bit 28 and the header's mode in the video flags at
  // the same bits. A caller mode of 0 takes the header's mode and 7 forces 0. Modes 1 and 2 double
  // the height of the 64 x 48 source, 3 doubles the width, 4 and 5 double both and 6 neither.
  for (const Case c : {Case{0, 0, 0, 64, 48}, Case{0, 4, 4, 128, 96}, Case{1, 4, 1, 64, 96}, Case{2, 0, 2, 64, 96},
                       Case{3, 0, 3, 128, 48}, Case{5, 0, 5, 128, 96}, Case{6, 0, 6, 64, 48},
                       Case{7, 4, 0, 64, 48}}) {
    VxmBuilder b;
    b.videoFlags = c.header << 28;
    b.addFrame(true, 40);
    const auto file = b.build();
    MovieHolder m(MovieOpen(file.data(), OpenFromMemory | (c.caller << 28)));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(m->openFlags >> 28, c.mode) << c.caller << "/" << c.header;
    EXPECT_EQ(m->width, c.width) << c.caller << "/" << c.header;
    EXPECT_EQ(m->height, c.height) << c.caller << "/" << c.header;
    EXPECT_EQ(m->sourceWidth, 64u);
  }
}

TEST(Open, AlphaAndGrayscaleFlagsFollowTheHeader) {
  VxmBuilder b;
  b.videoFlags = kVideoGrayscale;
  b.addFrame(true, 40);
  auto file = b.build();
  MovieHolder grey(MovieOpen(file.data(), OpenFromMemory | OpenAlpha));
  ASSERT_NE(grey.get(), nullptr);
  EXPECT_NE(grey->openFlags & OpenGrayscale, 0u);
  // OpenAlpha is dropped when the header marks no alpha plane, and no alpha buffers are allocated.
  EXPECT_EQ(grey->openFlags & OpenAlpha, 0u);  // no alpha plane in the movie
  EXPECT_EQ(grey->alphaBuffers[0], nullptr);
  // Rewriting the video flags in place and opening again shows that the alpha flag follows the
  // header of each open.
  VxmPut32(file, kVxmVideoFlags, kVideoAlpha);
  MovieHolder alpha(MovieOpen(file.data(), OpenFromMemory | OpenAlpha));
  ASSERT_NE(alpha.get(), nullptr);
  EXPECT_NE(alpha->openFlags & OpenAlpha, 0u);
  EXPECT_NE(alpha->alphaBuffers[0], nullptr);
}

TEST(Open, PendingValuesApplyOnceWhenAskedFor) {
  const auto file = VxmSimpleMovie(2);
  MovieSetOpenRate(12, 1);
  // Without OpenRateOverride the header's rate of 25 is used and the pending rate remains for a
  // later open.
  MovieHolder plain(MovieOpen(file.data(), OpenFromMemory));  // flag absent: pending stays
  EXPECT_EQ(plain->rateNumerator, 25u);
  MovieHolder over(MovieOpen(file.data(), OpenFromMemory | OpenRateOverride));
  EXPECT_EQ(over->rateNumerator, 12u);
  EXPECT_EQ(over->fileRateNumerator, 25u);
  // The resync threshold is 2000 divided by the rate in use: 2000 / 12 = 166 here, and 2000 / 25 =
  // 80 with the header's rate.
  EXPECT_EQ(over->resyncThreshold, 2000u / 12);
  MovieHolder again(MovieOpen(file.data(), OpenFromMemory | OpenRateOverride));  // reset after use
  EXPECT_EQ(again->rateNumerator, 25u);
  EXPECT_EQ(again->resyncThreshold, 80u);

  MovieSetOpenRate(0, 1);  // as fast as possible
  MovieHolder fast(MovieOpen(file.data(), OpenFromMemory | OpenRateOverride));
  EXPECT_EQ(fast->rateNumerator, 0u);
  // A rate of 0 gives the full 2000 instead of dividing by zero.
  EXPECT_EQ(fast->resyncThreshold, 2000u);

  MovieSetOpenRate(0, 0);  // what the player hands on for a bare /F
  MovieHolder bare(MovieOpen(file.data(), OpenFromMemory | OpenRateOverride));
  EXPECT_EQ(bare->rateNumerator, 0u);
  // A zero denominator with a nonzero numerator is ignored, so the header's 25 stays.
  MovieSetOpenRate(5, 0);  // not a rate: the header's stays
  MovieHolder broken(MovieOpen(file.data(), OpenFromMemory | OpenRateOverride));
  EXPECT_EQ(broken->rateNumerator, 25u);
}

TEST(Open, TrackSelection) {
  VxmBuilder b;
  b.tracks = {VxmTrackSpec{4096, 0xE000'0000u | 22050, 5}, VxmTrackSpec{4096, 0xE000'0000u | 22050, 9}};
  b.addFrame(true, 40);
  const auto file = b.build();
  struct Case {
    uint32_t flags;
    int32_t pending, chosen;
  };
  // Without OpenSelectTrack the first track is chosen whatever is pending. With the flag, the
  // pending value 9 matches the second track's third field and selects index 1; 3 matches no track
  // and -1 asks for none, so both give -1.
  for (const Case c : {Case{0, -1, 0}, Case{OpenSelectTrack, 9, 1}, Case{OpenSelectTrack, 3, -1},
                       Case{OpenSelectTrack, -1, -1}, Case{0, 9, 0}}) {
    MovieSetOpenTrack(c.pending);
    MovieHolder m(MovieOpen(file.data(), OpenFromMemory | c.flags));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(m->requestedTrack, c.chosen) << c.flags << " " << c.pending;
    EXPECT_EQ(m->soundTrack, -1);  // no sound output: silent
    // Resetting leaves no pending track for the next case or for later tests.
    MovieSetOpenTrack(-1);
  }
}

TEST(Open, EveryFailedAllocationReleasesEverything) {
  const auto file = VxmSimpleMovie(4, 3000);
  MemoryFiles files;
  files.add("m.vxm", file);
  // Preloaded (the default buffer holds the whole movie) and buffered.
  for (const int32_t buffer : {-1, 4096}) {
    // Failing the first, second, third allocation and so on until the open succeeds walks every
    // allocation failure path in order. Each failure must report "Out of memory." and release
    // every block and the file.
    int failAt = 1;
    for (;; ++failAt) {
      FailingAllocator failing(failAt);
      MovieSetOpenBufferSize(buffer);
      Movie* m = MovieOpen("m.vxm", OpenReadBufferSize | OpenNoReadThread);
      if (m != nullptr) {
        MovieClose(m);
        EXPECT_EQ(failing.liveBlocks(), 0);
        break;
      }
      EXPECT_STREQ(MovieGetLastError(), "Out of memory.") << failAt;
      EXPECT_EQ(failing.liveBlocks(), 0) << failAt;
      EXPECT_EQ(files.openFiles(), 0) << failAt;
    }
    EXPECT_GE(failAt, 4) << buffer;  // record, pictures, copy state, read buffer or preload
  }
}

TEST(Open, ThreadThatCannotStartFailsTheOpen) {
  const auto file = VxmSimpleMovie(8, 3000);  // a 4096-byte buffer is far from a preload
  MemoryFiles files;
  files.add("m.vxm", file);
  FailingAllocator counting;
  // Thread creation fails while this object lives, so an open that needs a background reader must
  // fail and release everything.
  FailingThreads threads;
  MovieSetOpenBufferSize(4096);
  EXPECT_EQ(MovieOpen("m.vxm", OpenReadBufferSize), nullptr);
  EXPECT_STREQ(MovieGetLastError(), "The background reading thread could not be started.");
  EXPECT_EQ(counting.liveBlocks(), 0);
  EXPECT_EQ(files.openFiles(), 0);
  // Without a background thread the same movie opens.
  MovieHolder m(MovieOpen("m.vxm", OpenNoReadThread));
  EXPECT_NE(m.get(), nullptr);
  // A single attempt shows that the open with OpenNoReadThread never tried to start a thread.
  EXPECT_EQ(threads.attempts(), 1);
}

TEST(Open, PositionedHandleInsideAnotherFileIsBorrowed) {
  const auto movie = VxmSimpleMovie(3, 300);
  // 1001 filler bytes come before the movie, so its offsets only line up if they are taken
  // relative to where the handle stands.
  std::vector<uint8_t> outer(1001, 0xAA);
  outer.insert(outer.end(), movie.begin(), movie.end());
  MemoryFiles files;
  files.add("player.bin", outer);
  PlatformFile f = FileOpen("player.bin");
  ASSERT_NE(f, kFileInvalid);
  ASSERT_EQ(FileSeek(f, 1001, SeekFrom::Begin), 1001);
  {
    MovieHolder m(MovieOpen(&f, OpenFileHandle | OpenNoReadThread));
    ASSERT_NE(m.get(), nullptr) << MovieGetLastError();
    for (uint32_t n = 1; n <= 3; ++n, MovieNextFrame(m.get())) {
      EXPECT_EQ(m->packetBytes, PacketOf(movie, n).size()) << n;
      EXPECT_EQ(LoadedPacket(m.get()), PacketOf(movie, n)) << n;
    }
  }
  // The borrowed handle is not closed by MovieClose, so the caller still owns it and closes it
  // below.
  EXPECT_EQ(files.openFiles(), 1);  // the caller's handle stays open
  FileClose(f);
}

TEST(Open, LastErrorIsCutToFit) {
  const std::string longText(400, 'x');
  MovieSetLastError(longText.c_str());
  // Text longer than the buffer is cut to 255 characters.
  EXPECT_EQ(std::strlen(MovieGetLastError()), 255u);
  const auto file = VxmSimpleMovie(1);
  MovieHolder m(MovieOpen(file.data(), OpenFromMemory));
  EXPECT_STREQ(MovieGetLastError(), "");  // emptied by every open
}

// Pictures start as zeros, whatever the memory held before: a first key
// frame that is damaged then shows the same picture on every run.
TEST(Open, PicturesStartZeroedWhateverTheMemoryHeld) {
  struct Dirty {
    // Every block starts filled with 0xA5, so a count of zeros below proves the open cleared the
    // pictures itself.
    static void* Allocate(size_t bytes) {
      void* p = std::malloc(bytes);
      if (p != nullptr) std::memset(p, 0xA5, bytes);
      return p;
    }
  };
  MemSetAllocator(&Dirty::Allocate, &std::free);
  const auto file = VxmSimpleMovie(3, 120, 40, 24);
  {
    MovieHolder m(MovieOpen(file.data(), OpenFromMemory));
    ASSERT_NE(m.get(), nullptr);
    // One luma plane plus two chroma planes, matching what each picture buffer holds.
    const size_t bytes = size_t(m->lumaStride) * m->lumaRows + 2 * size_t(m->chromaStride) * m->chromaRows;
    for (const uint8_t* picture : {m->pictureBuffers[0], m->pictureBuffers[1]}) {
      ASSERT_NE(picture, nullptr);
      EXPECT_EQ(std::count(picture, picture + bytes, 0), std::ptrdiff_t(bytes));
    }
  }
  // Passing null for both restores the default allocator for later tests.
  MemSetAllocator(nullptr, nullptr);
}

}  // namespace
